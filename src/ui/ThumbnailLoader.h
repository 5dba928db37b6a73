// Thumbnails made on a pool as wide as the machine's cores, newest request
// first: what the view asks for last is what it shows now, so a fast
// scroll through a large gallery does not wait for the rows it passed.
// Requests beyond kMaxQueued are dropped, the oldest first, and reported,
// so that their rows can ask again when they are painted again.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "ui/ThumbnailCache.h"

class CThumbnailLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueued = 400;

    explicit CThumbnailLoader(const CThumbnailCache& cache, QObject* parent = nullptr, int threads = 0);
    ~CThumbnailLoader() override;

    // ready(key, thumbnail) follows on the thread that owns the loader: the
    // thumbnail centred on a transparent square of CThumbnailCache::kSize,
    // or a null image when path is no picture Qt can read.
    void Request(quint64 key, const QString& path);
    // Forgets every request not yet started (the gallery shows another
    // directory).
    void Cancel();

signals:
    void ready(quint64 key, const QImage& image);
    void dropped(quint64 key);

private:
    struct Job {
        quint64 key;
        QString path;
    };
    void RunOne();

    CThumbnailCache m_cache;
    std::mutex m_mutex;
    std::deque<Job> m_jobs;  // the newest at the front
    std::shared_ptr<std::atomic<bool>> m_pStopping = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_pool;  // last: its workers are done before the rest goes
};

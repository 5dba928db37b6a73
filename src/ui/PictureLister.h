// The download directory's pictures, listed away from the window's thread:
// the directory is read and every file's time taken first (a stat each),
// then the files are told apart from what is no picture by their headers,
// on as many threads as there are cores, the newest first, and handed on
// in batches as they are known, so that the first screen of a directory of
// 100,000 files fills long before the last batch.
// A file is a picture when Qt can read it as one (QImageReader::canRead
// and a size in its header); hidden files (a pass's temporaries) are not
// looked at.
#pragma once

#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CPictureLister {
public:
    struct Found {
        QString name;  // within the directory
        qint64 mtime = 0;  // milliseconds since the epoch
        qint64 size = 0;
    };
    // Called on the lister's own thread for each batch, newest first; last
    // is true once (on the final batch, which may be empty).
    using Batch = std::function<void(QVector<Found> batch, bool last)>;

    CPictureLister(QString dir, Batch batch, int threads = 0);
    ~CPictureLister();  // stops and waits

    // The directory's files with their times, as read (not yet judged).
    static QVector<Found> ReadDirectory(const QString& dir, const std::atomic<bool>* stop = nullptr);
    static bool IsPicture(const QString& path);

private:
    void Run();

    QString m_dir;
    Batch m_batch;
    int m_nThreads;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#include "ui/ThumbnailLoader.h"

#include <QPainter>
#include <QThread>

namespace {
// Thumbnails of every shape sit on one square, so that the names under
// them stand in one line.
QImage Squared(const QImage& image)
{
    if (image.isNull() || (image.width() == CThumbnailCache::kSize && image.height() == CThumbnailCache::kSize))
        return image;
    QImage square(CThumbnailCache::kSize, CThumbnailCache::kSize, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((square.width() - image.width()) / 2, (square.height() - image.height()) / 2, image);
    return square;
}
}  // namespace

CThumbnailLoader::CThumbnailLoader(const CThumbnailCache& cache, QObject* parent, int threads)
    : QObject(parent), m_cache(cache)
{
    m_pool.setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()));
    // Below the window's thread, which must stay free to scroll.
    m_pool.setThreadPriority(QThread::LowPriority);
}

CThumbnailLoader::~CThumbnailLoader()
{
    *m_pStopping = true;
    Cancel();
    m_pool.waitForDone();
}

void CThumbnailLoader::Request(quint64 key, const QString& path)
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_front(Job{key, path});
        while (m_jobs.size() > std::size_t(kMaxQueued)) {
            dropped.push_back(std::move(m_jobs.back()));
            m_jobs.pop_back();
        }
    }
    for (const Job& j : dropped) emit this->dropped(j.key);
    // One run for each request; a run that finds the queue empty (its
    // request was dropped or cancelled) has nothing to do.
    m_pool.start([this] { RunOne(); });
}

void CThumbnailLoader::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.clear();
}

void CThumbnailLoader::RunOne()
{
    Job job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_jobs.empty() || *m_pStopping) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    const QImage image = Squared(m_cache.Thumbnail(job.path));
    // Queued to the loader's thread: the signal's receivers live there.
    if (!*m_pStopping) emit ready(job.key, image);
}

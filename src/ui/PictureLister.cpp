/*
 * Reads a directory, sorts its files newest first and has several worker threads check the
 * headers, while the thread started by the constructor hands the pictures on in batches, in order.
 * A shared counter deals the files out to the workers, and a count per batch tells when that batch
 * is judged. Setting m_stop cuts this short; the destructor does so and then joins.
 */
#include "ui/PictureLister.h"

#include <QFile>
#include <QImageReader>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {
// The first batch is small, so the first screen comes quickly; later ones
// are larger, so a large directory costs the window few insertions.
constexpr int kFirstBatch = 256;
constexpr int kBatch = 4096;
}  // namespace

CPictureLister::CPictureLister(QString dir, Batch batch, int threads)
    : m_dir(std::move(dir)), m_batch(std::move(batch)),
      m_nThreads(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()))
{
    m_thread = std::thread([this] { Run(); });
}

// Must not run on the lister's own thread, for instance inside the batch callback: a thread cannot
// join itself.
CPictureLister::~CPictureLister()
{
    m_stop = true;
    m_thread.join();
}

QVector<CPictureLister::Found> CPictureLister::ReadDirectory(const QString& dir, const std::atomic<bool>* stop)
{
    QVector<Found> out;
    const QByteArray path = QFile::encodeName(dir);
    DIR* d = ::opendir(path.constData());
    if (!d) return out;
    const int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (stop && *stop) break;
        if (e->d_name[0] == '.') continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
        // Links and entries of unknown type are settled here: fstatat follows links, so a link to
        // a regular file counts, with its target's time and size.
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        Found f;
        f.name = QFile::decodeName(e->d_name);
        f.mtime = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        f.size = st.st_size;
        out.push_back(std::move(f));
    }
    ::closedir(d);
    return out;
}

bool CPictureLister::IsPicture(const QString& path)
{
    QImageReader reader(path);
    return reader.canRead() && reader.size().isValid();
}

void CPictureLister::Run()
{
    QVector<Found> files = ReadDirectory(m_dir, &m_stop);
    std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.mtime > b.mtime; });

    // Batch k holds files [Start(k), Start(k + 1)).
    auto start = [&](qsizetype k) { return k == 0 ? 0 : std::min<qsizetype>(files.size(), kFirstBatch + (k - 1) * kBatch); };
    // 5,000 files start batches at 0, 256 and 4352, so batches becomes 3; no files give 0.
    qsizetype batches = 0;
    while (start(batches) < files.size()) ++batches;

    // Chars, not a vector of bool: workers write neighbouring elements without the lock, and
    // packed bits would share a byte.
    std::vector<char> picture(std::size_t(files.size()), 0);
    std::vector<int> judged(std::size_t(batches), 0);
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<qsizetype> next{0};
    const QString prefix = m_dir.endsWith('/') ? m_dir : m_dir + '/';
    auto batchOf = [&](qsizetype i) { return i < kFirstBatch ? 0 : 1 + (i - kFirstBatch) / kBatch; };

    // Workers take the files in order, so the batches complete nearly in
    // order too.
    std::vector<std::thread> workers;
    const int threads = int(std::min<qsizetype>(m_nThreads, std::max<qsizetype>(1, files.size())));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (qsizetype i; (i = next.fetch_add(1)) < files.size();) {
                if (m_stop) break;
                picture[std::size_t(i)] = IsPicture(prefix + files[i].name);
                std::lock_guard<std::mutex> lock(mutex);
                // Counting under the mutex also publishes the picture flag written before it; the
                // file that completes its batch wakes Run.
                if (++judged[std::size_t(batchOf(i))] == start(batchOf(i) + 1) - start(batchOf(i))) cond.notify_all();
            }
            // A worker that leaves on m_stop may complete no batch, so it wakes Run here, or the
            // wait could last forever.
            std::lock_guard<std::mutex> lock(mutex);
            cond.notify_all();
        });
    }
    for (qsizetype k = 0; k < batches && !m_stop; ++k) {
        const qsizetype from = start(k), to = start(k + 1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return m_stop || judged[std::size_t(k)] == to - from; });
        }
        if (m_stop) break;
        QVector<Found> batch;
        for (qsizetype i = from; i < to; ++i)
            if (picture[std::size_t(i)]) batch.push_back(std::move(files[i]));
        m_batch(std::move(batch), k + 1 == batches);
    }
    for (std::thread& w : workers) w.join();
    // An empty or unreadable directory still yields one final batch, so the receiver learns that
    // the listing is over.
    if (batches == 0 && !m_stop) m_batch({}, true);
}

/*
 * Run drives a scan: it loads the cache, lists the directory, takes over the hashes the cache
 * still vouches for, has HashOnPool work out the others, and saves. The worker threads share
 * m_pictures without a lock because each index is handed out once; the counters and the stop flag
 * are atomic, so another thread can follow or end the scan. Groups then works on the finished
 * list, so it and Pictures have to wait until Run has returned.
 */
#include "similar/PictureScan.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace similar {

CPictureScan::CPictureScan(CString directory, PictureReducer reduce, CString cacheFile)
    : m_strDirectory(std::move(directory)), m_reduce(std::move(reduce)), m_cache(std::move(cacheFile))
{
    while (m_strDirectory.size() > 1 && m_strDirectory.back() == '/') m_strDirectory.pop_back();
}

void CPictureScan::List()
{
    m_pictures.clear();
    DIR* dir = ::opendir(m_strDirectory.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // ".", "..", and a picture still being written
        CPicture p;
        p.strPath = m_strDirectory + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed with its target's
        // size and time.
        if (::stat(p.strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        p.nSize = st.st_size;
        p.nMTime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        m_pictures.push_back(std::move(p));
    }
    ::closedir(dir);
    std::sort(m_pictures.begin(), m_pictures.end(),
              [](const CPicture& a, const CPicture& b) { return a.strPath < b.strPath; });
}

void CPictureScan::Run()
{
    m_cache.Load();
    List();
    m_nTotal = m_pictures.size();
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        CPicture& p = m_pictures[i];
        if (const CHashEntry* e = m_cache.Find(p.strPath, p.nSize, p.nMTime)) {
            p.nHash = e->nHash;
            p.bPicture = e->bPicture;
            ++m_nDone;
        } else {
            todo.push_back(i);
        }
    }
    HashOnPool(todo);

    // Files gone from the directory leave the cache with this look; a stop
    // leaves the rest as it found it.
    std::unordered_set<CString> present;
    for (const CPicture& p : m_pictures) present.insert(p.strPath);
    m_cache.ForgetIn(m_strDirectory, [&](const CString& path) { return present.count(path) > 0; });
    m_cache.Save();
    // After a stop some pictures may have no hash yet, so none are offered and Groups finds
    // nothing.
    if (m_bStop) m_pictures.clear();
}

void CPictureScan::HashOnPool(const std::vector<std::size_t>& todo)
{
    if (todo.empty()) return;
    // One char per file, not vector<bool>: that packs flags into shared words, and threads setting
    // neighbouring ones would race.
    std::vector<char> hashed(todo.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        CGreyImage image;
        while (!m_bStop) {
            // The atomic increment gives every k to one thread only, so no two write the same
            // picture. The reducer, though, runs on several threads at once and must allow that.
            const std::size_t k = next++;
            if (k >= todo.size()) break;
            CPicture& p = m_pictures[todo[k]];
            image = CGreyImage();
            p.bPicture = m_reduce(p.strPath, image) && image.nWidth > 0 && image.nHeight > 0;
            p.nHash = p.bPicture ? DifferenceHash(image) : 0;
            hashed[k] = 1;
            ++m_nDecoded;
            ++m_nDone;
        }
    };
    int threads = m_nThreads > 0 ? m_nThreads : int(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0, which becomes 1 here; more threads than files would have
    // nothing to do.
    threads = std::clamp(threads, 1, int(todo.size()));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too: 4 threads means 3 started here.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    // The cache is filled after the join, since it has no lock. Files a stop left unhashed are
    // skipped, or they would be stored as no picture.
    for (std::size_t k = 0; k < todo.size(); ++k) {
        if (!hashed[k]) continue;
        const CPicture& p = m_pictures[todo[k]];
        // Size and time are those List saw before the decoding, so a file whose size or time
        // changed meanwhile is hashed again next time.
        m_cache.Put(p.strPath, CHashEntry{p.nSize, p.nMTime, p.nHash, p.bPicture});
    }
}

std::vector<std::vector<std::size_t>> CPictureScan::Groups(int maxDistance) const
{
    std::vector<std::size_t> pictures;
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        if (!m_pictures[i].bPicture) continue;
        pictures.push_back(i);
        hashes.push_back(m_pictures[i].nHash);
    }
    std::vector<std::vector<std::size_t>> groups = GroupSimilar(hashes, maxDistance);
    for (auto& group : groups)
        for (std::size_t& member : group) member = pictures[member];
    return groups;
}

}  // namespace similar

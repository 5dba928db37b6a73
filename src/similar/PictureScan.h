// One look at the pictures of a directory: every file in it (not those
// below it, nor hidden ones) gets its hash, from the cache where the file
// has not changed since, otherwise decoded and hashed on a pool of threads
// as wide as the machine's cores. The decoding is the caller's: a reducer
// that turns a file into a small grey image, or says it is no picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/String.h"
#include "similar/HashCache.h"
#include "similar/PictureHash.h"
#include "similar/SimilarGroups.h"

namespace similar {

// Any size will do; a reduction to a few dozen pixels a side, which a
// decoder can give at a fraction of a full decode, hashes as well as the
// whole picture.
using PictureReducer = std::function<bool(const CString& path, CGreyImage& image)>;

struct CPicture {
    CString strPath;
    std::int64_t nSize = 0;
    std::int64_t nMTime = 0;
    std::uint64_t nHash = 0;
    bool bPicture = false;
};

class CPictureScan {
public:
    CPictureScan(CString directory, PictureReducer reduce, CString cacheFile = CHashCache::DefaultPath());

    // 0: as many as the machine has cores.
    void SetThreads(int n) { m_nThreads = n; }
    // Lists, hashes and saves the cache; returns when done or stopped. A
    // stopped scan keeps in the cache what it had hashed.
    void Run();
    // From any thread.
    void Stop() { m_bStop = true; }

    std::size_t Total() const { return m_nTotal; }
    std::size_t Done() const { return m_nDone; }
    // How many were decoded rather than found in the cache.
    std::size_t Decoded() const { return m_nDecoded; }

    // After Run: every file looked at, by name.
    const std::vector<CPicture>& Pictures() const { return m_pictures; }
    // The groups of similar pictures, as indices into Pictures().
    std::vector<std::vector<std::size_t>> Groups(int maxDistance = kSimilarBits) const;

private:
    void List();
    void HashOnPool(const std::vector<std::size_t>& todo);

    CString m_strDirectory;
    PictureReducer m_reduce;
    CHashCache m_cache;
    int m_nThreads = 0;
    std::vector<CPicture> m_pictures;
    std::atomic<bool> m_bStop{false};
    std::atomic<std::size_t> m_nTotal{0};
    std::atomic<std::size_t> m_nDone{0};
    std::atomic<std::size_t> m_nDecoded{0};
};

}  // namespace similar

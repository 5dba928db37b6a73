// Builds the content index from the pictures a download directory holds
// already, on a thread of its own, when there is no index yet (or only a
// damaged one): the window starts it when it opens, so that a user's
// collection counts from the first pass on, and the pass that begins while
// it works waits for its index. Nothing is done while a pass holds the
// index (it builds one itself where it must).
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "platform/String.h"

namespace history {

class CDirectoryIndexer {
public:
    CDirectoryIndexer() = default;
    ~CDirectoryIndexer() { Stop(); }
    CDirectoryIndexer(const CDirectoryIndexer&) = delete;
    CDirectoryIndexer& operator=(const CDirectoryIndexer&) = delete;

    // directory: the download directory. indexPath: the index file,
    // beside its lock file.
    void Start(const CString& directory, const CString& indexPath = "HistContent");
    // Ends the work early (an index cut short is not written) and waits.
    void Stop();

    bool Running() const { return m_bRunning.load(); }
    // Files hashed so far, of how many; 0 of 0 before the list is made.
    std::size_t Done() const { return m_nDone.load(); }
    std::size_t Total() const { return m_nTotal.load(); }
    // Once it has ended: whether it wrote an index.
    bool Indexed() const { return m_bIndexed.load(); }

private:
    void Run(CString directory, CString indexPath);

    std::thread m_thread;
    std::atomic<int> m_bStop{0};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bIndexed{false};
    std::atomic<std::size_t> m_nDone{0}, m_nTotal{0};
};

}  // namespace history

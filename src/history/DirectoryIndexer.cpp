/*
 * Builds a content index on a worker thread: Start launches Run, which goes ahead only if the lock
 * is not busy and no index loads, while atomics carry progress out and the stop request in.
 */
#include "history/DirectoryIndexer.h"

#include "history/ContentIndex.h"
#include "platform/FileLock.h"

namespace history {

void CDirectoryIndexer::Start(const CString& directory, const CString& indexPath)
{
    // Assigning to a std::thread that is still joinable ends the program, and the fields below
    // must not be reset under a running worker.
    Stop();
    m_bStop = 0;
    m_bIndexed = false;
    m_nDone = m_nTotal = 0;
    m_bRunning = true;
    m_thread = std::thread([this, directory, indexPath] { Run(directory, indexPath); });
}

void CDirectoryIndexer::Stop()
{
    m_bStop = 1;
    if (m_thread.joinable()) m_thread.join();
}

void CDirectoryIndexer::Run(CString directory, CString indexPath)
{
    const std::size_t slash = indexPath.rfind('/');
    const CString lockPath =
        (slash == CString::npos ? CString() : indexPath.substr(0, slash + 1)) + kContentLockFile;
    CFileLock lock;
    if (!directory.empty() && lock.TryLock(lockPath) != CFileLock::Busy) {
        CContentIndex index(indexPath);
        if (index.Load() != CContentIndex::LoadResult::Loaded) {
            index.AddDirectory(directory, &m_bStop, [this](std::size_t done, std::size_t total) {
                m_nTotal = total;
                m_nDone = done;
            });
            m_bIndexed = m_bStop.load() == 0 && index.Save();
        }
    }
    // Cleared last, so that whoever sees Running() turn false reads the final Indexed().
    m_bRunning = false;
}

}  // namespace history

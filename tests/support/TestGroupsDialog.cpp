/*
 * Runs a group list refresh against a message queue that a thread of its own serves. Refresh
 * creates the worker with this object as its window, PostMessage queues what the worker posts, and
 * Loop passes one message at a time to Handle, which turns it into the state the getters copy out.
 * One mutex guards the queue, that state and the pointer to the current refresh. Starting,
 * stopping and joining the refresh happen without the mutex, because its posts need it.
 */
#include "support/TestGroupsDialog.h"

#include <chrono>
#include <utility>

#include "platform/Spin.h"
#include "settings/Settings.h"


// m_thread is the last member declared, so all the others are initialised before Loop can touch
// them.
CTestGroupsDialog::CTestGroupsDialog() : m_thread([this] { Loop(); }) {}

CTestGroupsDialog::~CTestGroupsDialog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so that Loop cannot miss it between testing its condition and going
        // to sleep.
        m_bQuit = true;
    }
    m_queueCond.notify_one();
    m_thread.join();
    // A worker still running posts into a queue nobody reads any more until
    // it has stopped; it must be gone before the queue is.
    Stop();
    std::shared_ptr<CGroupListRefresh> refresh;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refresh = m_pRefresh;
    }
    if (refresh) refresh->Join();  // outside the lock its posts take
}

void CTestGroupsDialog::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read at the time of the post, since the worker may have moved on by the time Loop
        // handles the message. m_pRefresh must be set by then, which is why Refresh stores it
        // before calling Start.
        if (msg == WM_GROUPS_STATUS) m_posted.push_back(m_pRefresh->Status());
        m_queue.push_back({msg, wParam, lParam});
        ++m_nQueued;
    }
    m_queueCond.notify_one();
}

void CTestGroupsDialog::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A window thread answers a posted message within microseconds when
        // it is idle; look a little while before sleeping, as it would.
        if (m_queue.empty() && !m_bQuit) {
            lock.unlock();
            // The atomic counter can be polled without the mutex. A quit does not end the spin
            // early; the wait below sees it.
            SpinBriefly([this] { return m_nQueued.load(std::memory_order_acquire) > 0; });
            lock.lock();
        }
        m_queueCond.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
        // Quitting wins over messages still queued, which are dropped unhandled.
        if (m_bQuit) return;
        Msg m = m_queue.front();
        m_queue.pop_front();
        --m_nQueued;
        // A reference of its own keeps the refresh alive through Handle even if Refresh replaces
        // m_pRefresh meanwhile.
        std::shared_ptr<CGroupListRefresh> refresh = m_pRefresh;
        lock.unlock();
        Handle(m, *refresh);
        refresh.reset();  // should it be the last, its end waits for posts that take the lock
        lock.lock();
    }
}

// On the dialog's thread, without the lock: the refresh is asked outside it.
void CTestGroupsDialog::Handle(const Msg& m, CGroupListRefresh& refresh)
{
    switch (m.msg) {
    case WM_GROUPS_STATUS: {
        std::string text = refresh.Status();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = text;
        break;
    }
    case WM_GROUPS_LIST: {
        CStringList names = m.wParam == LIST_APPEND_WAITING ? refresh.TakeNames() : CStringList();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m.wParam == LIST_CLEAR) m_entries.clear();
        if (m.wParam == LIST_COMPLETE) m_bComplete = true;
        // Depends on the messages being handled in posting order: names appended earlier are
        // already in m_entries. -1 means no selection.
        if (m.wParam == LIST_SELECT_FIRST) m_nSelected = m_entries.empty() ? -1 : 0;
        for (const CString& name : names) m_entries.push_back(name);
        break;
    }
    case WM_GROUPS_DONE: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
        m_cond.notify_all();
        break;
    }
    default: break;
    }
}

void CTestGroupsDialog::Refresh(const CStringList& groupIncl, const CStringList& activeGroups)
{
    auto refresh =
        std::make_shared<CGroupListRefresh>(this, nntp::CServer::Read(), settings::Timeout(), groupIncl, activeGroups);
    std::shared_ptr<CGroupListRefresh> last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = false;
        m_bComplete = false;
        m_nSelected = -1;
        m_entries.clear();
        m_posted.clear();
        // The old refresh is only swapped out here and released after the mutex is free, as its
        // end may wait for posts that lock it. m_status is not reset and keeps its last text.
        last = std::exchange(m_pRefresh, refresh);
    }
    last.reset();
    refresh->Start();
}

void CTestGroupsDialog::Stop()
{
    std::shared_ptr<CGroupListRefresh> refresh;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refresh = m_pRefresh;
    }
    if (refresh) refresh->Stop();
}

bool CTestGroupsDialog::WaitDone()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_bDone stays set until the next Refresh, so a WM_GROUPS_DONE handled before this call
    // returns at once.
    bool done = m_cond.wait_for(lock, std::chrono::seconds(30), [this] { return m_bDone; });
    std::shared_ptr<CGroupListRefresh> refresh = m_pRefresh;
    lock.unlock();
    if (refresh) refresh->Join();
    return done;
}

std::vector<std::string> CTestGroupsDialog::Entries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

bool CTestGroupsDialog::Complete()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bComplete;
}

int CTestGroupsDialog::Selected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSelected;
}

std::string CTestGroupsDialog::Status()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::vector<std::string> CTestGroupsDialog::PostedStatuses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
}

#include "support/TestGroupsDialog.h"

#include <chrono>

#include "platform/Spin.h"

CTestGroupsDialog::CTestGroupsDialog() : m_thread([this] { Loop(); }) {}

CTestGroupsDialog::~CTestGroupsDialog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_queueCond.notify_one();
    m_thread.join();
}

void CTestGroupsDialog::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (msg == WM_GROUPS_STATUS) m_posted.push_back(g_strRefreshStatus.Get());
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
            SpinBriefly([this] { return m_nQueued.load(std::memory_order_acquire) > 0; });
            lock.lock();
        }
        m_queueCond.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
        if (m_queue.empty()) return;
        Msg m = m_queue.front();
        m_queue.pop_front();
        --m_nQueued;
        lock.unlock();
        switch (m.msg) {
        case WM_GROUPS_STATUS: {
            std::string text = g_strRefreshStatus.Get();
            std::lock_guard<std::mutex> l(m_mutex);
            m_status = text;
            break;
        }
        case WM_GROUPS_LIST: HandleGroupsList(*this, m.wParam, m.lParam); break;
        case WM_GROUPS_DONE: {
            std::lock_guard<std::mutex> l(m_mutex);
            m_bDone = true;
            m_cond.notify_all();
            break;
        }
        default: break;
        }
        lock.lock();
    }
}

void CTestGroupsDialog::SelectFirst()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nSelected = m_entries.empty() ? -1 : 0;
}

void CTestGroupsDialog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_nSelected = -1;
}

void CTestGroupsDialog::Append(const CString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(name);
}

CStringList CTestGroupsDialog::Names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CStringList names;
    for (const std::string& e : m_entries) names.AddTail(e);
    return names;
}

void CTestGroupsDialog::Refresh()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = false;
    }
    BeginRefresh(this);
}

bool CTestGroupsDialog::WaitDone()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool done = m_cond.wait_for(lock, std::chrono::seconds(30), [this] { return m_bDone; });
    lock.unlock();
    WaitForRefreshThread();
    return done;
}

std::vector<std::string> CTestGroupsDialog::Entries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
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

void CTestGroupsDialog::SetEntries(std::vector<std::string> entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries = std::move(entries);
}

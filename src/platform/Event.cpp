#include "platform/Event.h"

void CEvent::SetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = true;
    m_cond.notify_one();
}

void CEvent::PulseEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nWaiters > 0) {
        m_bSignalled = true;
        m_cond.notify_one();
    }
}

void CEvent::ResetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

void CEvent::Lock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nWaiters;
    m_cond.wait(lock, [this] { return m_bSignalled; });
    --m_nWaiters;
    m_bSignalled = false;
}

bool CEvent::TryLock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool was = m_bSignalled;
    m_bSignalled = false;
    return was;
}

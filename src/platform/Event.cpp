#include "platform/Event.h"

#include "platform/Spin.h"

void CEvent::SetEvent()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
    }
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

void CEvent::ResetEvent() { m_bSignalled = false; }

void CEvent::Lock()
{
    // A hand-over between two threads is usually answered within
    // microseconds: look a little while before going to sleep.
    if (SpinBriefly([this] { return m_bSignalled.load(std::memory_order_relaxed) && TryLock(); }))
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nWaiters;
    m_cond.wait(lock, [this] { return m_bSignalled.exchange(false); });
    --m_nWaiters;
}

bool CEvent::TryLock() { return m_bSignalled.exchange(false); }

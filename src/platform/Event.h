// An automatic-reset event: a signal releases exactly one wait (or the next
// one, if nobody waits yet) and then resets itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Signals; the signal stays until one wait or test consumes it.
    void SetEvent();
    // Releases a thread that waits now; with nobody waiting it leaves no signal.
    void PulseEvent();
    // Clears a signal nobody has taken.
    void ResetEvent();
    // Waits without time limit and consumes the signal.
    void Lock();
    // Consumes a signal if there is one, without waiting; true if there was.
    bool TryLock();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<bool> m_bSignalled{false};
    int m_nWaiters = 0;
};

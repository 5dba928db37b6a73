// A wake-up for waits in poll(): once signalled it stays signalled, so every
// wait that watches its descriptor, now or later, ends at once. Signal() may
// be called from any thread, and from a signal handler.
#pragma once

#include <atomic>

class CWakeup {
public:
    CWakeup();
    ~CWakeup();
    CWakeup(const CWakeup&) = delete;
    CWakeup& operator=(const CWakeup&) = delete;

    void Signal();
    bool IsSignalled() const { return m_bSignalled.load(std::memory_order_acquire); }
    // Forgets a signal, for a wake-up that serves one run after another.
    void Clear();
    // Readable while signalled; -1 if none could be made (waits then rely
    // on their time-out alone).
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_bSignalled{false};
};

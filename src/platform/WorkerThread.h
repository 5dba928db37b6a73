// A thread of work owned by an object: started with a procedure, joined
// before it is started again or destroyed. Whether the procedure has
// returned can be asked from any thread without waiting.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread() { Join(); }
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Runs fn on a new thread; an earlier run is waited for first.
    void Start(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable()) m_thread.join();
        m_bFinished = false;
        m_thread = std::thread([this, fn = std::move(fn)] {
            fn();
            m_bFinished = true;
        });
    }
    // Waits until the last run has returned.
    void Join()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable()) m_thread.join();
    }
    // True once the last run's procedure has returned, or if none was started.
    bool IsFinished() const { return m_bFinished; }

private:
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_bFinished{true};
};

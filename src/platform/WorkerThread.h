// A thread of work owned by an object: started with a procedure, joined
// before it is started again or destroyed. Whether the procedure has
// returned can be asked from any thread without waiting.
#pragma once

#include <atomic>
#include <condition_variable>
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

// One long-lived thread that runs the tasks its owner hands it, one at a
// time: the owner waits for a task to end before it looks at what the task
// made, and before it hands on the next. The thread is made at the first
// task and ends with the object.
//
// Tasks come one after the other in quick succession (a picture each), so
// both sides look again for a little while before they sleep: a wake-up
// from sleep would cost more than most tasks.
class CTaskThread {
public:
    CTaskThread() = default;
    ~CTaskThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    CTaskThread(const CTaskThread&) = delete;
    CTaskThread& operator=(const CTaskThread&) = delete;

    // Hands task on; a task still under way is waited for first.
    void Run(std::function<void()> task)
    {
        Wait();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_task = std::move(task);
            m_bBusy.store(true, std::memory_order_release);
            if (!m_thread.joinable()) m_thread = std::thread([this] { Serve(); });
        }
        m_wake.notify_one();
    }
    // Returns once the last task handed on has returned.
    void Wait()
    {
        if (Spin([this] { return !m_bBusy.load(std::memory_order_acquire); })) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return !m_bBusy.load(std::memory_order_relaxed); });
    }

private:
    // True once ready() holds within the spin's few microseconds.
    template <class Ready>
    static bool Spin(Ready ready)
    {
        for (int i = 0; i < kSpins; ++i) {
            if (ready()) return true;
            std::this_thread::yield();
        }
        return false;
    }

    void Serve()
    {
        for (;;) {
            Spin([this] { return m_bBusy.load(std::memory_order_acquire); });
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || m_bBusy.load(std::memory_order_relaxed); });
            if (!m_bBusy.load(std::memory_order_relaxed)) return;  // asked to quit with nothing to do
            std::function<void()> task = std::move(m_task);
            lock.unlock();
            task();
            task = nullptr;  // what it held goes on this thread, before the owner looks
            lock.lock();
            m_bBusy.store(false, std::memory_order_release);
            lock.unlock();
            m_done.notify_all();
        }
    }

    static constexpr int kSpins = 200;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::function<void()> m_task;
    std::atomic<bool> m_bBusy{false};
    // Written and read under m_mutex; atomic as well, so that no reading
    // of it can ever race with the destructor's writing.
    std::atomic<bool> m_bQuit{false};
    std::thread m_thread;
};

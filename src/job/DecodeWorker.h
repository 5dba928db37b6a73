// Decodes articles on a thread of its own while the job thread reads the
// next lines from the connection, so that decoding and file writes do not
// hold the socket back. Lines go over in batches of a few kilobytes, and
// at most a few batches wait: a slow disk holds the reading back instead
// of filling memory.
//
// A decoder is handed over once it has read its begin line (the file's
// name is known then) and is destroyed on the worker, its file closed,
// after the article's last line; the job thread goes on meanwhile and
// waits (Drain) only where it must know every file handed over is whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/String.h"

class CUUDecoder;

class CDecodeWorker {
public:
    CDecodeWorker() = default;
    ~CDecodeWorker();
    CDecodeWorker(const CDecodeWorker&) = delete;
    CDecodeWorker& operator=(const CDecodeWorker&) = delete;

    // The lines added from now on go to decoder, in order.
    void Start(std::unique_ptr<CUUDecoder> decoder);
    // One line as the decoder takes it (its line end kept, a doubled dot at
    // its start undone); it holds no NUL.
    void Add(const CString& line);
    // The article's last line was added: once decoded, its decoder goes.
    // Does not wait.
    void End();
    // Returns once every article ended so far has decoded its lines and
    // closed its file.
    void Drain();
    // Drains and ends the thread; a later Start begins a new one.
    void Stop();

private:
    struct Batch {
        std::string lines;  // each ended by a NUL
        CUUDecoder* decoder = nullptr;
        bool last = false;  // destroy the decoder after these lines
    };
    void Hand(bool last);
    void Run();

    static constexpr std::size_t kBatchBytes = 8 * 1024;
    static constexpr std::size_t kMaxWaiting = 8;

    CUUDecoder* m_pDecoder = nullptr;  // the job thread's current article, owned by a batch to come
    std::string m_pending;             // the job thread's batch being filled

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Batch> m_waiting;  // handed over, oldest first
    std::string m_spare;          // a decoded batch's buffer, for reuse
    bool m_bAsleep = false;       // the worker waits for a batch
    bool m_bWaiting = false;      // the job thread waits for the worker
    bool m_bQuit = false;
    std::atomic<std::size_t> m_nQueued{0};       // batches in m_waiting
    std::atomic<std::size_t> m_nOutstanding{0};  // handed over and not yet decoded
    std::atomic<bool> m_bQuitSeen{false};
    std::thread m_thread;
};

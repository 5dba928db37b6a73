/*
 * Lines pass in batches from the job thread to one worker, through a queue guarded by m_mutex. Add
 * fills a buffer, Hand queues it with its decoder, and Run decodes it and gives the buffer back
 * for reuse. Ownership of the decoder travels with the article's last batch, so Start first ends
 * an article still open.
 */
#include "job/DecodeWorker.h"

#include <cstring>

#include "decode/UUDecoder.h"
#include "platform/Spin.h"

CDecodeWorker::~CDecodeWorker() { Stop(); }

void CDecodeWorker::Start(std::unique_ptr<CUUDecoder> decoder)
{
    if (m_pDecoder) End();
    m_pDecoder = decoder.release();
}

void CDecodeWorker::Add(const CString& line)
{
    m_pending.append(line.data(), line.size());
    m_pending.push_back('\0');
    if (m_pending.size() >= kBatchBytes) Hand(false);
}

void CDecodeWorker::End()
{
    // Queued even with no lines pending, since only a batch marked last deletes the decoder.
    if (m_pDecoder) Hand(true);
    m_pDecoder = nullptr;
}

void CDecodeWorker::Hand(bool last)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) {
        m_bQuit = false;
        m_bQuitSeen = false;
        m_thread = std::thread([this] { Run(); });
    }
    // The count includes the batch being decoded: with 8 outstanding, the ninth waits here until
    // one is finished.
    if (m_nOutstanding.load() >= kMaxWaiting) {
        m_bWaiting = true;
        m_cond.wait(lock, [this] { return m_nOutstanding.load() < kMaxWaiting; });
        m_bWaiting = false;
    }
    Batch b;
    b.lines = std::move(m_pending);
    b.decoder = m_pDecoder;
    b.last = last;
    m_waiting.push_back(std::move(b));
    ++m_nQueued;
    ++m_nOutstanding;
    m_pending = std::move(m_spare);
    m_pending.clear();
    m_spare = std::string();
    // Read under the lock the worker sets it under, so a sleeping worker is not missed and a busy
    // one costs no notify.
    const bool wake = m_bAsleep;
    lock.unlock();
    if (wake) m_cond.notify_all();
}

void CDecodeWorker::Drain()
{
    if (SpinBriefly([this] { return m_nOutstanding.load(std::memory_order_acquire) == 0; })) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bWaiting = true;
    m_cond.wait(lock, [this] { return m_nOutstanding.load() == 0; });
    m_bWaiting = false;
}

void CDecodeWorker::Stop()
{
    // Comes before the quit flag, so the open article's tail is queued and Run still decodes it
    // before returning.
    End();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_bQuitSeen = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CDecodeWorker::Run()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_waiting.empty() && !m_bQuit) {
            // The next batch usually follows within microseconds.
            lock.unlock();
            SpinBriefly([this] { return m_nQueued.load() > 0 || m_bQuitSeen.load(); });
            lock.lock();
            m_bAsleep = true;
            m_cond.wait(lock, [this] { return !m_waiting.empty() || m_bQuit; });
            m_bAsleep = false;
        }
        if (m_waiting.empty()) return;  // told to quit, and everything is decoded
        Batch b = std::move(m_waiting.front());
        m_waiting.pop_front();
        --m_nQueued;
        lock.unlock();

        const char* p = b.lines.data();
        const char* end = p + b.lines.size();
        // Lines "ab" and "c" lie here as 5 bytes with their NULs: p goes from 0 to 3 to 5, the
        // end.
        while (p < end) {
            b.decoder->ProcessLine(p);
            p += std::strlen(p) + 1;
        }
        // Must precede the count's decrement below, or Drain could return with this file still
        // open.
        if (b.last) delete b.decoder;  // closes the file

        lock.lock();
        m_spare = std::move(b.lines);
        m_nOutstanding.fetch_sub(1, std::memory_order_release);
        const bool wake = m_bWaiting;
        lock.unlock();
        if (wake) m_cond.notify_all();
    }
}

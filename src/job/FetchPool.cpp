#include "job/FetchPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/Reply.h"

namespace {

// However many connections there are, the articles fetched ahead of the
// pass's turn stay this many at most: each holds a file open until its turn.
constexpr std::size_t kMostAhead = 256;
constexpr std::size_t kLeastAhead = 16;
// What one connection may have asked for ahead, however many share the window.
constexpr std::int64_t kLeastShare = 256 << 10;

// A message-id a fill server can be asked for: one the main server's
// overview gave with a line end or a blank inside would make a command of
// its own, or two.
bool Askable(const CString& id)
{
    if (id.empty()) return false;
    for (const char c : id)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

// Feeds a reply's lines to its decoder; once the disk has refused one, the
// rest is read (the connection must stay in step) and not written.
void Feed(CArticleDecoder& decoder, const CArticleBody& piece)
{
    piece.ForEachLine([&decoder](const char* data, std::size_t len) {
        if (decoder.WriteFailed()) return false;
        decoder.ProcessLine(data, len);
        return true;
    });
}

}  // namespace

// One connection and its thread.
class CFetchPool::CWorker {
public:
    // scan: the scan's fetcher, whose connection is open already; else the
    // worker makes and opens its own.
    CWorker(CFetchPool& pool, CLane& lane, CFetcher* scan) : m_pool(pool), m_lane(lane), m_bScan(scan != nullptr)
    {
        if (scan) {
            m_pFetcher = scan;
        } else {
            m_own = std::make_unique<CFetcher>(lane.settings, pool.m_wakeup);
            if (lane.index > 0 || pool.m_bByMessageId) m_own->AskByMessageId();
            m_pFetcher = m_own.get();
        }
    }
    ~CWorker() { Join(); }

    void Start() { m_thread = std::thread([this] { Main(); }); }
    void Join()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    bool IsScan() const { return m_bScan; }
    std::int64_t Bytes() const { return m_own ? m_own->BytesReceived() : 0; }
    const CConnection& Connection() const { return m_pFetcher->Connection(); }

    // The scan's connection was lost: it takes no articles until the pass
    // has connected it again. Under the pool's lock.
    bool down = false;

private:
    void Main();
    bool Open();
    bool SelectGroup(const CString& group);
    bool Work(const CString& group);
    bool Receive(const CArticle& article, std::size_t slot, std::size_t r);
    bool Cancelled(std::size_t slot)
    {
        std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        return m_pool.m_slots[slot].cancelled;
    }

    CFetchPool& m_pool;
    CLane& m_lane;
    const bool m_bScan;
    CFetcher* m_pFetcher = nullptr;
    std::unique_ptr<CFetcher> m_own;
    CString m_strGroup;  // selected on this connection
    std::thread m_thread;
};

void CFetchPool::CWorker::Main()
{
    if (!m_bScan) {
        const bool ok = Open();
        std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        m_pool.Opened(m_lane, ok, ok ? CString() : Connection().Session().FailureText());
        if (!ok) return;
    }
    std::unique_lock<std::mutex> lock(m_pool.m_mutex);
    for (;;) {
        m_lane.wake.wait(lock, [this] { return m_pool.m_bQuit || (!down && m_pool.HasTaskFor(m_lane)); });
        if (m_pool.m_bQuit) return;
        ++m_pool.m_nBusy;
        const CString group = m_pool.m_strGroup;
        lock.unlock();
        // The scan's connection is this thread's while it works on the range.
        if (m_bScan) m_pFetcher->Connection().JoinThread();
        const bool up = Work(group);
        if (m_bScan) m_pFetcher->Connection().LeaveThread();
        lock.lock();
        --m_pool.m_nBusy;
        if (!up) {
            m_pool.WorkerEnded(m_lane);
            if (!m_bScan) {
                m_pool.m_pass.notify_all();
                return;
            }
            down = true;
        }
        if (!m_pool.m_bActive) m_pool.m_pass.notify_all();  // EndRange waits for the last
    }
}

bool CFetchPool::CWorker::Open()
{
    CConnection& connection = m_pFetcher->Connection();
    connection.New();
    return connection.Open();
}

bool CFetchPool::CWorker::SelectGroup(const CString& group)
{
    CConnection& connection = m_pFetcher->Connection();
    m_strGroup.clear();
    if (nntp::ReplyCode(connection.Command("GROUP " + group + "\r\n")) == nntp::kGroupSelected) {
        m_strGroup = group;
        return true;
    }
    if (!connection.Failed()) connection.Abandon();
    return false;
}

// Takes articles while there are any, asking ahead within the fetcher's
// window, and reads each reply in turn; false when the connection is
// lost, its unanswered articles given back for the others.
bool CFetchPool::CWorker::Work(const CString& group)
{
    CFetcher& fetcher = *m_pFetcher;
    // The scan's connection has the group selected; a fill server is asked
    // by message-id.
    if (m_lane.index == 0 && !m_bScan && !m_pool.m_bByMessageId && m_strGroup != group && !SelectGroup(group))
        return false;
    const std::vector<CArticle>& range = *m_pool.m_pRange;
    std::vector<CArticle> mine;
    std::vector<std::size_t> slots;
    std::size_t r = 0;
    std::int64_t waiting = 0;  // what the articles taken and not yet read are taken to weigh
    const auto any = [](const CArticle&) { return true; };
    fetcher.BeginRange();
    for (;;) {
        if (!fetcher.Connection().IsConnected()) {
            std::lock_guard<std::mutex> lock(m_pool.m_mutex);
            m_pool.GiveBack(m_lane, slots, r);
            return false;
        }
        fetcher.SendAhead(mine, any);
        // A connection takes no more than its share of what may be asked
        // ahead: one that took much more would still be reading its last
        // replies when the others have long run out of articles, and on a
        // provider's capped connections that tail is the pass's end.
        while (fetcher.NextToAsk() == mine.size() && (r == mine.size() || waiting < m_pool.m_nShareBytes)) {
            std::size_t slot = 0;
            {
                std::lock_guard<std::mutex> lock(m_pool.m_mutex);
                if (!m_pool.TakeTask(m_lane, slot)) break;
            }
            mine.push_back(range[slot]);
            slots.push_back(slot);
            waiting += CRequestWindow::Weight(mine.back());
            fetcher.SendAhead(mine, any);
        }
        if (r == mine.size()) return true;
        waiting -= CRequestWindow::Weight(mine[r]);
        if (!Receive(mine[r], slots[r], r)) {
            std::lock_guard<std::mutex> lock(m_pool.m_mutex);
            m_pool.GiveBack(m_lane, slots, r);
            return false;
        }
        ++r;
    }
}

bool CFetchPool::CWorker::Receive(const CArticle& article, std::size_t slot, std::size_t r)
{
    CFetcher& fetcher = *m_pFetcher;
    const CFetcher::CReply reply = fetcher.ReplyTo(article, r);
    switch (reply.kind) {
    case CFetcher::CReply::OutOfStep:
        // Nothing more this connection brings can be matched to a request.
        fetcher.Connection().Abandon();
        return false;
    case CFetcher::CReply::Lost: return false;
    case CFetcher::CReply::Refused: {
        std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        m_pool.Refused(m_lane, slot);
        return true;
    }
    case CFetcher::CReply::Article: break;
    }
    if (Cancelled(slot)) return fetcher.SkipReply(reply.status);
    CFetched fetched;
    fetched.kind = CFetched::Kind::Article;
    fetched.server = m_lane.index;
    fetched.decoder =
        std::make_unique<CArticleDecoder>(m_lane.settings.downloadDirectory, article.bPart, m_pool.m_strPartsFolder);
    CArticleBody piece;
    if (!fetcher.ReadAhead(article, CString(), piece)) return false;
    for (;;) {
        Feed(*fetched.decoder, piece);
        if (piece.complete) break;
        piece = CArticleBody();
        if (!fetcher.ReadOn(piece)) return false;
    }
    if (!fetched.decoder->WriteFailed()) fetched.verdict = fetched.decoder->Finish();
    std::lock_guard<std::mutex> lock(m_pool.m_mutex);
    m_pool.Deliver(m_lane, slot, std::move(fetched));
    return true;
}

// ---- The pool ----

CFetchPool::CFetchPool(const CJobSettings& settings, const CWakeup& wakeup, CFetcher& scan, CString partsFolder)
    : m_wakeup(wakeup), m_strPartsFolder(std::move(partsFolder))
{
    Open(settings, &scan);
}

CFetchPool::CFetchPool(const CJobSettings& settings, const CWakeup& wakeup, CString partsFolder)
    : m_wakeup(wakeup), m_strPartsFolder(std::move(partsFolder)), m_bByMessageId(true)
{
    Open(settings, nullptr);
}

void CFetchPool::Open(const CJobSettings& settings, CFetcher* scan)
{
    std::size_t connections = 0;
    for (std::size_t k = 0; k <= settings.fills.size(); ++k) {
        auto lane = std::make_unique<CLane>();
        lane->index = int(k);
        lane->settings = settings;
        if (k > 0) lane->settings.server = settings.fills[k - 1];
        lane->wanted = std::max(1, lane->settings.server.connections);
        connections += std::size_t(lane->wanted);
        m_lanes.push_back(std::move(lane));
    }
    m_nShareBytes = std::max<std::int64_t>(kLeastShare, CRequestWindow::kWindowBytes / std::int64_t(connections));
    m_nMaxAhead = std::clamp<std::size_t>(2 * connections * std::size_t(std::max(1, settings.pipeline)), kLeastAhead,
                                          kMostAhead);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& lane : m_lanes) {
        for (int n = 0; n < lane->wanted; ++n) {
            const bool isScan = scan && lane->index == 0 && n == 0;
            lane->workers.push_back(std::make_unique<CWorker>(*this, *lane, isScan ? scan : nullptr));
            if (isScan) {
                ++lane->alive;
                ++lane->accepted;
            } else {
                ++lane->opening;
            }
        }
        if (lane->opening == 0) TellAccepted(*lane);
    }
    for (auto& lane : m_lanes)
        for (auto& worker : lane->workers) worker->Start();
}

CFetchPool::~CFetchPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    WakeAll();
    for (auto& lane : m_lanes)
        for (auto& worker : lane->workers) worker->Join();
}

void CFetchPool::BeginRange(const CString& group, const std::vector<CArticle>& range, const std::vector<bool>& ask)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strGroup = group;
    m_pRange = &range;
    m_slots.clear();
    m_slots.resize(range.size());
    m_nAhead = 0;
    m_nAwaited = 0;
    CLane& main = *m_lanes[0];
    // The pass has connected the scan's connection again.
    CWorker& scan = *main.workers.front();
    if (scan.IsScan() && scan.down && scan.Connection().IsConnected()) {
        scan.down = false;
        ++main.alive;
    }
    for (std::size_t i = 0; i < range.size(); ++i) {
        if (!ask[i]) continue;
        m_slots[i].asked = true;
        if (Usable(main) || !m_bByMessageId) {
            main.queue.insert(i);
        } else {
            LaneGone(main, i);
        }
    }
    m_bActive = true;
    main.wake.notify_all();
}

CFetched& CFetchPool::Await(std::size_t i)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    CSlot& slot = m_slots[i];
    m_nAwaited = i;
    bool wake = m_nAhead >= m_nMaxAhead;  // the article waited for may be taken now
    if (!slot.asked) {
        // Not asked for ahead, and chosen in its turn all the same.
        slot.asked = true;
        if (Usable(*m_lanes[0])) {
            m_lanes[0]->queue.insert(i);
            wake = true;
        } else {
            slot.fetched.kind = CFetched::Kind::Lost;
        }
    }
    if (wake) m_lanes[0]->wake.notify_one();
    // A stop ends every wait of the connections, and this one with them.
    while (slot.fetched.kind == CFetched::Kind::Waiting && !m_wakeup.IsSignalled())
        m_pass.wait_for(lock, std::chrono::milliseconds(100));
    if (slot.fetched.kind == CFetched::Kind::Waiting) {
        // Given up (a stop): nothing a connection brings for it is kept.
        slot.fetched.kind = CFetched::Kind::Lost;
        slot.cancelled = true;
    }
    return slot.fetched;
}

void CFetchPool::Release(std::size_t i)
{
    CFetched dropped, damaged;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CSlot& slot = m_slots[i];
        if (slot.taken) {
            slot.taken = false;
            wake = m_nAhead-- >= m_nMaxAhead;  // room again to run ahead
        }
        slot.cancelled = true;
        dropped = std::move(slot.fetched);
        damaged = std::move(slot.damaged);
        slot.fetched.kind = CFetched::Kind::Lost;
    }
    if (wake) m_lanes[0]->wake.notify_one();
}  // what was dropped (files not yet named) goes here, outside the lock

void CFetchPool::Cancel(std::size_t i)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CSlot& slot = m_slots[i];
        if (slot.asked && slot.fetched.kind == CFetched::Kind::Waiting) m_lanes[slot.lane]->queue.erase(i);
    }
    Release(i);
}

void CFetchPool::EndRange()
{
    std::vector<CSlot> old;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bActive = false;
        for (auto& lane : m_lanes) lane->queue.clear();
        for (CSlot& slot : m_slots) slot.cancelled = true;
        WakeAll();
        m_pass.wait(lock, [this] { return m_nBusy == 0; });
        old.swap(m_slots);
        m_nAhead = 0;
        m_pRange = nullptr;
    }
}

CStringList CFetchPool::TakeNotes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CStringList notes;
    std::swap(notes, m_notes);
    return notes;
}

std::int64_t CFetchPool::BytesReceived() const
{
    std::int64_t bytes = 0;
    for (const auto& lane : m_lanes)
        for (const auto& worker : lane->workers) bytes += worker->Bytes();
    return bytes;
}

bool CFetchPool::MainServerLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CLane& main = *m_lanes[0];
    if (!HasScan()) return main.alive + main.opening > 0;
    return main.alive + main.opening - (main.workers.front()->down ? 0 : 1) > 0;
}

bool CFetchPool::HasScan() const { return m_lanes[0]->workers.front()->IsScan(); }

bool CFetchPool::MainServerReached() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lanes[0]->accepted > 0;
}

// ---- Under the lock ----

void CFetchPool::WakeAll()
{
    for (auto& lane : m_lanes) lane->wake.notify_all();
}

bool CFetchPool::HasTaskFor(const CLane& lane) const
{
    if (!m_bActive || lane.queue.empty()) return false;
    // The article the pass waits for is always taken, however far the others run ahead.
    return lane.index > 0 || m_nAhead < m_nMaxAhead || *lane.queue.begin() <= m_nAwaited;
}

bool CFetchPool::TakeTask(CLane& lane, std::size_t& slot)
{
    if (!HasTaskFor(lane)) return false;
    slot = *lane.queue.begin();
    lane.queue.erase(lane.queue.begin());
    CSlot& s = m_slots[slot];
    s.lane = std::size_t(lane.index);
    if (!s.taken) {
        s.taken = true;
        ++m_nAhead;
    }
    return true;
}

void CFetchPool::GiveBack(CLane& lane, const std::vector<std::size_t>& slots, std::size_t from)
{
    for (std::size_t j = from; j < slots.size(); ++j) {
        CSlot& s = m_slots[slots[j]];
        if (s.cancelled || s.fetched.kind != CFetched::Kind::Waiting) continue;
        if (lane.index == 0 && s.taken) {
            s.taken = false;
            --m_nAhead;
        }
        lane.queue.insert(slots[j]);
    }
    lane.wake.notify_all();
}

void CFetchPool::Deliver(CLane& lane, std::size_t slot, CFetched fetched)
{
    CSlot& s = m_slots[slot];
    if (s.cancelled) return;  // dropped with fetched
    // A damaged reply is asked for from the fill servers; it is what the
    // article came to only when none of them has a better one.
    if (fetched.verdict == CArticleDecoder::Result::CrcError) {
        if (!s.damaged.decoder) s.damaged = std::move(fetched);
        Forward(std::size_t(lane.index), slot);
        return;
    }
    s.fetched = std::move(fetched);
    if (slot == m_nAwaited) m_pass.notify_one();  // only the article waited for wakes the pass
}

void CFetchPool::Refused(CLane& lane, std::size_t slot)
{
    if (m_slots[slot].cancelled) return;
    Forward(std::size_t(lane.index), slot);
}

// The next fill server after lane from is asked; when none is left, the
// article is what the servers gave of it.
void CFetchPool::Forward(std::size_t from, std::size_t slot)
{
    CSlot& s = m_slots[slot];
    const CArticle& article = (*m_pRange)[slot];
    for (std::size_t k = from + 1; k < m_lanes.size() && Askable(article.messageId); ++k) {
        if (!Usable(*m_lanes[k])) continue;
        s.lane = k;
        m_lanes[k]->queue.insert(slot);
        m_lanes[k]->wake.notify_one();
        return;
    }
    if (s.damaged.decoder) {
        s.fetched = std::move(s.damaged);
    } else {
        s.fetched.kind = CFetched::Kind::Refused;
    }
    if (slot == m_nAwaited) m_pass.notify_one();
}

void CFetchPool::Opened(CLane& lane, bool ok, const CString& failure)
{
    --lane.opening;
    if (ok) {
        ++lane.alive;
        ++lane.accepted;
    } else if (lane.failure.empty()) {
        lane.failure = failure;
    }
    if (lane.opening == 0) TellAccepted(lane);
    if (!Usable(lane)) LaneGone(lane);
    m_pass.notify_all();
}

void CFetchPool::WorkerEnded(CLane& lane)
{
    --lane.alive;
    if (!Usable(lane)) LaneGone(lane);
    m_pass.notify_all();
}

// No connection to the lane's server is left: what waited for one goes to
// the next server, or, on the main one, cannot be fetched.
void CFetchPool::LaneGone(CLane& lane)
{
    const std::set<std::size_t> waiting = std::move(lane.queue);
    lane.queue.clear();
    for (const std::size_t slot : waiting) LaneGone(lane, slot);
}

// An article asked for by message-id everywhere may still be on a fill
// server; one asked for by number in the group cannot be fetched.
void CFetchPool::LaneGone(CLane& lane, std::size_t slot)
{
    if (m_slots[slot].cancelled) return;
    if (lane.index == 0 && !m_bByMessageId) {
        m_slots[slot].fetched.kind = CFetched::Kind::Lost;
    } else {
        Forward(std::size_t(lane.index), slot);
    }
}

void CFetchPool::TellAccepted(CLane& lane)
{
    if (lane.told) return;
    lane.told = true;
    if (lane.accepted == 0) {
        m_notes.AddTail(lane.failure);
    } else if (lane.accepted < lane.wanted) {
        m_notes.AddTail(lane.settings.server.host + " accepted " + std::to_string(lane.accepted) + " of " +
                        std::to_string(lane.wanted) + " connections");
    } else if (lane.wanted > 1) {
        m_notes.AddTail(lane.settings.server.host + ": " + std::to_string(lane.wanted) + " connections open");
    }
}

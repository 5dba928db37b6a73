// The chosen articles of an overview range, fetched over several
// connections at once: the main server's (the first of them is the scan's
// own, lent for the range) and, for an article the main server lacks or
// gives damaged, each fill server's in turn, asked by its message-id.
//
// Each connection has a thread of its own that takes the next article no
// other has taken, asks ahead within its own request window, and reads and
// decodes each reply as it comes into a file not yet named. The pass takes
// what each article came to in the order of the group (Await), and only
// then saves it, or drops it when the article's own turn judges it a skip:
// the files, the history and the bookmarks are the ones a single
// connection would have left. How far the connections may run ahead of the
// pass is bounded, so that what waits for its turn stays a few files.
//
// A connection the server refuses (a limit on connections, a login refused
// for this one) is not asked for again during the pass; one that is lost
// gives its unanswered articles back to the others and ends. A stop ends
// every wait of every connection at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "decode/ArticleDecoder.h"
#include "job/Article.h"
#include "job/Fetcher.h"
#include "job/JobSettings.h"
#include "job/RequestWindow.h"
#include "platform/String.h"
#include "platform/Wakeup.h"

// What fetching an article came to, waiting for the article's turn.
struct CFetched {
    enum class Kind {
        Waiting,  // not yet
        Article,  // decoder holds its reply, decoded, nothing saved yet
        Refused,  // no server had it
        Lost,     // no connection is left that could fetch it (or a stop)
    };
    Kind kind = Kind::Waiting;
    std::unique_ptr<CArticleDecoder> decoder;
    CArticleDecoder::Result verdict = CArticleDecoder::Result::NoYEnc;  // what its Finish said
    int server = 0;  // 0: the main server gave it; k: the k-th fill server
};

class CFetchPool {
public:
    // scan: the fetcher whose connection the scan uses, lent for each
    // range; partsFolder: where parts' data waits, as the saver has it.
    // The other connections are opened at once, each on its thread.
    CFetchPool(const CJobSettings& settings, const CWakeup& wakeup, CFetcher& scan, CString partsFolder);
    // A pool that asks every server by message-id, with no group selected
    // and no scan (the articles of an NZB file): every connection is its
    // own, and what no connection to the main server can fetch goes to the
    // fill servers.
    CFetchPool(const CJobSettings& settings, const CWakeup& wakeup, CString partsFolder);
    ~CFetchPool();
    CFetchPool(const CFetchPool&) = delete;
    CFetchPool& operator=(const CFetchPool&) = delete;

    // Fetching range[i] for each ask[i] begins, over every connection; the
    // scan's connection has group selected. Both outlive the range.
    void BeginRange(const CString& group, const std::vector<CArticle>& range, const std::vector<bool>& ask);
    // Waits for what range[i] came to; the caller takes what it holds, then
    // calls Release(i).
    CFetched& Await(std::size_t i);
    void Release(std::size_t i);
    // range[i] is not wanted after all: nothing of it is kept.
    void Cancel(std::size_t i);
    // Every connection has ended its requests; what was fetched and not
    // taken is dropped, and the scan's connection is the pass's again.
    void EndRange();

    // Texts for the status line (a server that took fewer connections, a
    // fill server that could not be used), each once, oldest first.
    CStringList TakeNotes();
    // Whether any connection to the main server could be opened (false
    // while none has been yet).
    bool MainServerReached() const;
    // Bytes of article text received by every connection but the scan's.
    std::int64_t BytesReceived() const;
    // Whether any connection to the main server is left, the scan's aside.
    bool MainServerLeft() const;

private:
    class CWorker;
    // One server's connections and the articles waiting for one of them.
    struct CLane {
        int index = 0;          // 0: the main server; k: the k-th fill server
        CJobSettings settings;  // the pass's, with this server's
        std::set<std::size_t> queue;
        int wanted = 0;         // connections asked for
        int opening = 0;        // still connecting
        int alive = 0;          // usable now
        int accepted = 0;       // ever opened
        CString failure;        // why the first one could not be used
        bool told = false;      // what it accepted is said
        std::condition_variable wake;  // one of its connections may find an article to fetch
        std::vector<std::unique_ptr<CWorker>> workers;
    };
    struct CSlot {
        bool asked = false;
        bool taken = false;      // counts in what runs ahead of the pass
        bool cancelled = false;
        std::size_t lane = 0;    // where it waits or is being fetched
        CFetched fetched;
        CFetched damaged;        // a damaged reply kept while fill servers are asked
    };

    // All under m_mutex.
    bool HasTaskFor(const CLane& lane) const;
    void WakeAll();
    bool TakeTask(CLane& lane, std::size_t& slot);
    void GiveBack(CLane& lane, const std::vector<std::size_t>& slots, std::size_t from);
    void Deliver(CLane& lane, std::size_t slot, CFetched fetched);
    void Refused(CLane& lane, std::size_t slot);
    void Forward(std::size_t from, std::size_t slot);
    void Opened(CLane& lane, bool ok, const CString& failure);
    void WorkerEnded(CLane& lane);
    void LaneGone(CLane& lane);
    void LaneGone(CLane& lane, std::size_t slot);
    void TellAccepted(CLane& lane);
    static bool Usable(const CLane& lane) { return lane.alive + lane.opening > 0; }

    void Open(const CJobSettings& settings, CFetcher* scan);
    bool HasScan() const;

    const CWakeup& m_wakeup;
    CString m_strPartsFolder;
    bool m_bByMessageId = false;  // on the main server too
    std::vector<std::unique_ptr<CLane>> m_lanes;

    mutable std::mutex m_mutex;
    std::condition_variable m_pass;  // what the pass waits for may have come
    bool m_bQuit = false;
    bool m_bActive = false;
    CString m_strGroup;
    const std::vector<CArticle>* m_pRange = nullptr;
    std::vector<CSlot> m_slots;
    std::size_t m_nAhead = 0;  // slots taken and not yet released by the pass
    std::size_t m_nMaxAhead = 0;
    std::int64_t m_nShareBytes = 0;  // one connection's share of the request window
    std::size_t m_nAwaited = 0;  // the slot the pass waits for
    int m_nBusy = 0;  // connections working on the range
    CStringList m_notes;
};

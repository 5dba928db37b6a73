// The download job: one pass over the active newsgroups of the news host, on
// a thread of its own. It is made of parts, each in its own file: the group
// scanner lists a group's articles (GroupScanner), the selection judges them
// (Selection), the fetcher asks for the chosen ones over its connection
// (Fetcher), the saver decodes and saves them on a thread of its own
// (Saver). The pass itself holds the settings read at its start, the
// history, the counters and the outcome, and applies what each article came
// to in the group's order, so that the bookmark never passes an article
// not yet judged and, when chosen, saved.
//
// While the job runs, the main window calls only RequestStop and SetCatchUp.
// Every way the pass can end goes through ExitInstance, which posts
// WM_JOB_DONE, carrying the outcome, to the main window exactly once. The
// object stays valid until it is destroyed, and its destructor waits for
// the thread to finish.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "display/ProgressDisplay.h"
#include "display/WindowCalls.h"
#include "history/ContentIndex.h"
#include "history/HistoryList.h"
#include "history/SeenIds.h"
#include "job/Article.h"
#include "job/FetchPool.h"
#include "job/Fetcher.h"
#include "job/GroupScanner.h"
#include "job/JobSettings.h"
#include "job/SavedFiles.h"
#include "job/Saver.h"
#include "job/Selection.h"
#include "net/Session.h"
#include "platform/FileLock.h"
#include "platform/String.h"
#include "platform/TextFile.h"
#include "platform/Time.h"
#include "platform/Types.h"
#include "platform/Wakeup.h"
#include "platform/WorkerThread.h"

class CNntpSocket;

// Held by a pass for its whole run, beside the history it rewrites.
inline constexpr const char* kPassLockFile = "HistList.lock";

// How a pass ended, for the front ends (WM_JOB_DONE's wParam).
enum class JobOutcome : int {
    Complete = 0,     // every group was walked to its end
    NoGroups,         // no active group list, or an empty one
    NoDirectory,      // the download directory is not usable
    ConnectFailed,    // no connection to the server
    NoGroupList,      // the active group list could not be read
    Stopped,          // a stop request ended the walk ("Operation complete" all the same)
    ConnectionLost,   // the server went away during the pass
    HistoryNotSaved,  // the walk ended but the history could not be written
    Refused,          // the server's greeting (or MODE READER) said no
    TlsFailed,        // TLS could not be set up, or the certificate did not pass
    LoginNeeded,      // the server asks for a login and no user is set
    LoginRefused,     // the server refused the login
    TlsRequired,      // the server wants TLS before a login
    GroupRefused,     // a GROUP was refused otherwise than for a missing group
    TimedOut,         // the server sent nothing for NNTPTimeout seconds
    LineTooLong,      // the server sent a line longer than any poster's
    WriteFailed,      // a picture could not be written (full disk, quota, I/O)
    AnotherPass,      // a pass was already running in this directory
    Incomplete,       // a file of an NZB could not be fetched whole
};

class CProcessGroups {
public:
    CProcessGroups();
    virtual ~CProcessGroups();
    CProcessGroups(const CProcessGroups&) = delete;
    CProcessGroups& operator=(const CProcessGroups&) = delete;

    // Creates a job for the main window and starts its thread at once, at the
    // lowest priority a thread can be given.
    static CProcessGroups* BeginThread(IWindowCalls* pMainWnd);
    // Starts the thread of a job made with the constructor.
    void CreateThread(IWindowCalls* pMainWnd);
    // Waits until the thread has finished (also done by the destructor).
    void Join() { m_thread.Join(); }
    // True once the thread has done its last work (or never started).
    bool IsFinished() const { return m_thread.IsFinished(); }

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The user's stop (or a signal's): also ends at once any wait for the
    // server the job is in. From any thread; a request is never lost, not
    // even one made before the pass began.
    void RequestStop()
    {
        // Counted, so that a destructor on another thread waits for the
        // wake-up's write to end before the descriptor is closed (its
        // number could by then name a file of ours).
        m_nStopping.fetch_add(1, std::memory_order_acq_rel);
        m_bStop = 1;
        m_wakeup.Signal();
        m_nStopping.fetch_sub(1, std::memory_order_release);
    }
    void SetCatchUp(int flag) { m_bCatchUp = flag; }

    // The pass, on the job thread.
    void RunGroupPass();
    static void ParseGroupResponse(const CString& reply, std::int64_t& code, std::int64_t& count,
                                   std::int64_t& first, std::int64_t& last)
    {
        CGroupScanner::ParseGroupResponse(reply, code, count, first, last);
    }
    // Judges the server's current article by its header: 1 when it is chosen.
    int FetchHeader();
    void LoadHistoryFile(const CString& name);
    // onTheWay: with every tenth article, where what goes with the names
    // may wait a little.
    bool SaveHistoryList(bool onTheWay = false);
    void LogHistoryActivity(const CString& matched, const CString& subject);
    std::int64_t ReadActiveGroups(const CString& name);

    // Removes the temporary files a killed run left in the current, profile
    // and download directories; those a running pass writes are locked and
    // stay. At the start of every pass, and when the window opens.
    static void RemoveStaleTemporaries(const CString& downloadDirectory);

    // For running a step on its own: the window the job shows through, a
    // connection the job takes over, and the settings it judges by.
    void Attach(IWindowCalls* pMainDlg, CNntpSocket* pSocket, CJobSettings settings);

    // What the pass has seen and decided, readable once it has ended (or
    // between steps run on their own).
    JobOutcome Outcome() const { return m_outcome; }
    const CJobSettings& Settings() const { return m_settings; }
    CHistoryList& History() { return m_HistList; }
    const history::CContentIndex& ContentIndex() const { return m_content; }
    // What the last header judged left in the current-article panel.
    const CString& Subject() const { return m_scanner.LastHeader().subject; }
    const CString& From() const { return m_scanner.LastHeader().from; }
    std::int64_t HistorySkipped() const { return m_nSkipped; }
    int StopFlag() const { return m_bStop; }
    int CatchUpFlag() const { return m_bCatchUp; }
    // What the pass saved, as an NZB file would list it.
    const CSavedFiles& Saved() const { return m_saved; }

private:
    // An NZB file's import is a pass with another producer of articles: it
    // applies what it fetched through this pass's own steps.
    friend class CNzbJob;

    // Where one article's turn stands.
    struct CTurn {
        bool judged = false;
        bool chosen = false;
        bool finished = true;      // judged and, when chosen, fetched: the visit goes on
        bool savedBehind = false;  // the bookmark moves over it once its save is applied
    };

    CProgressDisplay Display() const { return CProgressDisplay(m_pMainDlg); }
    // Every counter and bar as a job begins.
    void ShowNothingYet() const;
    CConnection& Connection() { return m_fetcher.Connection(); }
    bool IsConnected() { return Connection().IsConnected(); }
    bool StopRequested() const { return m_bStop != 0; }
    void ThreadMain();
    void UseSettings(IWindowCalls* pMainDlg);
    // A new connection: what was learnt of the last server goes.
    void ForgetServer();

    // The pass's steps; each false when it has ended the pass.
    bool BeginPass(CTextFileReader& groupList, std::int64_t& groupCount);
    bool Connect();
    // The index of what the saved pictures hold, built from the download
    // directory when there is none yet, and the Message-IDs seen lately.
    void LoadContentIndex();
    void SaveContentIndex();
    JobOutcome WalkGroupList(CTextFileReader& groupList, std::int64_t groupCount);
    bool ShowGroupEnd(JobOutcome& outcome, bool last);
    // Before the pass's last status: how many articles each fill server gave.
    void ShowFromFills();
    void EndPass(JobOutcome outcome);
    static JobOutcome OutcomeOf(nntp::CSession::Failure failure);
    // Shows why the connection is no longer up and says how that ends the pass.
    JobOutcome ShowConnectionEnd();
    void DropOldSets();

    // One group; false when the visit ended early, and the pass with it.
    bool ScanGroup(const CString& group);
    void ShowVisit(const CGroupVisit& visit);
    bool ScanOverview(CGroupVisit& visit);
    bool JudgeRange(CGroupVisit& visit, const std::vector<CArticle>& range);
    // The same over every connection of the pool, the results applied in
    // the order of the range.
    bool JudgeRangeOnAll(CGroupVisit& visit, const std::vector<CArticle>& range);
    bool JudgeRangeOnOne(CGroupVisit& visit, const std::vector<CArticle>& range);
    enum class PoolEnd { Done, Ended, Lost };
    PoolEnd FetchOnPool(CGroupVisit& visit, const std::vector<CArticle>& range, const std::vector<bool>& ask,
                        std::size_t& at, bool& begun);
    bool ApplyFetched(CGroupVisit& visit, const CArticle& article, CFetched& fetched);
    void ShowSavingTo(const CArticle& article, CString name);
    void ShowPoolNotes();
    // Several connections, or fill servers: the chosen articles of an
    // overview range are fetched over a pool.
    bool UsesPool() const { return m_settings.server.connections > 1 || !m_settings.fills.empty(); }
    // The scan's connection is up, or is made again while the pool's other
    // connections to the main server are (group: selected on it, "" for none).
    bool ScanConnectionUp(const CString& group);
    bool OverviewTurn(CGroupVisit& visit, const std::vector<CArticle>& range, std::size_t i);
    bool ReceiveAsked(CGroupVisit& visit, const CArticle& article, std::size_t i, CTurn& turn);
    bool Refetch(CGroupVisit& visit, const CArticle& article, std::size_t i, CTurn& turn);
    bool Judge(CGroupVisit& visit, const CArticle& article, CTurn& turn);
    bool WalkGroup(CGroupVisit& visit);
    bool WalkTurn(CGroupVisit& visit);
    bool FetchChosen(CGroupVisit& visit, const CArticle& article);
    // The steps every judged article shares; false when the visit must end.
    // pooled: the scan's connection is lent to the pool, which tells itself
    // when no connection is left.
    bool BeginTurn(const CGroupVisit& visit, std::int64_t number, bool pooled = false);
    void EndTurn(CGroupVisit& visit);
    // The history is saved as the turn of every tenth article in a pass begins.
    static bool SavesHistoryAt(std::int64_t scanned) { return scanned % 10 == 0; }
    // The server closed the connection (no stop, time-out or failed write ended it).
    bool LostByServer() { return m_strFailure.empty() && Connection().ClosedByServer(); }
    void NoteVerdict(const CSelection::CVerdict& verdict);
    // The selection's verdict; an article whose Message-ID was saved lately
    // (crossposted to a group visited before) is skipped as one the history
    // names.
    CSelection::CVerdict JudgeArticle(const CArticle& article) const;
    bool WouldChoose(const CArticle& article) const { return JudgeArticle(article).chosen; }

    // A chosen article's reply from its status line on; false when it was
    // interrupted (the article is not done).
    bool ReceiveChosen(CGroupVisit& visit, const CArticle& article, const CFetcher::CReply& reply,
                       bool& savedBehind);
    bool SaveChosen(CGroupVisit& visit, const CArticle& article, CArticleBody body);
    bool Stream(CGroupVisit& visit, const CArticle& article, CArticleBody first);
    CString KnownName(const CArticle& article) { return article.bPart ? m_saver.KnownName(article.setKey) : CString(); }
    // Shows and records what the save handed on came to, and moves the
    // bookmark over it; false when a write failed (the visit ends).
    bool AwaitSave(CGroupVisit& visit);
    bool Apply(const CSaveResult& result);
    void Record(const CString& name, bool identical);
    // A picture held already, by its bytes: counted and logged as a history skip.
    void NoteHeld(const CSaveResult& result);
    void CountSaved() { Display().SetArticlesSaved(++m_nSaved); }
    // The byte counters and both rates as they stand.
    void ShowTransfer() const;
    void ShowPassRates() const;
    // Bytes of article text this pass received, over every connection.
    std::int64_t BytesReceived() const;
    // The pool's connections end; what they received still counts.
    void DropPool();

    // Written by the window's thread at any moment and read by the job at
    // its checks, without a lock. m_bStop is the user's stop and nothing else.
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_bCatchUp{0};
    std::atomic<int> m_nStopping{0};  // RequestStop calls under way
    CWakeup m_wakeup;  // signalled by RequestStop: ends the connection's waits

    CJobSettings m_settings;
    CHistoryList m_HistList;
    history::CContentIndex m_content;
    bool m_bContentLoaded = false;  // whole: loaded, or built from the whole directory
    CFileLock m_contentLock;
    static constexpr std::time_t kIdsSaveSeconds = 30;
    std::time_t m_lastIdsSave = 0;
    history::CSeenIds m_seenIds;
    CSelection m_selection{m_settings, m_HistList};
    CFetcher m_fetcher{m_settings, m_wakeup};
    CGroupScanner m_scanner{m_settings, m_selection, m_fetcher.Connection()};
    CSaver m_saver;
    CSavedFiles m_saved;
    std::unique_ptr<CFetchPool> m_pool;  // made at the first range it fetches
    std::int64_t m_nPoolBytes = 0;       // received by the pools of this pass already ended
    std::vector<std::int64_t> m_fromFill;  // articles each fill server gave, from 1
    bool m_bScanMadeAgain = false;  // the pool's connections were all lost once in this pass
    CTime m_timeStart;
    std::chrono::steady_clock::time_point m_passStarted;
    IWindowCalls* m_pMainDlg = nullptr;
    CString m_strGroupRefusal;  // set when a GROUP refusal ends the pass
    CString m_strFailure;       // the status of a failed write, which ends the pass
    std::int64_t m_nBinarySeconds = 0;
    std::int64_t m_nSaved = 0;
    std::int64_t m_nScanned = 0;
    std::int64_t m_nSkipped = 0;
    JobOutcome m_outcome = JobOutcome::Complete;
    CFileLock m_passLock;  // one pass per directory

    IWindowCalls* m_pMainWnd = nullptr;  // the thread's main window
    bool m_bExited = false;
    CWorkerThread m_thread;  // last: joined before the members above go
};

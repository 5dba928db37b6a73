// The download job: one pass over the active newsgroups of the news host, on
// a thread of its own. The object holds everything the pass shares between
// its steps: the settings read at its start, the connection, the current
// article's header values, the history and the counters.
//
// While the job runs, the main window calls only RequestStop and SetCatchUp.
// Every way the pass can end goes through ExitInstance, which posts
// WM_JOB_DONE, carrying the outcome, to the main window exactly once. The
// object stays valid until it is destroyed, and its destructor waits for
// the thread to finish.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/ProgressDisplay.h"
#include "display/WindowCalls.h"
#include "filter/PartMarker.h"
#include "history/HistoryList.h"
#include "job/JobSettings.h"
#include "net/Session.h"
#include "platform/String.h"
#include "platform/FileLock.h"
#include "platform/Time.h"
#include "platform/Types.h"
#include "platform/Wakeup.h"
#include "platform/WorkerThread.h"

class CArticleDecoder;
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
    // Also ends at once any wait for the server the job is in. From any
    // thread; a request is never lost, not even one made before the pass began.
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

    // The pass and its steps, all on the job thread.
    void RunGroupPass();
    void ScanGroup(const CString& group);
    static void ParseGroupResponse(const CString& reply, std::int64_t& code, std::int64_t& count,
                                   std::int64_t& first, std::int64_t& last);
    int FetchHeader();
    int FetchArticle();
    // The lines of an article's reply read before its turn was judged.
    struct CArticleBody {
        CString text;  // the lines, each with its line end and a NUL, doubled dots undone
        // Each line's length, in order: a line may hold a NUL of its own.
        std::vector<std::uint32_t> lengths;
        bool complete = false;  // up to the terminating line
        CString knownName;      // a part's: the name its set's first part gave
        CTime started;          // when its first line was asked for
        void Add(const char* data, std::size_t len)
        {
            text.append(data, len);
            text += '\0';
            lengths.push_back(std::uint32_t(len));
        }
        // Hands take(data, len) each line in turn (data[len] is its NUL)
        // while take returns true.
        template <class Take>
        void ForEachLine(Take take) const
        {
            const char* p = text.c_str();
            for (const std::uint32_t len : lengths) {
                if (!take(p, std::size_t(len))) return;
                p += len + 1;
            }
        }
    };
    // The same for a request sent earlier, from its reply's status line on;
    // pBody: what of the reply was read already.
    int ReceiveArticle(const CString& status, const CArticleBody* pBody = nullptr);
    // Reads an article reply no longer wanted to its end; false when it was
    // interrupted.
    bool SkipReply(const CString& status);
    void LoadHistoryFile(const CString& name);
    bool SaveHistoryList();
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
    const CString& Subject() const { return m_strSubject; }
    const CString& From() const { return m_strFrom; }
    std::int64_t HistorySkipped() const { return m_nSkipped; }
    int StopFlag() const { return m_bStop; }
    int CatchUpFlag() const { return m_bCatchUp; }

protected:
    CProgressDisplay Display() const { return CProgressDisplay(m_pMainDlg); }
    // One command and its status line, through the session (which logs in
    // when the server asks).
    CString Command(const CString& line) { return m_session.Command(line); }
    bool IsConnected() const;
    void DiscardConnection();
    // A fresh connection and session in place of any other, its waits bound
    // to the stop and the time-out; not opened yet.
    void NewConnection();
    // Ends a connection that can no longer be trusted, in the middle of the
    // pass: the pass goes on as after a lost connection.
    void AbandonConnection();
    // A new connection: what was learnt of the last server's overview goes.
    void ForgetServer();
    // A connection in place of one that broke the requests sent ahead, with
    // group selected again; false when there is none.
    bool Reconnect(const CString& group);

    // Where one visit of a group stands: the numbers still to judge and the
    // bookmark it will leave (the last number up to which every article was
    // judged and, when chosen, fetched).
    struct CGroupVisit {
        CString group;
        std::int64_t start = 0;      // the first number of this visit
        std::int64_t current = 0;    // the next number to judge
        std::int64_t last = 0;       // the group's last number
        std::int64_t announced = 0;  // last minus start: the article bar's total
        std::int64_t toStore = 0;
        bool done = false;           // every number up to last is judged
    };
    // One article of a server's overview data, the fields the judging uses.
    struct COverviewEntry {
        std::int64_t number = 0;
        CString subject, from, lines;
        CString messageId;       // "" when the overview gives none
        std::int64_t bytes = 0;  // the article's size as the server gives it; 0 when unknown or absurd
    };

private:
    void ThreadMain();
    void WalkGroup(CGroupVisit& visit);
    // False when the server offers no overview: the visit goes on as a walk.
    bool ScanOverview(CGroupVisit& visit);
    // to: the range's last number, lowered when the range was too big to hold.
    bool ReadOverviewRange(std::int64_t from, std::int64_t& to, std::vector<COverviewEntry>& entries);
    static std::size_t ShortenRange(std::vector<COverviewEntry>& entries, std::size_t held, std::int64_t& to);
    static std::size_t EntryBytes(const COverviewEntry& e)
    {
        return sizeof e + e.subject.size() + e.from.size() + e.lines.size() + e.messageId.size();
    }
    bool ReadOverviewFormat();
    // Judges and fetches one range's articles in order; false when the
    // visit must end.
    bool JudgeRange(CGroupVisit& visit, const std::vector<COverviewEntry>& entries);
    bool JudgeRangeTurns(CGroupVisit& visit, const std::vector<COverviewEntry>& entries);
    int JudgeOverview(const COverviewEntry& entry);
    // The same verdict without counting or logging anything, for asking
    // ahead: the history only grows during a pass, so an article not
    // chosen here is not chosen when its turn comes either.
    bool WouldChoose(const COverviewEntry& entry);
    // The steps every judged article shares; false when the visit must end.
    bool BeginTurn(const CGroupVisit& visit, std::int64_t number);
    // A chosen article fetched (or its reply read, from the status line on)
    // and counted once its picture is saved; false when interrupted.
    bool FetchChosen();
    bool ReceiveChosen(const CString& status, const CArticleBody* pBody = nullptr);
    bool CountSaved(bool finished);
    void EndTurn(CGroupVisit& visit);
    // The history is saved as the turn of every tenth article in a pass begins.
    static bool SavesHistoryAt(std::int64_t scanned) { return scanned % 10 == 0; }
    bool LinesInRange(std::int64_t lines) const
    {
        return lines >= m_settings.minLines && lines <= m_settings.maxLines;
    }
    // record false: a look ahead that counts, logs and keeps nothing.
    bool SubjectChosen(const CString& subject, bool record = true);
    bool HistoryMatch(const CString& upperSubject, bool record);
public:
    // What saving one picture came to: made where it was decoded, shown and
    // recorded by the job in the article's turn.
    struct CSaveOutcome {
        CString name;       // to record in the history, lower-cased; "" for none
        CString saved;      // the path it was saved under; "" when not saved
        bool identical = false;  // name is a file that held these bytes already
        CString status;     // a status line to show
        CString failurePath, failureText;  // a write the disk refused
        bool lost = false;  // a picture was begun and not saved
    };

private:
    static CSaveOutcome FinishPicture(CArticleDecoder& decoder);
    static CSaveOutcome SaveCollected(const CString& directory, const CArticleBody& body);
    int ApplySave(const CSaveOutcome& out);
    // Reads a chosen article's reply before its turn is judged, up to
    // kCollectBytes; false when interrupted.
    bool CollectBody(const COverviewEntry& entry, CArticleBody& body);
    // Decodes and saves a collected whole reply on the saving thread while
    // the job reads on; AwaitSave shows and records what it came to and moves
    // the bookmark over it (false: a write failed, the visit ends). Every
    // turn's judging waits for it first: the next verdict may depend on
    // the name this save adds to the history.
    void SaveBehind(std::int64_t number, std::int64_t bookmarkBefore, CArticleBody body);
    bool AwaitSave(CGroupVisit& visit);
    static constexpr std::size_t kCollectBytes = 1 << 20;
    CString SavePart(CArticleDecoder& decoder, CString& saved, bool& identical);
    void Record(const CString& name, bool identical);
    CString PartFailure(const CString& refused, const CString& name) const;
    void DropOldSets();
    CString SavingTo(const CString& path) const;
    static CString SavingTo(const CString& path, const CPartMarker* part);
    CString PartKey() const;
    static CString PartKey(const CPartMarker& part, const CString& from);
    void EndPass(JobOutcome outcome);
    static JobOutcome OutcomeOf(nntp::CSession::Failure failure);

    // Shows why the connection is no longer up and says how that ends the pass.
    JobOutcome ShowConnectionEnd();
    void NoteWriteFailure(const CString& path, const CString& reason);
    // The byte counters and both rates as they stand.
    void ShowTransfer() const;

    // Written by the window's thread at any moment and read by the job at
    // its checks, without a lock.
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_bCatchUp{0};
    std::atomic<int> m_nStopping{0};  // RequestStop calls under way
    CWakeup m_wakeup;  // signalled by RequestStop: ends the connection's waits

    CJobSettings m_settings;
    CString m_strSubject;
    CString m_strFrom;
    // The current article is part m_part.part of a set (its subject's marker).
    bool m_bPart = false;
    CPartMarker m_part;
    CHistoryList m_HistList;
    CTime m_timeStart;
    IWindowCalls* m_pMainDlg = nullptr;
    CNntpSocket* m_pSocket = nullptr;
    nntp::CSession m_session;   // works on m_pSocket
    CString m_strGroupRefusal;  // set when a GROUP refusal ends the pass
    std::int64_t m_nBytes = 0;
    std::int64_t m_nBinarySeconds = 0;
    std::int64_t m_nLines = 0;
    std::int64_t m_nSaved = 0;
    std::int64_t m_nScanned = 0;
    std::int64_t m_nSkipped = 0;
    JobOutcome m_outcome = JobOutcome::Complete;
    // What this pass's connection knows of overview data: unknown until the
    // first range is asked for; where Subject, From and Lines stand in it.
    enum { OverviewUnknown, OverviewOffered, OverviewMissing } m_nOverview = OverviewUnknown;
    bool m_bOverviewFormatRead = false;
    // This pass's server broke an exchange of requests sent ahead: the rest
    // of the pass asks for one article at a time.
    bool m_bOneAtATime = false;
    int m_nOverviewSubject = 1, m_nOverviewFrom = 2, m_nOverviewBytes = 6, m_nOverviewLines = 7;
    int m_nOverviewMessageId = 4;
    CString m_strFailure;        // the status of a failure that ended the pass
    bool m_bPictureLost = false;  // the last fetch began a picture and did not save it
    CFileLock m_passLock;         // one pass per directory

    // The article saved behind the job, if any, and the bookmark before it.
    bool m_bSavePending = false;
    std::int64_t m_nPendingNumber = 0;
    std::int64_t m_nPendingBookmark = 0;
    CSaveOutcome m_pendingSave;  // written by the saving thread, read after its task
    CTaskThread m_saver;

    IWindowCalls* m_pMainWnd = nullptr;  // the thread's main window
    bool m_bExited = false;
    CWorkerThread m_thread;  // last: joined before the members above go
};

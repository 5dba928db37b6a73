#include "job/ProcessGroups.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "decode/OutputFile.h"
#include "groups/GroupFiles.h"
#include "history/HistoryFiles.h"
#include "net/Reply.h"
#include "net/Socket.h"
#include "platform/Profile.h"
#include "settings/Settings.h"

namespace {

// The parts of sets wait beside the history, in the current directory.
constexpr const char* kPartsFolder = "";

// The directory must exist and be enterable. The check leaves the current
// directory alone: the program's files are relative to it, and other threads
// share it.
bool DirectoryUsable(const CString& dir)
{
    struct stat st;
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.c_str(), X_OK) == 0;
}

// The files this program rewrites through a temporary file in the current
// directory: their temporaries, and no one else's, are ours to clean up.
bool OurRewriteTarget(const CString& name)
{
    const CString history = history::kHistoryFile;
    return name == history || name == "~" + history || name == history::kContentFile ||
           name == history::kSeenIdsFile || name.rfind("Groups.", 0) == 0 ||
           name.rfind("AllGroups.", 0) == 0;
}

// Names the history leaves out: index pictures are fetched again whenever
// an article names one, and a name without a period names no picture.
bool Recordable(const CString& lowerName)
{
    return lowerName.find("index") == CString::npos && lowerName.find('.') != CString::npos;
}

}  // namespace

// ---- The job's thread and its life ----

CProcessGroups::CProcessGroups() = default;

CProcessGroups::~CProcessGroups()
{
    Join();
    while (m_nStopping.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    m_pool.reset();
    Connection().Discard();
}

CProcessGroups* CProcessGroups::BeginThread(IWindowCalls* pMainWnd)
{
    CProcessGroups* job = new CProcessGroups;
    job->CreateThread(pMainWnd);
    return job;
}

void CProcessGroups::CreateThread(IWindowCalls* pMainWnd)
{
    m_pMainWnd = pMainWnd;
    m_thread.Start([this] { ThreadMain(); });
}

void CProcessGroups::ThreadMain()
{
    // The lowest priority an unprivileged thread can take: the job must
    // never make the window or the rest of the desktop sluggish.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    InitInstance();
}

void CProcessGroups::Attach(IWindowCalls* pMainDlg, CNntpSocket* pSocket, CJobSettings settings)
{
    m_settings = std::move(settings);
    UseSettings(pMainDlg);
    Connection().Adopt(pSocket);
    ForgetServer();
}

// The parts take the window and the folders from the settings just read.
void CProcessGroups::UseSettings(IWindowCalls* pMainDlg)
{
    m_pMainDlg = pMainDlg;
    m_fetcher.ShowIn(pMainDlg);
    m_saver.SetFolders(m_settings.downloadDirectory, kPartsFolder);
}

BOOL CProcessGroups::InitInstance()
{
    // m_bStop keeps a request made since the job was created: a window
    // closed right after Go must not wait for a whole pass.
    m_settings = CJobSettings::Read();
    UseSettings(m_pMainWnd);
    m_bCatchUp = 0;

    ShowNothingYet();

    RunGroupPass();
    return TRUE;
}

void CProcessGroups::ShowNothingYet() const
{
    CProgressDisplay display = Display();
    display.SetHistorySkipped(0);
    display.SetByteRate(0, 0, 0);
    display.SetByteRate(1, 0, 0);
    display.SetArticlesSaved(0);
    display.SetArticlesScanned(0);
    display.SetBytesTransferred(0);
    for (int bar = 0; bar < 3; ++bar) display.SetProgress(bar, 0, 0, true);
}

int CProcessGroups::ExitInstance()
{
    m_HistList.RemoveAll();
    if (!m_bExited) {
        m_bExited = true;
        m_pMainDlg->PostMessage(WM_JOB_DONE, static_cast<WPARAM>(m_outcome), 0);
    }
    return 0;
}

void CProcessGroups::EndPass(JobOutcome outcome)
{
    m_outcome = outcome;
    DropPool();
    Connection().Discard();
    SaveContentIndex();
    m_passLock.Unlock();  // before the end is posted: the next Go may follow at once
    ExitInstance();
}

void CProcessGroups::ForgetServer()
{
    m_scanner.ForgetServer();
    m_fetcher.ForgetServer();
}

// ---- The pass: its checks, the connection, the group list ----

// Checks what the pass needs, connects, loads the history, hands each
// active group to ScanGroup, saves the history and ends through
// ExitInstance, whichever way it ends.
void CProcessGroups::RunGroupPass()
{
    CTextFileReader groupList;
    std::int64_t groupCount = 0;
    if (!BeginPass(groupList, groupCount)) return;
    JobOutcome outcome = WalkGroupList(groupList, groupCount);
    groupList.Close();
    DropPool();
    Connection().Discard();
    ShowPassRates();
    if (!SaveHistoryList()) outcome = JobOutcome::HistoryNotSaved;
    EndPass(outcome);
}

bool CProcessGroups::BeginPass(CTextFileReader& groupList, std::int64_t& groupCount)
{
    CProgressDisplay display = Display();
    // Two passes over one directory would fetch everything twice and the
    // last to save the history would win: the second touches nothing. A
    // directory where no lock file can be made (read-only) holds no history
    // that a pass could save either; the pass goes on as it would have.
    if (m_passLock.TryLock(kPassLockFile) == CFileLock::Busy) {
        display.SetStatusText("Another pass is running in this directory");
        EndPass(JobOutcome::AnotherPass);
        return false;
    }
    RemoveStaleTemporaries(m_settings.downloadDirectory);

    const CString groupFile = groups::ActiveFileName(m_settings.server.host);
    groupCount = ReadActiveGroups(groupFile);
    if (groupCount == 0) {
        EndPass(JobOutcome::NoGroups);
        return false;
    }
    const CString& dir = m_settings.downloadDirectory;
    if (!DirectoryUsable(dir)) {
        m_pMainDlg->MessageBox("Unable to open download directory:\n\n" + dir);
        EndPass(JobOutcome::NoDirectory);
        return false;
    }

    m_fetcher.ResetCount();
    m_nScanned = m_nSaved = m_nBinarySeconds = m_nPoolBytes = 0;
    m_fromFill.assign(m_settings.fills.size() + 1, 0);
    m_bScanMadeAgain = false;
    if (!Connect()) return false;
    if (!groupList.Open(groupFile)) {
        display.SetStatusText("Unable to open GroupList");
        EndPass(JobOutcome::NoGroupList);
        return false;
    }
    m_timeStart = CTime::GetCurrentTime();
    m_passStarted = std::chrono::steady_clock::now();
    m_nSkipped = 0;
    LoadHistoryFile(history::kHistoryFile);
    LoadContentIndex();
    DropOldSets();
    return true;
}

void CProcessGroups::LoadContentIndex()
{
    CProgressDisplay display = Display();
    m_bContentLoaded = false;
    // The window may be indexing the directory when the pass begins: its
    // index is the one to use, once it is there.
    for (bool shown = false; m_contentLock.TryLock(history::kContentLockFile) == CFileLock::Busy && !StopRequested();
         shown = true) {
        if (!shown) display.SetStatusText("Waiting for the pictures in the download directory to be indexed");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const history::CContentIndex::LoadResult loaded = m_content.Load();
    m_bContentLoaded = loaded == history::CContentIndex::LoadResult::Loaded;
    if (!m_bContentLoaded && !StopRequested()) {
        if (loaded == history::CContentIndex::LoadResult::Damaged)
            display.SetStatusText(CString(history::kContentFile) + " is damaged; the download directory is indexed again");
        // The pictures a user has already are pictures a pass must not save again.
        // A line once it takes long enough to be worth one.
        const auto began = std::chrono::steady_clock::now();
        m_content.AddDirectory(m_settings.downloadDirectory, &m_bStop, [&](std::size_t done, std::size_t total) {
            if (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500)) return;
            display.SetStatusText("Indexing the pictures in the download directory: " +
                                  CProgressDisplay::WithThousandsSeparators(std::int64_t(done)) + " of " +
                                  CProgressDisplay::WithThousandsSeparators(std::int64_t(total)));
        });
        // Cut short, it is not saved: the next pass indexes the directory again.
        m_bContentLoaded = !StopRequested();
        if (m_bContentLoaded && !m_content.Save())
            display.SetStatusText(CString("Unable to write ") + history::kContentFile);
    }
    m_saver.UseContentIndex(&m_content, settings::SkipSameContent());
    m_seenIds.Load(std::time(nullptr));
}

// Once a pass: what the journal gathered goes into the index file.
void CProcessGroups::SaveContentIndex()
{
    m_saver.UseContentIndex(nullptr, false);
    if (m_bContentLoaded && !m_content.Save())
        Display().SetStatusText(CString("Unable to write ") + history::kContentFile);
    m_bContentLoaded = false;
    m_contentLock.Unlock();
}

bool CProcessGroups::Connect()
{
    CProgressDisplay display = Display();
    const CString& host = m_settings.server.host;
    Connection().New();
    ForgetServer();
    m_strGroupRefusal.clear();
    display.SetStatusText("Connecting to " + host);
    if (!Connection().Open()) {
        // A wait that a stop or the time-out ended is no failure to reach
        // the server: it says what any other such wait says.
        const CNntpSocket::Ending ending = Connection().EndedBy();
        if (ending == CNntpSocket::TimedOut || ending == CNntpSocket::Stopped) {
            EndPass(ShowConnectionEnd());
        } else {
            display.SetStatusText(Connection().Session().FailureText());
            EndPass(OutcomeOf(Connection().Session().GetFailure()));
        }
        return false;
    }
    display.SetStatusText("Connected to " + host);
    return true;
}

JobOutcome CProcessGroups::WalkGroupList(CTextFileReader& groupList, std::int64_t groupCount)
{
    CProgressDisplay display = Display();
    // The last status shown tells how the walk ended.
    JobOutcome outcome = JobOutcome::Stopped;
    std::int64_t groupIndex = 0;
    CString group, next;
    for (bool more = groupList.ReadLine(group); more; group = next) {
        if (StopRequested() || !ScanConnectionUp("")) break;
        display.SetProgress(0, ++groupIndex, groupCount, false);
        const bool whole = ScanGroup(group);
        more = groupList.ReadLine(next);
        display.SetProgress(0, 0, 0, true);
        display.SetProgress(1, 0, 0, true);
        display.SetSubjectText("");
        const bool last = !whole || !more || StopRequested() || !IsConnected();
        if (!ShowGroupEnd(outcome, last) || !whole) break;
    }
    // A stop before the first group, or one that came while the last group
    // was being finished, still says it was a stop; a connection the server
    // ended before the first group is no stop of the user's.
    if (StopRequested() && outcome == JobOutcome::Complete) outcome = JobOutcome::Stopped;
    if (groupIndex == 0 && !m_wakeup.IsSignalled()) outcome = JobOutcome::ConnectionLost;
    return outcome;
}

// Shows how the group just visited ended (last: the pass ends with it);
// false when that ends the pass.
bool CProcessGroups::ShowGroupEnd(JobOutcome& outcome, bool last)
{
    CProgressDisplay display = Display();
    if (!m_strFailure.empty()) {
        ShowFromFills();
        display.SetStatusText(m_strFailure);
        outcome = JobOutcome::WriteFailed;
        return false;
    }
    // A wait that ended (a time-out, a stop, a line past the bound) says so
    // before anything the session makes of it.
    const CNntpSocket::Ending ending = Connection().EndedBy();
    if (Connection().Failed() && ending != CNntpSocket::TimedOut && ending != CNntpSocket::Stopped &&
        ending != CNntpSocket::LineTooLong) {
        ShowFromFills();
        display.SetStatusText(Connection().Session().FailureText());
        outcome = OutcomeOf(Connection().Session().GetFailure());
        return false;
    }
    if (!m_strGroupRefusal.empty()) {
        ShowFromFills();
        display.SetStatusText(m_strGroupRefusal);
        outcome = JobOutcome::GroupRefused;
        return false;
    }
    if (last || Connection().EndedBy() != CNntpSocket::NotEnded) ShowFromFills();
    outcome = ShowConnectionEnd();
    return true;
}

void CProcessGroups::ShowFromFills()
{
    if (m_pool) ShowPoolNotes();  // what the connections told since the last range
    for (std::size_t k = 1; k < m_fromFill.size(); ++k) {
        if (m_fromFill[k] == 0) continue;
        Display().SetStatusText(std::to_string(m_fromFill[k]) + " articles from " + m_settings.fills[k - 1].host);
        m_fromFill[k] = 0;
    }
}

bool CProcessGroups::ScanConnectionUp(const CString& group)
{
    if (IsConnected()) return true;
    if (!m_pool || StopRequested() || !m_pool->MainServerLeft()) return false;
    Connection().New();
    if (!Connection().Open()) return false;
    return group.empty() || nntp::ReplyCode(Connection().Command("GROUP " + group + "\r\n")) == nntp::kGroupSelected;
}

JobOutcome CProcessGroups::ShowConnectionEnd()
{
    CProgressDisplay display = Display();
    const CString& host = m_settings.server.host;
    switch (Connection().EndedBy()) {
    case CNntpSocket::NotEnded:
        display.SetStatusText("Operation complete");
        return m_wakeup.IsSignalled() ? JobOutcome::Stopped : JobOutcome::Complete;
    case CNntpSocket::Stopped:
        // As after any stop: the pass ended where it was asked to.
        display.SetStatusText("Operation complete");
        return JobOutcome::Stopped;
    case CNntpSocket::TimedOut:
        display.SetStatusText("Error--no answer from " + host + " for " +
                              std::to_string(m_settings.timeoutSeconds) + " seconds");
        return JobOutcome::TimedOut;
    case CNntpSocket::LineTooLong:
        display.SetStatusText("Error--" + host + " sent a line longer than 1 MB");
        return JobOutcome::LineTooLong;
    default:
        display.SetStatusText("Error--connection to " + host + " lost");
        return JobOutcome::ConnectionLost;
    }
}

JobOutcome CProcessGroups::OutcomeOf(nntp::CSession::Failure failure)
{
    using S = nntp::CSession;
    switch (failure) {
    case S::NoFailure: return JobOutcome::Complete;
    case S::ConnectFailed: return JobOutcome::ConnectFailed;
    case S::Refused: return JobOutcome::Refused;
    case S::CertificateRejected:
    case S::TlsFailed:
    case S::StartTlsRefused: return JobOutcome::TlsFailed;
    case S::LoginNeeded: return JobOutcome::LoginNeeded;
    case S::LoginRefused:
    case S::BadLogin: return JobOutcome::LoginRefused;
    case S::TlsRequired: return JobOutcome::TlsRequired;
    case S::ConnectionLost: return JobOutcome::ConnectionLost;
    }
    return JobOutcome::ConnectFailed;
}

// Sets whose last parts never came are given up after a while: the server
// has expired the rest by then.
void CProcessGroups::DropOldSets()
{
    for (const CString& name : m_saver.DropOldSets(std::time(nullptr)))
        Display().SetStatusText("Dropped incomplete " + name);
}

// ---- One group: its visit, and each article's turn in it ----

bool CProcessGroups::ScanGroup(const CString& group)
{
    CGroupVisit visit;
    if (m_scanner.SelectGroup(group, visit, m_strGroupRefusal) != CGroupScanner::Selected::Visit) return true;
    ShowVisit(visit);
    bool whole = true;
    if (!visit.done && m_settings.useOverview) whole = ScanOverview(visit);
    if (whole && !visit.done) whole = WalkGroup(visit);
    settings::WriteBookmark(m_settings.server.host, group, visit.toStore);
    return whole;
}

void CProcessGroups::ShowVisit(const CGroupVisit& visit)
{
    CProgressDisplay display = Display();
    char text[1024];
    if (visit.renumbered) {
        std::snprintf(text, sizeof text, "%s was renumbered by the server; starting again from article %lld",
                      visit.group.c_str(), (long long)visit.current);
        display.SetStatusText(text);
    }
    if (visit.announced == 0) {
        std::snprintf(text, sizeof text, "No articles found in %s", visit.group.c_str());
    } else {
        std::snprintf(text, sizeof text, "Scanning %lld headers from %s", (long long)visit.announced,
                      visit.group.c_str());
    }
    display.SetStatusText(text);
}

// Judges from the server's overview data, asked for in ranges of numbers,
// instead of a STAT and a HEAD per article: one round trip judges
// thousands of articles, and the tests are the walk's own on the same
// values, so the same articles are chosen. A server that offers none is
// walked from where the ranges stopped.
bool CProcessGroups::ScanOverview(CGroupVisit& visit)
{
    if (!m_scanner.OffersOverview()) return true;
    std::vector<CArticle> range;
    while (!visit.done) {
        if (StopRequested() || !ScanConnectionUp(visit.group)) return false;
        std::int64_t to = 0;
        const CGroupScanner::Range got = m_scanner.ReadRange(visit, range, to);
        if (got == CGroupScanner::Range::Missing) return true;
        if (got == CGroupScanner::Range::Ended || !JudgeRange(visit, range)) return false;
        // Every number of the range is judged now, with an article or without.
        visit.toStore = m_bCatchUp ? visit.last : to;
        if (to == visit.last) {
            visit.done = true;
        } else {
            visit.current = to + 1;
        }
    }
    return true;
}

// The chosen articles are asked for ahead of their turns, a few at a time,
// so that a far server sends without waiting for each request; their
// replies are still read, judged and saved one after the other.
bool CProcessGroups::JudgeRange(CGroupVisit& visit, const std::vector<CArticle>& range)
{
    return UsesPool() ? JudgeRangeOnAll(visit, range) : JudgeRangeOnOne(visit, range);
}

bool CProcessGroups::JudgeRangeOnOne(CGroupVisit& visit, const std::vector<CArticle>& range)
{
    m_fetcher.BeginRange();
    bool judged = true;
    for (std::size_t i = 0; judged && i < range.size(); ++i) judged = OverviewTurn(visit, range, i);
    // However the range ends, the picture saved behind is shown and counted,
    // and the bookmark moves over it, before the visit goes on or ends.
    return AwaitSave(visit) && judged;
}

// Every chosen article of the range is fetched, and decoded, over the
// pool's connections while the pass judges each in its turn; what one came
// to is saved only in its turn, once the article before it is applied: a
// twin of the picture just saved is judged a skip then, and dropped.
bool CProcessGroups::JudgeRangeOnAll(CGroupVisit& visit, const std::vector<CArticle>& range)
{
    std::vector<bool> ask(range.size());
    bool any = false;
    for (std::size_t i = 0; i < range.size(); ++i) {
        ask[i] = WouldChoose(range[i]);
        any = any || ask[i];
    }
    // The other connections are made once there is something to fetch.
    if (!any && !m_pool) return JudgeRangeOnOne(visit, range);
    if (!m_pool) m_pool = std::make_unique<CFetchPool>(m_settings, m_wakeup, m_fetcher, kPartsFolder);
    const CTime started = CTime::GetCurrentTime();
    std::size_t at = 0;
    bool begun = false;
    PoolEnd end = FetchOnPool(visit, range, ask, at, begun);
    // Every connection to the main server lost: as on one connection, it
    // is made again once in the pass, and the range goes on from where it was.
    if (end == PoolEnd::Lost && !StopRequested() && !m_bScanMadeAgain) {
        m_bScanMadeAgain = true;
        Display().SetStatusText("Connecting to " + m_settings.server.host + " again");
        Connection().New();
        if (Connection().Open() &&
            nntp::ReplyCode(Connection().Command("GROUP " + visit.group + "\r\n")) == nntp::kGroupSelected) {
            for (std::size_t j = 0; j < at; ++j) ask[j] = false;
            end = FetchOnPool(visit, range, ask, at, begun);
        }
    }
    bool judged = end == PoolEnd::Done;
    // The scan's own connection lost while others fetched on: it is made
    // again, so that the visit ends as it would have on it.
    if (judged && !StopRequested()) judged = ScanConnectionUp(visit.group);
    if (any) m_nBinarySeconds += CTime::GetCurrentTime() - started;
    ShowPoolNotes();
    ShowTransfer();
    return judged;
}

// The range from range[at] on over the pool; at: where it stopped, and
// begun: that article's turn has begun (it is not counted again).
CProcessGroups::PoolEnd CProcessGroups::FetchOnPool(CGroupVisit& visit, const std::vector<CArticle>& range,
                                                    const std::vector<bool>& ask, std::size_t& at, bool& begun)
{
    // The scan's connection is the pool's for the range: what it shows, the
    // pass shows as it applies.
    m_fetcher.ShowIn(nullptr);
    Connection().LeaveThread();
    m_pool->BeginRange(visit.group, range, ask);
    PoolEnd end = PoolEnd::Done;
    for (; end == PoolEnd::Done && at < range.size(); ++at) {
        const CArticle& article = range[at];
        if (!begun && !BeginTurn(visit, article.number, /*pooled=*/true)) {
            end = PoolEnd::Ended;
            break;
        }
        begun = false;
        const CSelection::CVerdict verdict = JudgeArticle(article);
        NoteVerdict(verdict);
        if (!verdict.chosen) {
            if (ask[at]) m_pool->Cancel(at);
            visit.toStore = article.number;
        } else {
            CFetched& fetched = m_pool->Await(at);
            if (fetched.kind == CFetched::Kind::Lost) {
                end = PoolEnd::Lost;
                begun = true;
            } else if (!ApplyFetched(visit, article, fetched)) {
                end = PoolEnd::Ended;
            }
            m_pool->Release(at);
            if (end == PoolEnd::Lost) {
                // This article's turn goes on once a connection is made again
                // (a catch-up marks the rest all the same).
                ShowPoolNotes();
                EndTurn(visit);
                break;
            }
            ShowTransfer();
        }
        ShowPoolNotes();
        EndTurn(visit);
    }
    m_pool->EndRange();
    Connection().JoinThread();
    m_fetcher.ShowIn(m_pMainDlg);
    return end;
}

// What a chosen article's fetch came to, in its turn; false when the visit
// ends (a write failed, or no connection could fetch it).
bool CProcessGroups::ApplyFetched(CGroupVisit& visit, const CArticle& article, CFetched& fetched)
{
    CProgressDisplay display = Display();
    switch (fetched.kind) {
    case CFetched::Kind::Article: {
        display.SetFromText(article.from);
        display.SetSubjectText(article.subject);
        ShowSavingTo(article, fetched.decoder->GetFileName());
        display.SetProgress(2, article.lines, article.lines, false);  // every line has come
        m_saved.Saving(article);
        const CSaveResult result = m_saver.SaveDecoded(article, std::move(fetched.decoder), fetched.verdict);
        m_saved.Took(result);
        display.SetSavingTo("");
        display.SetProgress(2, 0, 0, true);
        if (!Apply(result)) return false;
        if (fetched.server > 0) ++m_fromFill[std::size_t(fetched.server)];
        visit.toStore = article.number;
        return true;
    }
    case CFetched::Kind::Refused:
        // As on one connection: a refusal counts as done, and as saved.
        display.SetFromText(article.from);
        display.SetProgress(2, 0, 0, true);
        CountSaved();
        visit.toStore = article.number;
        return true;
    default:
        return false;  // not fetched: it comes again in the next pass
    }
}

// Where an article fetched over the pool goes, as the fetcher shows it for
// one it reads: later uuencoded parts name no file, the first one did.
void CProcessGroups::ShowSavingTo(const CArticle& article, CString name)
{
    if (name.empty()) name = KnownName(article);
    if (name.empty()) return;
    Display().SetSavingTo(m_settings.downloadDirectory + name + PartOfText(article));
}

void CProcessGroups::ShowPoolNotes()
{
    for (const CString& note : m_pool->TakeNotes()) Display().SetStatusText(note);
}

bool CProcessGroups::OverviewTurn(CGroupVisit& visit, const std::vector<CArticle>& range, std::size_t i)
{
    const CArticle& article = range[i];
    // The close may be seen between two replies.
    if (m_fetcher.HasAsked() && !m_fetcher.OneAtATime() && LostByServer() && !m_fetcher.FallBack(i, visit.group))
        return false;
    // The history is saved with the name of the picture saved behind; one
    // at a time, each article is asked for with every one before it saved.
    if ((SavesHistoryAt(m_nScanned + 1) || m_fetcher.WindowSize() <= 1) && !AwaitSave(visit)) return false;
    if (!BeginTurn(visit, article.number)) return false;
    m_fetcher.SendAhead(range, [this](const CArticle& a) { return WouldChoose(a); });
    CTurn turn;
    if (m_fetcher.IsAsked(i) && !ReceiveAsked(visit, article, i, turn)) return false;
    if (!turn.judged && !Judge(visit, article, turn)) return false;
    if (turn.finished && !turn.savedBehind) visit.toStore = article.number;
    EndTurn(visit);
    return turn.finished;  // interrupted: this article is not done
}

// An article asked for ahead: its reply is read first, while the picture
// before it is being saved, and it is judged again once that picture is in
// the history, which may hold this subject now. False when the visit ends
// at once.
bool CProcessGroups::ReceiveAsked(CGroupVisit& visit, const CArticle& article, std::size_t i, CTurn& turn)
{
    const CFetcher::CReply reply = m_fetcher.ReplyTo(article, i);
    if (reply.kind == CFetcher::CReply::OutOfStep) return Refetch(visit, article, i, turn);
    const bool follows = reply.kind == CFetcher::CReply::Article;
    CArticleBody body;
    turn.finished = reply.kind != CFetcher::CReply::Lost;
    if (follows) turn.finished = m_fetcher.ReadAhead(article, KnownName(article), body);
    if (!Judge(visit, article, turn)) return false;
    if (follows && (!turn.finished || !turn.chosen)) m_fetcher.ClearArrival();
    if (!turn.finished) {
        // Interrupted: this article is not done.
    } else if (!turn.chosen) {
        turn.finished = (follows && body.complete) || m_fetcher.SkipReply(reply.status);
    } else if (follows) {
        turn.finished = turn.savedBehind = SaveChosen(visit, article, std::move(body));
    } else {
        turn.finished = ReceiveChosen(visit, article, reply, turn.savedBehind);
    }
    // Lost with requests still unanswered: asked for again alone.
    if (!turn.finished && m_fetcher.HasAsked() && LostByServer()) return Refetch(visit, article, i, turn);
    return true;
}

// The server lost track of the requests sent ahead, or went away with some
// unanswered: on a new connection this article is asked for again alone,
// and the rest of the pass asks for one article at a time.
bool CProcessGroups::Refetch(CGroupVisit& visit, const CArticle& article, std::size_t i, CTurn& turn)
{
    if (!turn.judged && !Judge(visit, article, turn)) return false;
    turn.finished = m_fetcher.FallBack(i + 1, visit.group);
    if (turn.finished && turn.chosen)
        turn.finished = ReceiveChosen(visit, article, m_fetcher.AskAlone(article), turn.savedBehind);
    return true;
}

// An article's verdict in its turn, once the picture saved behind it is
// shown and in the history; false when that save failed: the pass ends
// before this article is judged.
bool CProcessGroups::Judge(CGroupVisit& visit, const CArticle& article, CTurn& turn)
{
    turn.judged = true;
    if (!AwaitSave(visit)) {
        Display().SetArticlesScanned(--m_nScanned);
        EndTurn(visit);
        return false;
    }
    const CSelection::CVerdict verdict = JudgeArticle(article);
    NoteVerdict(verdict);
    turn.chosen = verdict.chosen;
    return true;
}

// STAT for every number, HEAD for every article that is there: the way to
// judge on a server without overview data, one article at a time.
bool CProcessGroups::WalkGroup(CGroupVisit& visit)
{
    while (!visit.done)
        if (!WalkTurn(visit)) return false;
    return true;
}

bool CProcessGroups::WalkTurn(CGroupVisit& visit)
{
    if (!BeginTurn(visit, visit.current)) return false;
    CArticle article;
    CSelection::CVerdict verdict;
    const CGroupScanner::Look look = m_scanner.LookAt(visit, article, verdict);
    NoteVerdict(verdict);
    // A number whose reply or header the connection's end cut off was not
    // looked at: it is not stored as done.
    bool done = look != CGroupScanner::Look::Ended;
    if (look == CGroupScanner::Look::Judged && verdict.chosen) done = FetchChosen(visit, article);
    // A login refused on the way: this article was not looked at.
    if (Connection().Failed()) return false;
    if (done) visit.Judged();
    EndTurn(visit);
    return done;
}

bool CProcessGroups::FetchChosen(CGroupVisit& visit, const CArticle& article)
{
    bool savedBehind = false;
    if (!ReceiveChosen(visit, article, m_fetcher.AskCurrent(), savedBehind)) return false;
    return !savedBehind || AwaitSave(visit);
}

CSelection::CVerdict CProcessGroups::JudgeArticle(const CArticle& article) const
{
    CSelection::CVerdict verdict = m_selection.Judge(article);
    if (verdict.chosen && m_seenIds.SeenElsewhere(article.messageId, article.group, article.bytes)) {
        // Not fetched, and the bookmark moves over it: it is held already.
        verdict.chosen = false;
        verdict.inHistory = true;
        verdict.match = CHistoryMatcher::Match();
        verdict.match.entry = article.messageId;
        verdict.upperSubject = MakeUpper(article.subject);
    }
    return verdict;
}

// Only a verdict given in an article's turn counts a history skip, and logs it.
void CProcessGroups::NoteVerdict(const CSelection::CVerdict& verdict)
{
    if (!verdict.inHistory) return;
    Display().SetHistorySkipped(++m_nSkipped);
    if (m_settings.logHistAct) LogHistoryActivity(CHistoryMatcher::LogText(verdict.match), verdict.upperSubject);
}

bool CProcessGroups::BeginTurn(const CGroupVisit& visit, std::int64_t number, bool pooled)
{
    // A pool's connections end the range themselves when none is left.
    if (StopRequested() || (!pooled && !IsConnected())) return false;
    CProgressDisplay display = Display();
    display.SetArticlesScanned(++m_nScanned);
    if (SavesHistoryAt(m_nScanned)) SaveHistoryList(/*onTheWay=*/true);
    display.SetProgress(1, visit.Position(number), visit.announced, false);
    return true;
}

void CProcessGroups::EndTurn(CGroupVisit& visit)
{
    if (m_bCatchUp) visit.toStore = visit.last;
    CProgressDisplay display = Display();
    display.SetFromText("");
    display.SetSubjectText("");
    DrainMessageQueue();
}

// ---- A chosen article's reply, and what saving it came to ----

bool CProcessGroups::ReceiveChosen(CGroupVisit& visit, const CArticle& article, const CFetcher::CReply& reply,
                                   bool& savedBehind)
{
    if (reply.kind == CFetcher::CReply::Article) {
        CArticleBody body;
        const CTime started = CTime::GetCurrentTime();
        if (m_fetcher.ReadAhead(article, KnownName(article), body))
            return savedBehind = SaveChosen(visit, article, std::move(body));
        m_nBinarySeconds += CTime::GetCurrentTime() - started;
        ShowTransfer();
        m_fetcher.ClearArrival();
        return false;
    }
    // A refusal counts as done, and as saved; a reply that never came does
    // not: the article is fetched again in the next run.
    Display().SetFromText(article.from);
    Display().SetProgress(2, 0, 0, true);
    if (reply.kind != CFetcher::CReply::Refused) return false;
    CountSaved();
    return true;
}

// Hands a chosen article's reply to the saver; the bookmark moves over the
// article once what the save came to is applied. False when it was
// interrupted, or a write failed on the way (the visit ends).
bool CProcessGroups::SaveChosen(CGroupVisit& visit, const CArticle& article, CArticleBody body)
{
    const CTime started = body.started;
    visit.bookmarkBeforeSave = visit.toStore;
    m_saved.Saving(article);
    bool handed = true;
    if (body.complete) {
        m_saver.Save(article, std::move(body));
    } else {
        handed = Stream(visit, article, std::move(body));
    }
    m_fetcher.ClearArrival();
    m_nBinarySeconds += CTime::GetCurrentTime() - started;
    if (!handed) ShowTransfer();
    return handed;
}

// A reply too big to read ahead whole: each piece is read while the saver
// decodes the one before.
bool CProcessGroups::Stream(CGroupVisit& visit, const CArticle& article, CArticleBody first)
{
    m_saver.Begin(article, std::move(first));
    for (;;) {
        CArticleBody piece;
        const bool read = m_fetcher.ReadOn(piece);
        const bool last = piece.complete;
        if (!read) m_saver.Abandon();
        if (!read || !m_saver.Continue(std::move(piece))) {
            // A write the disk refused on the way is shown before the
            // visit ends, whatever came after it.
            AwaitSave(visit);
            return false;
        }
        if (last) return true;
    }
}

bool CProcessGroups::AwaitSave(CGroupVisit& visit)
{
    if (!m_saver.Pending()) return true;
    const CSaveResult result = m_saver.Result();
    m_saved.Took(result);
    const bool done = Apply(result);
    ShowTransfer();
    if (done) {
        if (visit.toStore < result.number) visit.toStore = result.number;
    } else {
        // The article comes again next time; a catch-up still marks the rest.
        visit.toStore = m_bCatchUp ? visit.last : visit.bookmarkBeforeSave;
    }
    return done;
}

bool CProcessGroups::Apply(const CSaveResult& result)
{
    const CString status = CSaver::StatusText(result);
    const bool writeFailed = result.verdict == CSaveResult::Verdict::WriteFailed;
    // A failed write is shown as the pass ends, which it does.
    if (writeFailed) {
        if (m_strFailure.empty()) m_strFailure = status;
    } else if (!status.empty()) {
        Display().SetStatusText(status);
    }
    Record(result.recorded, result.identical);
    // The window shows each picture as soon as it is on disk; one that was
    // there already is recorded, not shown again.
    if (result.IsPicture() && !result.identical) m_pMainDlg->PostText(WM_PICTURE_SAVED, result.path);
    if (writeFailed) return false;
    using V = CSaveResult::Verdict;
    // Its picture is held, or waits in the parts store: a crosspost of it
    // in another group is not fetched again.
    if (result.IsPicture() || result.verdict == V::PartStored || result.verdict == V::AlreadySaved)
        m_seenIds.Add(result.messageId, result.group, result.bytes, std::time(nullptr));
    if (result.verdict == V::AlreadySaved) {
        NoteHeld(result);
        return true;
    }
    // Counted once its picture is saved (or there was none to save).
    if (!result.lost) CountSaved();
    return true;
}

void CProcessGroups::NoteHeld(const CSaveResult& result)
{
    Display().SetHistorySkipped(++m_nSkipped);
    if (m_settings.logHistAct) LogHistoryActivity(result.held, MakeUpper(result.subject));
}

// A picture saved goes into the history; one that was there already only
// when the history has lost its name (a pass killed before saving it), or
// every look at the same article would add it again.
void CProcessGroups::Record(const CString& name, bool identical)
{
    if (Recordable(name) && !(identical && m_HistList.Contains(name))) m_HistList.AddTail(name);
}

void CProcessGroups::ShowTransfer() const
{
    CProgressDisplay display = Display();
    const std::int64_t bytes = BytesReceived();
    display.SetBytesTransferred(bytes);
    display.SetByteRate(0, m_timeStart, CTime::GetCurrentTime(), bytes);
    display.SetByteRate(1, m_nBinarySeconds, bytes);
}

// The whole pass's average rates, to the millisecond: a pass shorter than
// a second moved its bytes at a rate all the same.
std::int64_t CProcessGroups::BytesReceived() const
{
    return m_fetcher.BytesReceived() + m_nPoolBytes + (m_pool ? m_pool->BytesReceived() : 0);
}

void CProcessGroups::DropPool()
{
    if (m_pool) m_nPoolBytes += m_pool->BytesReceived();
    m_pool.reset();
}

void CProcessGroups::ShowPassRates() const
{
    const std::int64_t bytes = BytesReceived();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - m_passStarted)
                                .count();
    if (bytes == 0 || ms <= 0) return;
    CProgressDisplay display = Display();
    const std::int64_t rate = static_cast<std::int64_t>(static_cast<__int128>(bytes) * 1000 / ms);
    display.SetByteRate(0, 1, rate);
    // Receiving binaries took at most the whole pass.
    if (m_nBinarySeconds * 1000 < ms) display.SetByteRate(1, 1, rate);
}

// ---- Entry points for a step on its own ----

int CProcessGroups::FetchHeader()
{
    CArticle article;
    CSelection::CVerdict verdict;
    const bool judged = m_scanner.ReadHeader(article, verdict) == CGroupScanner::Look::Judged;
    NoteVerdict(verdict);
    return judged && verdict.chosen ? 1 : 0;
}

// ---- The files of the pass ----

void CProcessGroups::RemoveStaleTemporaries(const CString& downloadDirectory)
{
    RemoveStaleFiles("", [](const CString& name) {
        CString target;
        return AtomicTempTarget(name, target) && OurRewriteTarget(target);
    });
    const CString profile = GetProfilePath();
    const std::size_t slash = profile.rfind('/');
    if (slash != CString::npos) {
        const CString profileName = profile.substr(slash + 1);
        RemoveStaleFiles(profile.substr(0, slash + 1), [&](const CString& name) {
            CString target;
            return AtomicTempTarget(name, target) && target == profileName;
        });
    }
    if (!downloadDirectory.empty()) COutputFile::RemoveStale(downloadDirectory);
}

std::int64_t CProcessGroups::ReadActiveGroups(const CString& name)
{
    std::int64_t lines = groups::CountLines(name);
    if (lines < 0) {
        Display().SetStatusText("Unable to open " + name);
        return 0;
    }
    if (lines == 0) Display().SetStatusText("No groups found in " + name);
    return lines;
}

void CProcessGroups::LoadHistoryFile(const CString& name)
{
    if (!history::Load(name, m_HistList)) Display().SetStatusText("Unable to open " + name);
}

bool CProcessGroups::SaveHistoryList(bool onTheWay)
{
    // The Message-IDs are saved at the end and at most every half minute on
    // the way: one lost to a kill costs a crosspost fetched again, and the
    // content index keeps its picture from being saved twice, while a
    // rewrite with every tenth article would double what the history costs.
    const std::time_t now = std::time(nullptr);
    if (!onTheWay || now - m_lastIdsSave >= kIdsSaveSeconds) {
        m_lastIdsSave = now;
        if (!m_seenIds.Save()) Display().SetStatusText(CString("Unable to write ") + history::kSeenIdsFile);
    }
    if (history::Save(history::kHistoryFile, m_HistList)) return true;
    Display().SetStatusText("Unable to open HistList");
    return false;
}

void CProcessGroups::LogHistoryActivity(const CString& matched, const CString& subject)
{
    history::AppendLog(matched, subject);
}

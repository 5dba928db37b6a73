#include "job/ProcessGroups.h"

#include <cassert>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "groups/GroupFiles.h"
#include "history/HistoryFiles.h"
#include "net/Reply.h"
#include "net/Socket.h"

CProcessGroups::CProcessGroups() = default;

CProcessGroups::~CProcessGroups()
{
    Join();
    while (m_nStopping.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    DiscardConnection();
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
    m_pMainDlg = pMainDlg;
    DiscardConnection();
    m_pSocket = pSocket;
    ForgetServer();
    m_settings = std::move(settings);
    m_session = nntp::CSession();
    m_session.Attach(m_pSocket, m_settings.server);
}

BOOL CProcessGroups::InitInstance()
{
    // m_bStop keeps a request made since the job was created: a window
    // closed right after Go must not wait for a whole pass.
    m_pMainDlg = m_pMainWnd;
    m_settings = CJobSettings::Read();
    m_bCatchUp = 0;

    CProgressDisplay display = Display();
    display.SetHistorySkipped(0);
    display.SetByteRate(0, 0, 0);
    display.SetByteRate(1, 0, 0);
    display.SetArticlesSaved(0);
    display.SetArticlesScanned(0);
    display.SetBytesTransferred(0);
    display.SetProgress(0, 0, 0, true);
    display.SetProgress(1, 0, 0, true);
    display.SetProgress(2, 0, 0, true);

    RunGroupPass();
    return TRUE;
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
    DiscardConnection();
    m_passLock.Unlock();  // before the end is posted: the next Go may follow at once
    ExitInstance();
}

void CProcessGroups::ForgetServer()
{
    m_nOverview = OverviewUnknown;
    m_bOverviewFormatRead = false;
    m_bOneAtATime = false;
    m_nOverviewSubject = 1;
    m_nOverviewFrom = 2;
    m_nOverviewBytes = 6;
    m_nOverviewLines = 7;
}

JobOutcome CProcessGroups::ShowConnectionEnd()
{
    CProgressDisplay display = Display();
    const CString& host = m_settings.server.host;
    switch (m_pSocket ? m_pSocket->EndedBy() : CNntpSocket::Closed) {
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

void CProcessGroups::NoteWriteFailure(const CString& path, const CString& reason)
{
    if (m_strFailure.empty()) m_strFailure = "Unable to write " + path + ": " + reason;
    m_bStop = 1;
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

bool CProcessGroups::IsConnected() const { return m_pSocket && m_pSocket->IsConnected(); }

void CProcessGroups::DiscardConnection()
{
    delete m_pSocket;
    m_pSocket = nullptr;
}

void CProcessGroups::AbandonConnection()
{
    m_bStop = 1;
    DiscardConnection();
    m_session = nntp::CSession();  // it worked on the connection just deleted
}

void CProcessGroups::NewConnection()
{
    DiscardConnection();
    m_pSocket = new CNntpSocket;
    m_pSocket->LimitWaits(&m_wakeup, m_settings.timeoutSeconds);
    m_session = nntp::CSession();
    m_session.Attach(m_pSocket, m_settings.server);
}

bool CProcessGroups::Reconnect(const CString& group)
{
    NewConnection();
    Display().SetStatusText("Connecting to " + m_settings.server.host + " again: one article at a time");
    if (!m_session.Open()) return false;
    if (nntp::ReplyCode(Command("GROUP " + group + "\r\n")) == nntp::kGroupSelected) return true;
    if (!m_session.Failed()) AbandonConnection();
    return false;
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

bool CProcessGroups::SaveHistoryList()
{
    if (history::Save(history::kHistoryFile, m_HistList)) return true;
    Display().SetStatusText("Unable to open HistList");
    return false;
}

void CProcessGroups::LogHistoryActivity(const CString& matched, const CString& subject)
{
    history::AppendLog(matched, subject);
}

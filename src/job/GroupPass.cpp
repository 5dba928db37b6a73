// The body of a download job: checks what the pass needs, connects, loads
// the history, hands each active group to ScanGroup, saves the history and
// ends through ExitInstance, whichever way it ends.
#include <sys/stat.h>
#include <unistd.h>

#include "groups/GroupFiles.h"
#include "history/HistoryFiles.h"
#include "job/ProcessGroups.h"
#include "net/Socket.h"
#include "platform/TextFile.h"

namespace {

// The directory must exist and be enterable. The check leaves the current
// directory alone: the program's files are relative to it, and other threads
// share it.
bool DirectoryUsable(const CString& dir)
{
    struct stat st;
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.c_str(), X_OK) == 0;
}

}  // namespace

void CProcessGroups::RunGroupPass()
{
    CProgressDisplay display = Display();
    const CString& host = m_settings.server.host;

    const CString groupFile = groups::ActiveFileName(host);
    std::int64_t groupCount = ReadActiveGroups(groupFile);
    if (groupCount == 0) return EndPass(JobOutcome::NoGroups);

    const CString& dir = m_settings.downloadDirectory;
    if (!DirectoryUsable(dir)) {
        m_pMainDlg->MessageBox("Unable to open download directory:\n\n" + dir);
        return EndPass(JobOutcome::NoDirectory);
    }

    m_nBytes = m_nScanned = m_nSaved = m_nBinarySeconds = 0;
    m_pSocket = new CNntpSocket;
    m_session = nntp::CSession();
    m_session.Attach(m_pSocket, m_settings.server);
    m_strGroupRefusal.clear();
    display.SetStatusText("Connecting to " + host);
    if (!m_session.Open()) {
        display.SetStatusText(m_session.FailureText());
        return EndPass(OutcomeOf(m_session.GetFailure()));
    }
    display.SetStatusText("Connected to " + host);

    CTextFileReader groupList;
    if (!groupList.Open(groupFile)) {
        display.SetStatusText("Unable to open GroupList");
        return EndPass(JobOutcome::NoGroupList);
    }
    m_timeStart = CTime::GetCurrentTime();
    m_nSkipped = 0;
    LoadHistoryFile(history::kHistoryFile);
    DropOldSets();

    // The last status shown tells how the walk ended.
    JobOutcome outcome = JobOutcome::Stopped;
    std::int64_t groupIndex = 0;
    CString group;
    while (groupList.ReadLine(group)) {
        if (!IsConnected()) m_bStop = 1;
        if (m_bStop) break;
        display.SetProgress(0, ++groupIndex, groupCount, false);
        ScanGroup(group);
        display.SetProgress(0, 0, 0, true);
        display.SetProgress(1, 0, 0, true);
        display.SetSubjectText("");
        if (m_session.Failed()) {
            display.SetStatusText(m_session.FailureText());
            outcome = OutcomeOf(m_session.GetFailure());
            break;
        }
        if (!m_strGroupRefusal.empty()) {
            display.SetStatusText(m_strGroupRefusal);
            outcome = JobOutcome::GroupRefused;
            break;
        }
        if (IsConnected()) {
            display.SetStatusText("Operation complete");
            outcome = JobOutcome::Complete;
        } else {
            display.SetStatusText("Error--connection to " + host + " lost");
            outcome = JobOutcome::ConnectionLost;
        }
    }
    groupList.Close();
    DiscardConnection();
    if (!SaveHistoryList()) outcome = JobOutcome::HistoryNotSaved;
    EndPass(outcome);
}

// The body of a download job: checks what the pass needs, connects, loads
// the history, hands each active group to ScanGroup, saves the history and
// ends through ExitInstance, whichever way it ends.
#include <sys/stat.h>
#include <unistd.h>

#include "decode/OutputFile.h"
#include "groups/GroupFiles.h"
#include "history/HistoryFiles.h"
#include "job/ProcessGroups.h"
#include "net/Socket.h"
#include "platform/FileLock.h"
#include "platform/Profile.h"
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

// The files this program rewrites through a temporary file in the current
// directory: their temporaries, and no one else's, are ours to clean up.
bool OurRewriteTarget(const CString& name)
{
    const CString history = history::kHistoryFile;
    return name == history || name == "~" + history || name.rfind("Groups.", 0) == 0 ||
           name.rfind("AllGroups.", 0) == 0;
}

}  // namespace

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

void CProcessGroups::RunGroupPass()
{
    CProgressDisplay display = Display();
    const CString& host = m_settings.server.host;

    // Two passes over one directory would fetch everything twice and the
    // last to save the history would win: the second touches nothing. A
    // directory where no lock file can be made (read-only) holds no history
    // that a pass could save either; the pass goes on as it would have.
    if (m_passLock.TryLock(kPassLockFile) == CFileLock::Busy) {
        display.SetStatusText("Another pass is running in this directory");
        return EndPass(JobOutcome::AnotherPass);
    }
    RemoveStaleTemporaries(m_settings.downloadDirectory);

    const CString groupFile = groups::ActiveFileName(host);
    std::int64_t groupCount = ReadActiveGroups(groupFile);
    if (groupCount == 0) return EndPass(JobOutcome::NoGroups);

    const CString& dir = m_settings.downloadDirectory;
    if (!DirectoryUsable(dir)) {
        m_pMainDlg->MessageBox("Unable to open download directory:\n\n" + dir);
        return EndPass(JobOutcome::NoDirectory);
    }

    m_nBytes = m_nScanned = m_nSaved = m_nBinarySeconds = 0;
    NewConnection();
    ForgetServer();
    m_strGroupRefusal.clear();
    display.SetStatusText("Connecting to " + host);
    if (!m_session.Open()) {
        // A wait that a stop or the time-out ended is no failure to reach
        // the server: it says what any other such wait says.
        const CNntpSocket::Ending ending = m_pSocket->EndedBy();
        if (ending == CNntpSocket::TimedOut || ending == CNntpSocket::Stopped) return EndPass(ShowConnectionEnd());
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
        if (!m_strFailure.empty()) {
            display.SetStatusText(m_strFailure);
            outcome = JobOutcome::WriteFailed;
            break;
        }
        // A wait that ended (a time-out, a stop, a line past the bound)
        // says so before anything the session makes of it.
        if (m_session.Failed() && m_pSocket->EndedBy() != CNntpSocket::TimedOut &&
            m_pSocket->EndedBy() != CNntpSocket::Stopped && m_pSocket->EndedBy() != CNntpSocket::LineTooLong) {
            display.SetStatusText(m_session.FailureText());
            outcome = OutcomeOf(m_session.GetFailure());
            break;
        }
        if (!m_strGroupRefusal.empty()) {
            display.SetStatusText(m_strGroupRefusal);
            outcome = JobOutcome::GroupRefused;
            break;
        }
        outcome = ShowConnectionEnd();
    }
    // A stop before the first group, or one that came while the last group
    // was being finished, still says it was a stop; a connection the server
    // ended before the first group is no stop of the user's.
    if (m_bStop && outcome == JobOutcome::Complete) outcome = JobOutcome::Stopped;
    if (groupIndex == 0 && !m_wakeup.IsSignalled()) outcome = JobOutcome::ConnectionLost;
    groupList.Close();
    DiscardConnection();
    if (!SaveHistoryList()) outcome = JobOutcome::HistoryNotSaved;
    EndPass(outcome);
}

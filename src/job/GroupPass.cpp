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
#include "settings/Settings.h"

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
    const CString host = settings::Host();
    m_strHost = host;

    const CString groupFile = groups::ActiveFileName(m_strHost);
    std::int64_t groupCount = ReadActiveGroups(groupFile);
    if (groupCount == 0) {
        ExitInstance();
        return;
    }

    const CString dir = settings::DownloadDirectory();
    if (!DirectoryUsable(dir)) {
        m_pMainDlg->MessageBox("Unable to open download directory:\n\n" + dir);
        ExitInstance();
        return;
    }

    m_nBytes = m_nScanned = m_nSaved = m_nBinarySeconds = 0;
    m_pSocket = new CNntpSocket;
    display.SetStatusText("Connecting to " + host);
    if (!m_pSocket->ConnectToHost(host, settings::Port())) {
        display.SetStatusText("Can't connect to server");
        DiscardConnection();
        ExitInstance();
        return;
    }
    display.SetStatusText("Connected to " + host);

    CTextFileReader groupList;
    if (!groupList.Open(groupFile)) {
        display.SetStatusText("Unable to open GroupList");
        DiscardConnection();
        ExitInstance();
        return;
    }
    m_timeStart = CTime::GetCurrentTime();
    m_nSkipped = 0;
    LoadHistoryFile(history::kHistoryFile);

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
        if (IsConnected()) {
            display.SetStatusText("Operation complete");
        } else {
            display.SetStatusText("Error--connection to " + host + " lost");
        }
    }
    groupList.Close();
    DiscardConnection();
    SaveHistoryList();
    ExitInstance();
}

#include "groups/Refresh.h"

#include <cstdio>

#include "net/Reply.h"
#include "net/Session.h"
#include "net/Socket.h"
#include "platform/WorkerThread.h"

CRefreshStatus g_strRefreshStatus;
CStringList g_listGroupIncl;
CStringList g_listActiveGroups;
CEvent g_evtStopRefresh;
CWaitingNames g_refreshNames;

bool CWaitingNames::Add(const CString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.AddTail(name);
    if (m_bAnnounced) return false;
    m_bAnnounced = true;
    return true;
}

CStringList CWaitingNames::TakeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CStringList names;
    std::swap(names, m_names);
    m_bAnnounced = false;
    return names;
}

namespace {

void ShowStatus(IWindowCalls* pDialog, const CString& text)
{
    g_strRefreshStatus.Set(text);
    pDialog->PostMessage(WM_GROUPS_STATUS, 0, 0);
}

bool Offered(const CString& name)
{
    bool wanted = false;
    for (const CString& word : g_listGroupIncl) {
        if (name.find(word) != CString::npos) {
            wanted = true;
            break;
        }
    }
    return wanted && !g_listActiveGroups.Contains(name);
}

// Queues one name; the dialog is told only when it has nothing waiting
// already, and then takes everything gathered by the time it looks.
void HandOver(IWindowCalls* pDialog, const CString& name)
{
    if (g_refreshNames.Add(name)) pDialog->PostMessage(WM_GROUPS_LIST, LIST_APPEND_WAITING, 0);
}

CWorkerThread g_refreshThread;

}  // namespace

unsigned RefreshGroupsProc(IWindowCalls* pDialog)
{
    g_evtStopRefresh.ResetEvent();  // a Stop pressed after the last refresh had ended
    g_refreshNames.TakeAll();       // left by a dialog that went away under its refresh
    const nntp::CServer server = nntp::CServer::Read();
    const CString& host = server.host;

    CNntpSocket* pSocket = new CNntpSocket;
    nntp::CSession session;
    session.Attach(pSocket, server);
    ShowStatus(pDialog, "  Connecting to " + host);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_CLEAR, 0);
    if (!session.Open()) {
        ShowStatus(pDialog, "  " + session.FailureText());
        delete pSocket;
        pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
        return 0;
    }
    ShowStatus(pDialog, "  Connected to " + host);

    const CString reply = session.Command("LIST\r\n");
    long long scanned = 0, added = 0;
    bool refused = nntp::ReplyCode(reply) != nntp::kListFollows;
    if (refused) {
        // No list and no terminating line will follow: do not wait for them.
        ShowStatus(pDialog, session.Failed() ? "  " + session.FailureText()
                                             : "  Server refused the group list: " + nntp::CSession::ReplyText(reply));
    } else {
        char text[128];
        CString line;
        while (pSocket->ReadTextLine(line) == CNntpSocket::TextMore) {
            if (g_evtStopRefresh.TryLock()) break;
            std::size_t space = line.find(' ');
            CString name = space == CString::npos ? CString() : line.substr(0, space);
            if (Offered(name)) {
                HandOver(pDialog, name);
                ++added;
            }
            if (++scanned % 100 == 0) {
                std::snprintf(text, sizeof text, "  %5lld groups scanned -- %5lld added", scanned, added);
                ShowStatus(pDialog, text);
            }
            DrainMessageQueue();
        }
    }

    pDialog->PostMessage(WM_GROUPS_LIST, LIST_APPEND, 0);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_SELECT_FIRST, 0);
    if (!refused) {
        char text[128];
        std::snprintf(text, sizeof text, "  Operation complete -- %lld groups scanned; %lld groups added",
                      scanned, added);
        ShowStatus(pDialog, text);
    }
    delete pSocket;
    pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
    return 0;
}

void BeginRefresh(IWindowCalls* pDialog)
{
    g_refreshThread.Start([pDialog] { RefreshGroupsProc(pDialog); });
}

void WaitForRefreshThread() { g_refreshThread.Join(); }

void HandleGroupsList(IGroupsList& list, WPARAM code, LPARAM lParam)
{
    switch (code) {
    case LIST_SELECT_FIRST: list.SelectFirst(); break;
    case LIST_CLEAR: list.Clear(); break;
    case LIST_APPEND: list.Append(lParam ? CString(reinterpret_cast<const char*>(lParam)) : CString()); break;
    case LIST_APPEND_WAITING: list.AppendAll(g_refreshNames.TakeAll()); break;
    default: break;
    }
}

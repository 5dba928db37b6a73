#include "groups/Refresh.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "net/Reply.h"
#include "net/Session.h"
#include "net/Socket.h"
#include "platform/Wakeup.h"
#include "platform/WorkerThread.h"

CRefreshStatus g_strRefreshStatus;
CStringList g_listGroupIncl;
CStringList g_listActiveGroups;
CEvent g_evtEntryTaken;
CEvent g_evtStopRefresh;

namespace {

// Ends the worker's waits for the server; signalled with g_evtStopRefresh.
CWakeup g_refreshWakeup;

// Why the connection ended, when that is something to say.
bool ShowEnding(IWindowCalls* pDialog, const CNntpSocket& socket, const CString& host)
{
    if (socket.EndedBy() == CNntpSocket::TimedOut) {
        g_strRefreshStatus.Set("  Error--no answer from " + host + " for " + std::to_string(settings::Timeout()) +
                               " seconds");
    } else if (socket.EndedBy() == CNntpSocket::LineTooLong) {
        g_strRefreshStatus.Set("  Error--" + host + " sent a line longer than 1 MB");
    } else {
        return false;
    }
    pDialog->PostMessage(WM_GROUPS_STATUS, 0, 0);
    return true;
}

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

// Hands one name to the dialog and waits until it has been copied. A signal
// left over from an earlier hand-over is cleared first, so it cannot
// release this wait before the dialog has taken this name.
void HandOver(IWindowCalls* pDialog, const CString& name)
{
    g_evtEntryTaken.ResetEvent();
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_APPEND, reinterpret_cast<LPARAM>(name.c_str()));
    g_evtEntryTaken.Lock();
}

CWorkerThread g_refreshThread;

}  // namespace

unsigned RefreshGroupsProc(IWindowCalls* pDialog)
{
    g_evtStopRefresh.ResetEvent();  // a Stop pressed after the last refresh had ended
    const nntp::CServer server = nntp::CServer::Read();
    const CString& host = server.host;

    CNntpSocket* pSocket = new CNntpSocket;
    pSocket->LimitWaits(&g_refreshWakeup, settings::Timeout());
    nntp::CSession session;
    session.Attach(pSocket, server);
    ShowStatus(pDialog, "  Connecting to " + host);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_CLEAR, 0);
    if (!session.Open()) {
        if (!ShowEnding(pDialog, *pSocket, host)) ShowStatus(pDialog, "  " + session.FailureText());
        delete pSocket;
        pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
        return 0;
    }
    ShowStatus(pDialog, "  Connected to " + host);

    const CString reply = session.Command("LIST\r\n");
    long long scanned = 0, added = 0;
    bool complete = false;
    bool refused = nntp::ReplyCode(reply) != nntp::kListFollows;
    if (refused) {
        // No list and no terminating line will follow: do not wait for them.
        ShowStatus(pDialog, session.Failed() ? "  " + session.FailureText()
                                             : "  Server refused the group list: " + nntp::CSession::ReplyText(reply));
    } else {
        char text[128];
        CString line;
        CNntpSocket::TextLine got;
        while ((got = pSocket->ReadTextLine(line)) == CNntpSocket::TextMore) {
            if (g_evtStopRefresh.TryLock()) break;
            std::size_t space = line.find(' ');
            CString name = space == CString::npos ? CString() : line.substr(0, space);
            if (!name.empty() && Offered(name)) {  // a line without a name offers nothing
                HandOver(pDialog, name);
                ++added;
            }
            if (++scanned % 100 == 0) {
                std::snprintf(text, sizeof text, "  %5lld groups scanned -- %5lld added", scanned, added);
                ShowStatus(pDialog, text);
            }
            DrainMessageQueue();
        }
        complete = got == CNntpSocket::TextEnd;
    }

    if (complete) pDialog->PostMessage(WM_GROUPS_LIST, LIST_COMPLETE, 0);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_SELECT_FIRST, 0);
    if (refused && ShowEnding(pDialog, *pSocket, host)) {
        // No reply at all: the status says why instead of a refusal.
    } else if (!refused && !ShowEnding(pDialog, *pSocket, host)) {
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
    g_evtStopRefresh.ResetEvent();
    g_refreshWakeup.Clear();
    g_refreshThread.Start([pDialog] { RefreshGroupsProc(pDialog); });
}

void StopRefresh()
{
    g_evtStopRefresh.SetEvent();
    g_refreshWakeup.Signal();
}

void WaitForRefreshThread() { g_refreshThread.Join(); }

namespace {

// What the refresh under way has handed over, and what the list showed
// when it began; the dialog's thread alone uses them.
struct CMerge {
    std::unordered_set<std::string> shown;
    CStringList arrived;
} g_merge;

}  // namespace

void HandleGroupsList(IGroupsList& list, WPARAM code, LPARAM lParam)
{
    switch (code) {
    case LIST_SELECT_FIRST: list.SelectFirst(); break;
    case LIST_CLEAR:
        g_merge.shown.clear();
        g_merge.arrived.RemoveAll();
        for (const CString& name : list.Names()) g_merge.shown.insert(name);
        break;
    case LIST_APPEND: {
        CString name = lParam ? CString(reinterpret_cast<const char*>(lParam)) : CString();
        g_evtEntryTaken.SetEvent();
        if (name.empty()) break;
        g_merge.arrived.AddTail(name);
        if (g_merge.shown.insert(name).second) list.Append(name);
        break;
    }
    case LIST_COMPLETE:
        list.Clear();
        for (const CString& name : g_merge.arrived) list.Append(name);
        g_merge.shown.clear();
        g_merge.arrived.RemoveAll();
        break;
    default: break;
    }
}

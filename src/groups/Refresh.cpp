#include "groups/Refresh.h"

#include <cstdio>

#include "net/Reply.h"
#include "net/Socket.h"
#include "platform/WorkerThread.h"
#include "settings/Settings.h"

CRefreshStatus g_strRefreshStatus;
CStringList g_listGroupIncl;
CStringList g_listActiveGroups;
CEvent g_evtEntryTaken;
CEvent g_evtStopRefresh;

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

// Hands one name to the dialog and waits until it has been copied. A signal
// left over from an earlier hand-over (the empty append at the end of a
// refresh is acknowledged too, and nobody waits for that) is cleared first,
// so it cannot release this wait before the dialog has taken this name.
void HandOver(IWindowCalls* pDialog, const CString& name)
{
    g_evtEntryTaken.ResetEvent();
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_APPEND, reinterpret_cast<LPARAM>(name.c_str()));
    g_evtEntryTaken.Lock();
}

CString WithoutLineEnd(CString line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

CWorkerThread g_refreshThread;

}  // namespace

unsigned RefreshGroupsProc(IWindowCalls* pDialog)
{
    g_evtStopRefresh.ResetEvent();  // a Stop pressed after the last refresh had ended
    const CString host = settings::Host();

    CNntpSocket* pSocket = new CNntpSocket;
    ShowStatus(pDialog, "  Connecting to " + host);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_CLEAR, 0);
    if (!pSocket->ConnectToHost(host, settings::Port())) {
        ShowStatus(pDialog, "  Can't connect to server");
        delete pSocket;
        pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
        return 0;
    }
    ShowStatus(pDialog, "  Connected to " + host);

    pSocket->SendLine("LIST\r\n");
    const CString reply = pSocket->ReadLine();
    long long scanned = 0, added = 0;
    bool refused = nntp::ReplyCode(reply) != nntp::kListFollows;
    if (refused) {
        // No list and no terminating line will follow: do not wait for them.
        ShowStatus(pDialog, "  Server refused the group list: " + WithoutLineEnd(reply));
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
    case LIST_APPEND:
        list.Append(lParam ? CString(reinterpret_cast<const char*>(lParam)) : CString());
        g_evtEntryTaken.SetEvent();
        break;
    default: break;
    }
}

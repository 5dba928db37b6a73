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
    g_refreshNames.TakeAll();  // left by a dialog that went away under its refresh
    const nntp::CServer server = nntp::CServer::Read();
    const CString& host = server.host;

    CNntpSocket* pSocket = new CNntpSocket;
    pSocket->LimitWaits(&g_refreshWakeup, settings::Timeout());
    nntp::CSession session;
    session.Attach(pSocket, server);
    ShowStatus(pDialog, "  Connecting to " + host);
    pDialog->PostMessage(WM_GROUPS_LIST, LIST_CLEAR, 0);
    // A stop, whatever wait it ends (connecting, the greeting, the list's
    // status), ends the refresh as a stop in the middle of the list does.
    const bool opened = session.Open();
    if (!opened && pSocket->EndedBy() != CNntpSocket::Stopped) {
        if (!ShowEnding(pDialog, *pSocket, host)) ShowStatus(pDialog, "  " + session.FailureText());
        delete pSocket;
        pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
        return 0;
    }
    if (opened) ShowStatus(pDialog, "  Connected to " + host);

    const CString reply = opened ? session.Command("LIST\r\n") : CString();
    long long scanned = 0, added = 0;
    bool complete = false;
    bool refused = nntp::ReplyCode(reply) != nntp::kListFollows && pSocket->EndedBy() != CNntpSocket::Stopped;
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
    // A wait that ended says why; a refusal has said it already.
    if (!ShowEnding(pDialog, *pSocket, host) && !refused) {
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
    g_evtStopRefresh.ResetEvent();  // a Stop pressed after the last refresh had ended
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
// when it began; the dialog's thread alone uses them. A list that began
// empty has nothing to keep: it shows each name as it arrives, which is
// then also the whole list once the server has sent all of it, so neither
// the names shown nor those arrived are kept for a rebuild (a long
// refresh into an empty list would spend more on them than on the list).
struct CMerge {
    bool beganEmpty = true;
    std::unordered_set<std::string> shown;
    CStringList arrived;
} g_merge;

}  // namespace

void HandleGroupsList(IGroupsList& list, WPARAM code, LPARAM)
{
    switch (code) {
    case LIST_SELECT_FIRST: list.SelectFirst(); break;
    case LIST_CLEAR: {
        g_merge.shown.clear();
        g_merge.arrived.RemoveAll();
        const CStringList names = list.Names();
        g_merge.beganEmpty = names.IsEmpty();
        for (const CString& name : names) g_merge.shown.insert(name);
        break;
    }
    case LIST_APPEND_WAITING: {
        CStringList batch;
        for (CString& name : g_refreshNames.TakeAll()) {
            if (name.empty()) continue;
            if (g_merge.beganEmpty) {
                batch.AddTail(std::move(name));
                continue;
            }
            g_merge.arrived.AddTail(name);
            if (g_merge.shown.insert(name).second) batch.AddTail(std::move(name));
        }
        list.AppendAll(batch);
        break;
    }
    case LIST_COMPLETE:
        if (!g_merge.beganEmpty) {
            // The whole list replaces what was shown, but the user may have
            // moved groups meanwhile: one moved out (to Active Groups) stays
            // out, one moved in (from there, so never offered) stays in.
            const CStringList now = list.Names();
            const std::unordered_set<std::string> current(now.begin(), now.end());
            CStringList rebuilt;
            for (CString& name : g_merge.arrived)
                if (current.count(name)) rebuilt.AddTail(std::move(name));
            for (const CString& name : now)
                if (!g_merge.shown.count(name)) rebuilt.AddTail(name);
            list.Clear();
            list.AppendAll(rebuilt);
        }
        g_merge.shown.clear();
        g_merge.arrived.RemoveAll();
        break;
    default: break;
    }
}

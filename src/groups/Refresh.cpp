/*
 * Reads a news server's LIST reply on a worker thread and feeds the matching group names to a
 * window. RefreshGroupsProc opens the session, sends the command, filters each line through
 * Offered and gives the name to HandOver. Names and status text cross threads in mutex-guarded
 * holders, and the posted messages only say that there is something to fetch. WM_GROUPS_DONE is
 * the last message on both ways out.
 */
#include "groups/Refresh.h"

#include <cstdio>
#include <string>

#include "net/Reply.h"
#include "net/Session.h"
#include "net/Socket.h"

// m_bAnnounced means a message is owed an answer by TakeAll: three names added before the dialog
// looks return true, false, false.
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
    // Reset under the same lock as the swap; a name added in between would otherwise wait with no
    // message to announce it.
    m_bAnnounced = false;
    return names;
}

CGroupListRefresh::CGroupListRefresh(IWindowCalls* pDialog, const nntp::CServer& server, int nTimeout,
                                     const CStringList& groupIncl, const CStringList& activeGroups)
    : m_pDialog(pDialog),
      m_server(server),
      m_nTimeout(nTimeout),
      m_listGroupIncl(groupIncl),
      m_listActiveGroups(activeGroups)
{
}

CGroupListRefresh::~CGroupListRefresh()
{
    // Stop comes first, as Join alone would wait for the rest of the list.
    Stop();
    Join();
}

void CGroupListRefresh::Start()
{
    m_thread.Start([this] { RefreshGroupsProc(); });
}

void CGroupListRefresh::Stop()
{
    // The event ends the loop between lines while data keeps coming; the wakeup ends a wait inside
    // the socket, where the event is not tested.
    m_evtStopRefresh.SetEvent();
    m_stopWakeup.Signal();
}

void CGroupListRefresh::Join() { m_thread.Join(); }

// Why the connection ended, when that is something to say.
bool CGroupListRefresh::ShowEnding(const CNntpSocket& socket)
{
    const CString& host = m_server.host;
    if (socket.EndedBy() == CNntpSocket::TimedOut) {
        ShowStatus("  Error--no answer from " + host + " for " + std::to_string(m_nTimeout) + " seconds");
    } else if (socket.EndedBy() == CNntpSocket::LineTooLong) {
        ShowStatus("  Error--" + host + " sent a line longer than 1 MB");
    } else {
        return false;
    }
    return true;
}

void CGroupListRefresh::ShowStatus(const CString& text)
{
    // Stored before posting, so the handler finds this text or a newer one.
    m_strRefreshStatus.Set(text);
    m_pDialog->PostMessage(WM_GROUPS_STATUS, 0, 0);
}

bool CGroupListRefresh::Offered(const CString& name) const
{
    bool wanted = false;
    for (const CString& word : m_listGroupIncl) {
        if (name.find(word) != CString::npos) {
            wanted = true;
            break;
        }
    }
    return wanted && !m_listActiveGroups.Contains(name);
}

// Queues one name; the dialog is told only when it has nothing waiting
// already, and then takes everything gathered by the time it looks.
void CGroupListRefresh::HandOver(const CString& name)
{
    if (m_refreshNames.Add(name)) m_pDialog->PostMessage(WM_GROUPS_LIST, LIST_APPEND_WAITING, 0);
}

unsigned CGroupListRefresh::RefreshGroupsProc()
{
    const CString& host = m_server.host;
    CNntpSocket* pSocket = new CNntpSocket;
    // Set before Open, so that connecting is covered as well.
    pSocket->LimitWaits(&m_stopWakeup, m_nTimeout);
    nntp::CSession session;
    session.Attach(pSocket, m_server);
    ShowStatus("  Connecting to " + host);
    m_pDialog->PostMessage(WM_GROUPS_LIST, LIST_CLEAR, 0);
    // A stop, whatever wait it ends (connecting, the greeting, the list's
    // status), ends the refresh as a stop in the middle of the list does.
    const bool opened = session.Open();
    if (!opened && pSocket->EndedBy() != CNntpSocket::Stopped) {
        if (!ShowEnding(*pSocket)) ShowStatus("  " + session.FailureText());
        delete pSocket;
        m_pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
        return 0;
    }
    if (opened) ShowStatus("  Connected to " + host);

    const CString reply = opened ? session.Command("LIST\r\n") : CString();
    long long scanned = 0, added = 0;
    bool complete = false;
    // A stop can also leave the reply empty, and must not be shown as a refusal.
    bool refused = nntp::ReplyCode(reply) != nntp::kListFollows && pSocket->EndedBy() != CNntpSocket::Stopped;
    if (refused) {
        // No list and no terminating line will follow: do not wait for them.
        ShowStatus(session.Failed() ? "  " + session.FailureText()
                                    : "  Server refused the group list: " + nntp::CSession::ReplyText(reply));
    } else {
        char text[128];
        CString line;
        CNntpSocket::TextLine got;
        while ((got = pSocket->ReadTextLine(line)) == CNntpSocket::TextMore) {
            // The line just read is dropped, and got stays TextMore, so complete stays false.
            if (m_evtStopRefresh.TryLock()) break;
            // "alt.test 200 100 y" gives "alt.test"; a line with no space, or starting with one,
            // gives no name but still counts as scanned.
            std::size_t space = line.find(' ');
            CString name = space == CString::npos ? CString() : line.substr(0, space);
            if (!name.empty() && Offered(name)) {  // a line without a name offers nothing
                HandOver(name);
                ++added;
            }
            if (++scanned % 100 == 0) {
                std::snprintf(text, sizeof text, "  %5lld groups scanned -- %5lld added", scanned, added);
                ShowStatus(text);
            }
            DrainMessageQueue();
        }
        complete = got == CNntpSocket::TextEnd;
    }

    // Withheld after a stop, timeout or refusal, so that a partial list never replaces All Groups.
    if (complete) m_pDialog->PostMessage(WM_GROUPS_LIST, LIST_COMPLETE, 0);
    m_pDialog->PostMessage(WM_GROUPS_LIST, LIST_SELECT_FIRST, 0);
    // A wait that ended says why; a refusal has said it already.
    if (!ShowEnding(*pSocket) && !refused) {
        char text[128];
        std::snprintf(text, sizeof text, "  Operation complete -- %lld groups scanned; %lld groups added",
                      scanned, added);
        ShowStatus(text);
    }
    delete pSocket;
    m_pDialog->PostMessage(WM_GROUPS_DONE, 0, 0);
    return 0;
}

// Fetching the server's group list for the Group Select dialog. A worker
// thread sends LIST and passes each group whose name holds a GroupIncl word,
// and that is not already active, to the dialog. Names wait in a queue of
// the refresh's; one posted message at a time tells the dialog to take all
// that have gathered, so the dialog appends in batches, one per turn of its
// event loop, and the worker never waits for it. A hand-over per name would
// cost the worker a round trip to the dialog's thread each, and the dialog
// a list update each. It reports through three posted messages.
#pragma once

#include <mutex>

#include "display/WindowCalls.h"
#include "net/Session.h"
#include "platform/Event.h"
#include "platform/String.h"
#include "platform/Wakeup.h"
#include "platform/WorkerThread.h"

// WM_GROUPS_LIST codes (wParam).
constexpr WPARAM LIST_SELECT_FIRST = 1;
constexpr WPARAM LIST_CLEAR = 2;
constexpr WPARAM LIST_APPEND_WAITING = 4;  // every name the refresh holds, in order
// The server's list was read to its end: All Groups becomes what it offered.
constexpr WPARAM LIST_COMPLETE = 5;

// The status text the worker shows; reads and writes are serialized.
class CRefreshStatus {
public:
    void Set(const CString& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = text;
    }
    CString Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    CString m_text;
};

// The names the worker has found and the dialog has not taken yet.
class CWaitingNames {
public:
    // Queues a name; true when the dialog must be told (nothing was waiting
    // for it to take).
    bool Add(const CString& name);
    // Everything queued, in order; the next Add tells the dialog again.
    CStringList TakeAll();

private:
    std::mutex m_mutex;
    CStringList m_names;
    bool m_bAnnounced = false;
};

// One refresh: what it works with is fixed when it is made, so nothing the
// worker reads changes under it. Its owner (the window it reports to) starts
// it once, may stop it from its own thread, and outlives it: destroying it
// stops the worker and waits for it. The worker only posts to the window,
// never waits for it.
class CGroupListRefresh {
public:
    // pDialog receives every message. groupIncl: the GroupIncl words;
    // activeGroups: the groups never offered. nTimeout: seconds a wait for
    // the server may last without a byte.
    CGroupListRefresh(IWindowCalls* pDialog, const nntp::CServer& server, int nTimeout,
                      const CStringList& groupIncl, const CStringList& activeGroups);
    ~CGroupListRefresh();
    CGroupListRefresh(const CGroupListRefresh&) = delete;
    CGroupListRefresh& operator=(const CGroupListRefresh&) = delete;

    // Runs the worker on a thread of its own; once per refresh.
    void Start();
    // Ends the refresh at once, also in a wait for the server; the worker
    // still finishes as after the last line (WM_GROUPS_DONE included).
    void Stop();
    // Waits until the worker has returned (it has posted WM_GROUPS_DONE).
    void Join();
    // True once the worker has returned, or before it was started.
    bool IsFinished() const { return m_thread.IsFinished(); }

    // What WM_GROUPS_STATUS shows.
    CString Status() const { return m_strRefreshStatus.Get(); }
    // What LIST_APPEND_WAITING appends: every name handed over since the last
    // call, in the server's order.
    CStringList TakeNames() { return m_refreshNames.TakeAll(); }

private:
    unsigned RefreshGroupsProc();
    bool Offered(const CString& name) const;
    void HandOver(const CString& name);
    void ShowStatus(const CString& text);
    bool ShowEnding(const CNntpSocket& socket);

    IWindowCalls* const m_pDialog;
    const nntp::CServer m_server;
    const int m_nTimeout;
    const CStringList m_listGroupIncl;
    const CStringList m_listActiveGroups;

    CRefreshStatus m_strRefreshStatus;
    CWaitingNames m_refreshNames;
    // Set by Stop; tested (and consumed) by the worker once per line.
    CEvent m_evtStopRefresh;
    // Ends the worker's waits for the server; signalled with the stop.
    CWakeup m_stopWakeup;
    CWorkerThread m_thread;
};

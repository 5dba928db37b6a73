// Fetching the server's group list for the Group Select dialog. A worker
// thread sends LIST and passes each group whose name holds a GroupIncl word,
// and that is not already active, to the dialog. Names wait in a shared
// queue; one posted message at a time tells the dialog to take all that
// have gathered, so the dialog appends in batches, one per turn of its
// event loop, and the worker never waits for it. A hand-over per name would
// cost the worker a round trip to the dialog's thread each, and the dialog
// a list update each. It reports through three posted messages.
#pragma once

#include <mutex>

#include "display/WindowCalls.h"
#include "platform/Event.h"
#include "platform/String.h"

// WM_GROUPS_LIST codes (wParam).
constexpr WPARAM LIST_SELECT_FIRST = 1;
constexpr WPARAM LIST_CLEAR = 2;
constexpr WPARAM LIST_APPEND_WAITING = 4;  // every name in g_refreshNames, in order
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

extern CRefreshStatus g_strRefreshStatus;
// Written by the dialog when it opens, only read by the worker.
extern CStringList g_listGroupIncl;
extern CStringList g_listActiveGroups;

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
extern CWaitingNames g_refreshNames;
// Set by the dialog's Stop; tested (and consumed) by the worker once per line.
extern CEvent g_evtStopRefresh;
// Stops the running refresh at once, also in a wait for the server: sets
// g_evtStopRefresh and wakes the worker's connection.
void StopRefresh();

// The worker's procedure; pDialog receives every message. Returns 0.
unsigned RefreshGroupsProc(IWindowCalls* pDialog);
// Starts the worker on a thread of its own, forgetting a stop made after
// the last refresh. At most one runs at a time: the dialog keeps Refresh
// disabled until WM_GROUPS_DONE.
void BeginRefresh(IWindowCalls* pDialog);
// Waits until the last worker started has returned (it has posted
// WM_GROUPS_DONE by then, or is about to).
void WaitForRefreshThread();

// The dialog's side of WM_GROUPS_LIST, the same for every list that shows
// All Groups.
class IGroupsList {
public:
    virtual ~IGroupsList() = default;
    virtual void SelectFirst() = 0;
    virtual void Clear() = 0;
    virtual void Append(const CString& name) = 0;  // at the end, never sorted in
    // A batch at the end, in order; a list on screen holds its updates.
    virtual void AppendAll(const CStringList& names)
    {
        for (const CString& name : names) Append(name);
    }
    virtual CStringList Names() const = 0;  // in list order
};
// Carries out one WM_GROUPS_LIST.
//
// A refresh that did not read the whole list never removes a group: at
// LIST_CLEAR the list stays as it is and each name that arrives and is not
// shown yet is appended; only LIST_COMPLETE replaces the list with the
// names that arrived, in the server's order. Empty names are never shown.
void HandleGroupsList(IGroupsList& list, WPARAM code, LPARAM lParam);

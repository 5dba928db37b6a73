// Fetching the server's group list for the Group Select dialog. A worker
// thread sends LIST and hands each group whose name holds a GroupIncl word,
// and that is not already active, to the dialog, one at a time, waiting
// until the dialog has taken it. It reports through three posted messages.
#pragma once

#include <mutex>

#include "display/WindowCalls.h"
#include "platform/Event.h"
#include "platform/String.h"

// WM_GROUPS_LIST codes (wParam).
constexpr WPARAM LIST_SELECT_FIRST = 1;
constexpr WPARAM LIST_CLEAR = 2;
constexpr WPARAM LIST_APPEND = 3;  // lParam: the name's text, or 0 for an empty entry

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
// Set by the dialog once it has copied a handed-over name.
extern CEvent g_evtEntryTaken;
// Set by the dialog's Stop; tested (and consumed) by the worker once per line.
extern CEvent g_evtStopRefresh;

// The worker's procedure; pDialog receives every message. Returns 0.
unsigned RefreshGroupsProc(IWindowCalls* pDialog);
// Starts the worker on a thread of its own. At most one runs at a time: the
// dialog keeps Refresh disabled until WM_GROUPS_DONE.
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
};
// Carries out one WM_GROUPS_LIST; an append is acknowledged once copied.
void HandleGroupsList(IGroupsList& list, WPARAM code, LPARAM lParam);

// A window for the group list refresh without a toolkit: it owns the
// refresh it starts, as the Group Select dialog does, and handles the posted
// messages in order on a thread of its own, as a dialog's window thread
// would. Its list is what the refresh handed over: what an All Groups list
// that began empty shows (how the dialog merges arrivals into a list it
// showed already is the dialog's, and tested with it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "groups/Refresh.h"

class CTestGroupsDialog : public IWindowCalls {
public:
    CTestGroupsDialog();
    ~CTestGroupsDialog() override;

    // IWindowCalls: the worker only posts.
    void SetDlgItemText(int, const CString&) override {}
    CString GetDlgItemText(int) override { return CString(); }
    void SetProgressRange(int, std::uint32_t) override {}
    void SetProgressStep(int, int) override {}
    void SetProgressPos(int, int) override {}
    void MessageBox(const CString&) override {}
    void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;

    // Starts a refresh into this dialog with the server of the profile as it
    // is now; the last one must have ended (WaitDone).
    void Refresh(const CStringList& groupIncl, const CStringList& activeGroups);
    // The dialog's Stop, for the refresh under way or the last one.
    void Stop();
    // Waits for the refresh's WM_GROUPS_DONE, then for its thread; false
    // after 30 s.
    bool WaitDone();
    std::vector<std::string> Entries();  // handed over since LIST_CLEAR, in order
    bool Complete();                     // LIST_COMPLETE: the whole list was read
    int Selected();
    std::string Status();                       // the status line now
    std::vector<std::string> PostedStatuses();  // the refresh's status at each post

private:
    struct Msg {
        unsigned msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    void Loop();
    void Handle(const Msg& m, CGroupListRefresh& refresh);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;       // WM_GROUPS_DONE arrived
    std::condition_variable m_queueCond;  // a message was posted
    std::deque<Msg> m_queue;
    std::atomic<int> m_nQueued{0};
    bool m_bQuit = false;
    bool m_bDone = false;
    bool m_bComplete = false;
    std::vector<std::string> m_entries;
    int m_nSelected = -1;
    std::string m_status = "  Ready...";
    std::vector<std::string> m_posted;
    // Shared with the message loop, which may still hold it while a test
    // moves on to the next refresh.
    std::shared_ptr<CGroupListRefresh> m_pRefresh;
    std::thread m_thread;
};

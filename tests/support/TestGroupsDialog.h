// The Group Select dialog's All Groups list without a toolkit: posted
// messages are handled in order on a thread of its own, as a dialog's
// window thread would, with the same handler logic the real dialog uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "groups/Refresh.h"

class CTestGroupsDialog : public IWindowCalls, public IGroupsList {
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

    // IGroupsList, on the dialog's thread.
    void SelectFirst() override;
    void Clear() override;
    void Append(const CString& name) override;
    CStringList Names() const override;

    // Starts a refresh into this dialog.
    void Refresh();
    // Waits for the refresh's WM_GROUPS_DONE; false after 30 s.
    bool WaitDone();
    std::vector<std::string> Entries();
    int Selected();
    std::string Status();                      // the status line now
    std::vector<std::string> PostedStatuses();  // g_strRefreshStatus at each post
    void SetEntries(std::vector<std::string> entries);

private:
    struct Msg {
        unsigned msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    void Loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;       // WM_GROUPS_DONE arrived
    std::condition_variable m_queueCond;  // a message was posted
    std::deque<Msg> m_queue;
    std::atomic<int> m_nQueued{0};
    bool m_bQuit = false;
    bool m_bDone = false;
    std::vector<std::string> m_entries;
    int m_nSelected = -1;
    std::string m_status = "  Ready...";
    std::vector<std::string> m_posted;
    std::thread m_thread;
};

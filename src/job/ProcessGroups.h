// The download job: one pass over the active newsgroups of the news host, on
// a thread of its own. The object holds everything the pass shares between
// its steps: the filter snapshot, the host, the connection, the current
// article's header values, the history and the counters.
//
// While the job runs, the main window calls only RequestStop and SetCatchUp.
// Every way the pass can end goes through ExitInstance, which posts
// WM_JOB_DONE to the main window exactly once. The object stays valid until
// it is destroyed, and its destructor waits for the thread to finish.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "history/HistoryList.h"
#include "platform/AsyncSocket.h"
#include "platform/String.h"
#include "platform/Time.h"
#include "platform/WindowCalls.h"
#include "ui/ProgressDisplay.h"

class CNntpSocket;

constexpr unsigned WM_JOB_DONE = WM_USER + 201;

class CProcessGroups {
public:
    CProcessGroups();
    virtual ~CProcessGroups();
    CProcessGroups(const CProcessGroups&) = delete;
    CProcessGroups& operator=(const CProcessGroups&) = delete;

    // Creates a job for the main window and starts its thread at once, at the
    // lowest priority a thread can be given.
    static CProcessGroups* BeginThread(IWindowCalls* pMainWnd);
    // Starts the thread of a job made with the constructor.
    void CreateThread(IWindowCalls* pMainWnd);
    // Waits until the thread has finished (also done by the destructor).
    void Join();
    // True once the thread has done its last work (or never started).
    bool IsFinished() const { return m_bFinished || !m_thread.joinable(); }

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    void RequestStop() { m_bStop = 1; }
    void SetCatchUp(int flag) { m_bCatchUp = flag; }

    // The pass and its steps, all on the job thread.
    void RunGroupPass();
    void ScanGroup(const CString& group);
    static void ParseGroupResponse(const CString& reply, std::int64_t& code, std::int64_t& count,
                                   std::int64_t& first, std::int64_t& last);
    int FetchHeader();
    int FetchArticle();
    void LoadHistoryFile(const CString& name);
    void SaveHistoryList();
    void LogHistoryActivity(const CString& matched, const CString& subject);
    std::int64_t ReadActiveGroups(const CString& name);

    // Written by the window's thread at any moment and read by the job at
    // its checks, without a lock.
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_bCatchUp{0};
    int m_bLogHistAct = 0;
    CString m_strSubject;
    CString m_strFrom;
    CString m_strHost;
    CHistoryList m_HistList;
    CStringList m_SubjectIncl;
    CStringList m_SubjectIncl2;
    CStringList m_SubjectExcl;
    CTime m_timeStart;
    IWindowCalls* m_pMainDlg = nullptr;
    CNntpSocket* m_pSocket = nullptr;
    std::int64_t m_nBytes = 0;
    std::int64_t m_nBinarySeconds = 0;
    std::int64_t m_nLines = 0;
    std::int64_t m_nSaved = 0;
    std::int64_t m_nMinLines = 0;
    std::int64_t m_nMaxLines = 0;
    std::int64_t m_nScanned = 0;
    std::int64_t m_nSkipped = 0;

protected:
    CProgressDisplay Display() const { return CProgressDisplay(m_pMainDlg); }
    bool IsConnected() const;
    void DiscardConnection();

private:
    void ThreadMain();
    bool SubjectChosen();
    bool HistoryMatch(const CString& upperSubject);

    IWindowCalls* m_pMainWnd = nullptr;  // the thread's main window
    std::thread m_thread;
    bool m_bExited = false;
    std::atomic<bool> m_bFinished{false};
};

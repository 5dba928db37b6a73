// The main window: Go, Stop, Catch-up, Groups..., Setup..., Close, the
// progress display the job writes to, an elapsed-time clock and a caption
// naming the news host. Idle or running; it never waits for the job: Stop
// only asks, and the window returns to idle on WM_JOB_DONE.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <memory>

#include "job/ProcessGroups.h"
#include "platform/Time.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // " h:mm:ss" of the elapsed-time clock, hours within the day.
    static QString ClockText(std::int64_t seconds);

    CDialogControls& Controls() { return m_controls; }
    IWindowCalls* WindowCalls() { return m_pCalls.get(); }
    CProcessGroups* Job() const { return m_pJob; }
    bool IsIdle() const { return m_bIdle; }
    int CatchUpFlag() const { return m_bCatchUpChecked; }

public slots:
    void OnGo();
    void OnStop();
    void OnCatchUp();
    void OnSetup();
    void OnGroups();
    void OnAbout();
    void OnCloseButton();
    void OnTimer();

protected:
    void reject() override;  // Escape, and the close command through closeEvent
    void closeEvent(QCloseEvent* event) override;

public:
    // Fields, as the window keeps them.
    CProcessGroups* m_pJob = nullptr;
    int m_bCatchUpChecked = 0;
    bool m_bIdle = true;
    bool m_bCloseWhenDone = false;  // the window was closed during a pass
    CTime m_timeJobStart;
    QString m_strCaption;
    QIcon m_hIcon;

private:
    void OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
    void OnJobDone();
    void SetCaption();
    void DestroyJob();
    QPushButton* Button(int id);

    CDialogControls m_controls;
    std::unique_ptr<CQtWindowCalls> m_pCalls;
    QTimer m_timer;
};

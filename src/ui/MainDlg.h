// The main window: Go, Stop, Catch-up, Groups..., Setup..., Close, the
// progress display the job writes to, an elapsed-time clock, a caption
// naming the news host, and below them a strip of the pictures collected.
// Idle or running; it never waits for the job: Stop only asks, and the
// window returns to idle on WM_JOB_DONE. Closed during a pass, it asks the
// pass to stop, says so, and closes once the pass has ended; Escape then
// does nothing, so that a stray key press does not end a long pass.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <memory>

#include "job/ProcessGroups.h"
#include "platform/Time.h"
#include "ui/DesktopNotifier.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class CPictureStripModel;
class QListView;
class QModelIndex;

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
    CPictureStripModel* Strip() const { return m_pStrip; }
    QListView* StripView() const { return m_pStripView; }
    QPushButton* OpenFolderButton() const { return m_pOpenFolder; }
    CDesktopNotifier& Notifier() { return m_notifier; }

    // The status line while a close waits for the pass to end.
    static const char* const kStoppingText;

public slots:
    void OnGo();
    void OnStop();
    void OnCatchUp();
    void OnSetup();
    void OnGroups();
    void OnAbout();
    void OnCloseButton();
    void OnTimer();
    // A file the job has saved: first in the strip, and counted for the
    // notice at the end of the pass (WM_PICTURE_SAVED arrives here).
    void OnPictureSaved(const CString& path);
    void OnOpenFolder();
    void OnOpenPicture(const QModelIndex& index);

protected:
    void reject() override;  // Escape; ignored while a pass runs
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    void CloseWhenDone();
    void BuildStrip();
    void ShowDirectory();
    QString DownloadDirectory() const;
    QPushButton* Button(int id);

    CDialogControls m_controls;
    std::unique_ptr<CQtWindowCalls> m_pCalls;
    QTimer m_timer;
    CPictureStripModel* m_pStrip = nullptr;
    QListView* m_pStripView = nullptr;
    QPushButton* m_pOpenFolder = nullptr;
    QString m_strStripDirectory;  // the download directory the strip shows
    int m_nSavedThisPass = 0;
    CDesktopNotifier m_notifier;
};

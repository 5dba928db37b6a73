// The main window: Go, Stop, Catch-up, Groups..., Setup..., Close, the
// progress display the job writes to, an elapsed-time clock, a caption
// naming the news host, and below them the gallery of the pictures
// collected, which takes whatever room the window has beyond the controls.
// The window can be resized and maximized; its size and place are kept
// for the next start. On a screen too small for the controls (a large
// scale factor) everything scrolls, so every control stays reachable.
// Idle or running; it never waits for the job: Stop only asks, and the
// window returns to idle on WM_JOB_DONE. Closed during a pass, it asks the
// pass to stop, says so, and closes once the pass has ended; Escape then
// does nothing, so that a stray key press does not end a long pass.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <functional>
#include <memory>

#include "history/DirectoryIndexer.h"
#include "job/ProcessGroups.h"
#include "platform/Time.h"
#include "ui/DesktopNotifier.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class CGalleryView;
class CPictureStripModel;
class CPictureViewer;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QScrollArea;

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
    CGalleryView* StripView() const { return m_pStripView; }
    QPushButton* OpenFolderButton() const { return m_pOpenFolder; }
    QPushButton* OpenWithButton() const { return m_pOpenWith; }
    QPushButton* TrashButton() const { return m_pTrash; }
    QPushButton* SimilarButton() const { return m_pSimilar; }
    QComboBox* OrderBox() const { return m_pOrder; }
    QLineEdit* FilterBox() const { return m_pFilter; }
    QLabel* CountLabel() const { return m_pCount; }
    QScrollArea* ScrollArea() const { return m_pScroll; }
    // The template's controls, at their places.
    QWidget* ControlsPanel() const { return m_pPanel; }
    // Null until a picture is first opened.
    CPictureViewer* Viewer() const { return m_pViewer; }

    // The profile key of the window's size and place.
    static const char* const kGeometryKey;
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
    // The viewer of our own, on the picture.
    void OnOpenPicture(const QModelIndex& index);
    // The desktop's viewer, for whoever prefers it.
    void OnOpenWith();
    void OnSimilar();
    // The selected pictures go to the Trash; their names stay in the
    // history, so they are never fetched again.
    void OnDeletePictures();
    void DeletePictures(QList<int> rows);
    // NZB files: Import NZB... (and a .nzb dropped onto the window) fetches
    // their files; Save NZB... writes what the last pass saved.
    void OnImportNzb();
    void ImportNzb(const QStringList& paths);
    void OnSaveNzb();
    void SaveNzb(const QString& path);
    QPushButton* NzbButton() const { return m_pNzb; }

protected:
    void reject() override;  // Escape; ignored while a pass runs
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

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
    void StartJob(const std::function<CProcessGroups*()>& begin);
    void SetCaption();
    void DestroyJob();
    void CloseWhenDone();
    void BuildPanel();
    void BuildGallery();
    void BuildLayout();
    void ShowGalleryMenu(const QPoint& at);
    void UpdateCount();
    void OpenWithDesktop(const QString& path);
    void ShowDirectory();
    // The pictures the directory holds already go into the content index,
    // in the background, when there is none yet; the status line shows how
    // far that is while it takes long enough to be worth a line.
    void StartIndexing();
    void OnIndexTimer();
    QString DownloadDirectory() const;
    QPushButton* Button(int id);

    CDialogControls m_controls;
    history::CDirectoryIndexer m_indexer;
    QTimer m_indexTimer;
    int m_nIndexTicks = 0;
    std::unique_ptr<CQtWindowCalls> m_pCalls;
    QTimer m_timer;
    QWidget* m_pPanel = nullptr;
    QScrollArea* m_pScroll = nullptr;
    QWidget* m_pGalleryBar = nullptr;
    CPictureStripModel* m_pStrip = nullptr;
    CGalleryView* m_pStripView = nullptr;
    QPushButton* m_pOpenFolder = nullptr;
    QPushButton* m_pOpenWith = nullptr;
    QPushButton* m_pSimilar = nullptr;
    QPushButton* m_pTrash = nullptr;
    QPushButton* m_pNzb = nullptr;
    QAction* m_pImportNzb = nullptr;
    QAction* m_pSaveNzb = nullptr;
    QComboBox* m_pOrder = nullptr;
    QLineEdit* m_pFilter = nullptr;
    QLabel* m_pCount = nullptr;
    CPictureViewer* m_pViewer = nullptr;
    bool m_bShown = false;
    QString m_strStripDirectory;  // the download directory the gallery shows
    int m_nSavedThisPass = 0;
    CDesktopNotifier m_notifier;
};

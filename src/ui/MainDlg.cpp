#include "ui/MainDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>

#include "ui/GroupSelectDlg.h"
#include "display/ResourceIds.h"
#include "resources/Templates.h"
#include "settings/Settings.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBox.h"
#include "ui/PictureStripModel.h"
#include "ui/Text.h"
#include "ui/SetupDlg.h"

namespace {
// The window manager owns the title bar's menu here, so the About entry
// stands where a Linux user looks for it: a button below Close (and F1).
constexpr int kAboutButtonY = 171;
// The picture strip goes below everything the window had, which keeps its
// place; the window grows downward to hold it.
constexpr int kStripTop = 283;  // dialog units
constexpr int kStripIcon = 96;  // pixels

// A path of the core's (bytes in the file system's encoding) for Qt.
QString PathText(const CString& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
}

const char* const CMainDlg::kStoppingText = "  Stopping -- the window closes when the pass has ended";

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::MainTemplate());
    m_pCalls = std::make_unique<CQtWindowCalls>(
        this, &m_controls, [this](unsigned m, WPARAM w, LPARAM l) { OnMessage(m, w, l); });

    auto* about = new QPushButton(QStringLiteral("&About..."), this);
    about->setAutoDefault(false);
    about->setGeometry(m_controls.Units().ToPixels(365, kAboutButtonY, 47, 14));
    about->setToolTip(QString::fromUtf8(res::LoadString(res::IDS_ABOUTBOX)).remove('&'));
    connect(about, &QPushButton::clicked, this, &CMainDlg::OnAbout);
    new QShortcut(QKeySequence::HelpContents, this, [this] { OnAbout(); });

    BuildStrip();

    m_hIcon = QIcon(QStringLiteral(":/quillmoor/icon.png"));
    setWindowIcon(m_hIcon);
    // No maximize hint: the window has one size, and says so to the window
    // manager (its minimum and maximum size are that size).
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    connect(Button(res::IDC_GO), &QPushButton::clicked, this, &CMainDlg::OnGo);
    connect(Button(res::IDC_STOP), &QPushButton::clicked, this, &CMainDlg::OnStop);
    connect(m_controls.Get<QCheckBox>(res::IDC_CATCHUP), &QCheckBox::clicked, this, &CMainDlg::OnCatchUp);
    connect(Button(res::IDC_GROUPS), &QPushButton::clicked, this, &CMainDlg::OnGroups);
    connect(Button(res::IDC_SETUP), &QPushButton::clicked, this, &CMainDlg::OnSetup);
    connect(Button(res::IDC_CLOSE), &QPushButton::clicked, this, &CMainDlg::OnCloseButton);
    connect(&m_timer, &QTimer::timeout, this, &CMainDlg::OnTimer);

    m_pJob = nullptr;
    m_bIdle = true;
    m_bCatchUpChecked = 0;
    Button(res::IDC_GO)->setEnabled(true);
    Button(res::IDC_SETUP)->setEnabled(true);
    Button(res::IDC_GROUPS)->setEnabled(true);
    Button(res::IDC_STOP)->setEnabled(false);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(false);
    Button(res::IDC_GO)->setDefault(true);

    m_strCaption = QStringLiteral("Quillmoor V1.1c") + QStringLiteral(" -");
    SetCaption();
    // What a killed pass left behind goes before the strip lists the
    // directory.
    CProcessGroups::RemoveStaleTemporaries(settings::DownloadDirectory());
    ShowDirectory();
}

CMainDlg::~CMainDlg() { DestroyJob(); }

void CMainDlg::BuildStrip()
{
    const CDialogUnits& u = m_controls.Units();
    m_pStrip = new CPictureStripModel(CThumbnailCache(), this);
    m_pStripView = new QListView(this);
    m_pStripView->setModel(m_pStrip);
    m_pStripView->setViewMode(QListView::IconMode);
    m_pStripView->setFlow(QListView::LeftToRight);
    m_pStripView->setWrapping(false);
    m_pStripView->setMovement(QListView::Static);
    m_pStripView->setUniformItemSizes(true);
    m_pStripView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pStripView->setTextElideMode(Qt::ElideMiddle);
    m_pStripView->setIconSize(QSize(kStripIcon, kStripIcon));
    const QSize cell(kStripIcon + 20, kStripIcon + m_pStripView->fontMetrics().height() + 12);
    m_pStripView->setGridSize(cell);
    m_pStripView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pStripView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pStripView->installEventFilter(this);
    connect(m_pStripView, &QListView::activated, this, &CMainDlg::OnOpenPicture);

    QRect r = u.ToPixels(8, kStripTop, 346, 0);
    r.setHeight(cell.height() + m_pStripView->horizontalScrollBar()->sizeHint().height() +
                2 * m_pStripView->frameWidth() + 4);
    m_pStripView->setGeometry(r);

    m_pOpenFolder = new QPushButton(QStringLiteral("&Open Folder"), this);
    m_pOpenFolder->setAutoDefault(false);
    m_pOpenFolder->setGeometry(u.ToPixels(365, kStripTop, 47, 14));
    connect(m_pOpenFolder, &QPushButton::clicked, this, &CMainDlg::OnOpenFolder);

    setFixedSize(width(), r.bottom() + 1 + u.ToPixels(0, 0, 0, 8).height());
}

QString CMainDlg::DownloadDirectory() const { return PathText(settings::DownloadDirectory()); }

// The strip shows the download directory of the settings: on opening, and
// again when Setup has changed it.
void CMainDlg::ShowDirectory()
{
    const QString dir = DownloadDirectory();
    if (dir == m_strStripDirectory && m_pStrip->rowCount() > 0) return;
    m_strStripDirectory = dir;
    m_pStrip->Clear();
    if (!dir.isEmpty()) m_pStrip->LoadDirectory(dir);
    m_pOpenFolder->setEnabled(!dir.isEmpty() && QFileInfo(dir).isDir());
}

void CMainDlg::OnPictureSaved(const CString& path)
{
    ++m_nSavedThisPass;
    m_pStrip->AddPicture(PathText(path));
    m_pStripView->scrollToTop();
    m_pOpenFolder->setEnabled(true);
}

void CMainDlg::OnOpenPicture(const QModelIndex& index)
{
    const QString path = m_pStrip->PathAt(index.row());
    if (!path.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void CMainDlg::OnOpenFolder()
{
    const QString dir = DownloadDirectory();
    if (!dir.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(dir).absoluteFilePath()));
}

// Enter on a picture opens it; the dialog would otherwise also take it for
// the default button and start a pass.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pStripView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (m_pStripView->currentIndex().isValid()) OnOpenPicture(m_pStripView->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QPushButton* CMainDlg::Button(int id) { return m_controls.Get<QPushButton>(id); }

void CMainDlg::SetCaption()
{
    setWindowTitle(m_strCaption + " [" + FromBytes(settings::Host()) + "]");
}

// The job object is destroyed once, after its thread has finished with it.
// A thread still running (the program is being ended under it) is asked to
// stop, and its calls into this window are served until it has ended.
void CMainDlg::DestroyJob()
{
    if (!m_pJob) return;
    m_pJob->RequestStop();
    CProcessGroups* job = m_pJob;
    m_pCalls->ServeUntil([job] { return job->IsFinished(); });
    delete m_pJob;
    m_pJob = nullptr;
}

QString CMainDlg::ClockText(std::int64_t s)
{
    return QString::asprintf("%2d:%02d:%02d", int((s / 3600) % 24), int((s / 60) % 60), int(s % 60));
}

void CMainDlg::OnGo()
{
    if (settings::Host().empty()) {
        ShowMessageBox(this, QStringLiteral("No news server specified -- run 'Setup'"));
        return;
    }
    m_timeJobStart = CTime::GetCurrentTime();
    m_timer.start(990);

    Button(res::IDC_GO)->setEnabled(false);
    Button(res::IDC_GO)->setDefault(false);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(true);
    Button(res::IDC_STOP)->setEnabled(true);
    Button(res::IDC_STOP)->setDefault(true);
    Button(res::IDC_SETUP)->setEnabled(false);
    Button(res::IDC_GROUPS)->setEnabled(false);
    Button(res::IDC_CLOSE)->setEnabled(false);
    // Go has just disabled itself; the focus belongs on the way to stop.
    Button(res::IDC_STOP)->setFocus(Qt::OtherFocusReason);
    m_bIdle = false;
    m_nSavedThisPass = 0;

    DestroyJob();  // the last job, long ended
    m_pJob = CProcessGroups::BeginThread(m_pCalls.get());
}

void CMainDlg::OnStop()
{
    if (m_pJob) m_pJob->RequestStop();
}

void CMainDlg::OnCatchUp()
{
    m_bCatchUpChecked = ~m_bCatchUpChecked;
    m_controls.Get<QCheckBox>(res::IDC_CATCHUP)->setChecked(m_bCatchUpChecked != 0);
    if (m_pJob) m_pJob->SetCatchUp(m_bCatchUpChecked);
}

void CMainDlg::OnTimer()
{
    std::int64_t s = CTime::GetCurrentTime() - m_timeJobStart;
    m_controls.Get<QLabel>(res::IDC_CLOCK)->setText(ClockText(s));
}

void CMainDlg::OnMessage(unsigned msg, WPARAM, LPARAM lParam)
{
    if (msg == WM_PICTURE_SAVED) {
        OnPictureSaved(*reinterpret_cast<const CString*>(lParam));
    } else if (msg == WM_JOB_DONE) {
        OnJobDone();
    }
}

void CMainDlg::OnJobDone()
{
    // A pass shorter than a tick still shows how long it took.
    OnTimer();
    m_timer.stop();
    Button(res::IDC_GO)->setEnabled(true);
    Button(res::IDC_GO)->setDefault(true);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(false);
    Button(res::IDC_STOP)->setEnabled(false);
    Button(res::IDC_STOP)->setDefault(false);
    Button(res::IDC_SETUP)->setEnabled(true);
    Button(res::IDC_GROUPS)->setEnabled(true);
    Button(res::IDC_CLOSE)->setEnabled(true);
    if (!m_bCloseWhenDone) Button(res::IDC_GO)->setFocus(Qt::OtherFocusReason);
    m_bIdle = true;

    if (m_nSavedThisPass > 0) m_notifier.PicturesSaved(m_nSavedThisPass, DownloadDirectory());
    if (m_bCloseWhenDone) {
        m_bCloseWhenDone = false;
        close();
    }
}

void CMainDlg::OnSetup()
{
    CSetupDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted) {
        SetCaption();
        ShowDirectory();
    }
}

void CMainDlg::OnGroups()
{
    CGroupSelectDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnCloseButton()
{
    DestroyJob();
    accept();
}

// Closing during a pass asks the pass to stop and says so; the window
// closes when the job reports its end.
void CMainDlg::CloseWhenDone()
{
    if (m_bCloseWhenDone) return;
    m_bCloseWhenDone = true;
    if (m_pJob) m_pJob->RequestStop();
    m_controls.Get<QLabel>(res::IDC_STATUS)->setText(QString::fromUtf8(kStoppingText));
}

void CMainDlg::reject()
{
    if (m_bIdle) QDialog::reject();
}

// Closing the window during a pass stops it; the window closes once the
// pass has ended (at once, whatever the server does, as a stop ends every
// wait for it).
void CMainDlg::closeEvent(QCloseEvent* event)
{
    if (m_bIdle) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
        CloseWhenDone();
    }
}

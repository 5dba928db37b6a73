#include "ui/MainDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/GroupSelectDlg.h"
#include "display/ResourceIds.h"
#include "job/NzbJob.h"
#include "nzb/NzbFile.h"
#include "resources/Templates.h"
#include "settings/Settings.h"
#include "ui/AboutDlg.h"
#include "ui/GalleryView.h"
#include "ui/MessageBox.h"
#include "ui/PictureStripModel.h"
#include "ui/SimilarDlg.h"
#include "ui/PictureViewer.h"
#include "ui/Text.h"
#include "ui/SetupDlg.h"
#include "ui/Trash.h"
#include "ui/WindowGeometry.h"

namespace {
// The window manager owns the title bar's menu here, so the About entry
// stands where a Linux user looks for it: a button below Close (and F1).
constexpr int kAboutButtonY = 171;
// Rows of thumbnails the window shows when it first opens.
constexpr int kDefaultRows = 2;
// The smallest the window may be made: what remains reachable through the
// scroll bars.
constexpr int kMinWidth = 320;
constexpr int kMinHeight = 240;

// A path of the core's (bytes in the file system's encoding) for Qt.
QString PathText(const CString& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
}

const char* const CMainDlg::kStoppingText = "  Stopping -- the window closes when the pass has ended";
const char* const CMainDlg::kGeometryKey = "MainWindowGeometry";

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::MainTemplate());
    auto* about = new QPushButton(QStringLiteral("&About..."), this);
    about->setAutoDefault(false);
    about->setGeometry(m_controls.Units().ToPixels(365, kAboutButtonY, 47, 14));
    about->setToolTip(QString::fromUtf8(res::LoadString(res::IDS_ABOUTBOX)).remove('&'));
    connect(about, &QPushButton::clicked, this, &CMainDlg::OnAbout);
    new QShortcut(QKeySequence::HelpContents, this, [this] { OnAbout(); });

    BuildPanel();
    // The job's texts repaint the panel alone, not the gallery beside it.
    m_pCalls = std::make_unique<CQtWindowCalls>(
        m_pPanel, &m_controls, [this](unsigned m, WPARAM w, LPARAM l) { OnMessage(m, w, l); });
    BuildGallery();
    BuildLayout();

    m_hIcon = QIcon(QStringLiteral(":/quillmoor/icon.png"));
    setWindowIcon(m_hIcon);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    const QSize panel = m_pPanel->size();
    const QSize natural(panel.width() + m_pScroll->verticalScrollBar()->sizeHint().width(),
                        panel.height() + m_pGalleryBar->sizeHint().height() +
                            kDefaultRows * m_pStripView->gridSize().height() + 2 * m_pStripView->frameWidth() + 16);
    CWindowGeometry::Restore(this, kGeometryKey, natural);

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
    // What a killed pass left behind goes before the gallery lists the
    // directory.
    CProcessGroups::RemoveStaleTemporaries(settings::DownloadDirectory());
    ShowDirectory();
    StartIndexing();
}

CMainDlg::~CMainDlg()
{
    DestroyJob();
    m_indexer.Stop();
}

void CMainDlg::StartIndexing()
{
    const CString dir = settings::DownloadDirectory();
    if (dir.empty() || QFile::exists(QString::fromUtf8(history::kContentFile))) return;
    m_indexer.Start(dir, history::kContentFile);
    connect(&m_indexTimer, &QTimer::timeout, this, &CMainDlg::OnIndexTimer);
    m_indexTimer.start(250);
}

void CMainDlg::OnIndexTimer()
{
    const bool running = m_indexer.Running();
    // A quick one needs no line; a pass, once it runs, says where it stands itself.
    if (++m_nIndexTicks >= 2 && m_indexer.Total() > 0 && !m_pJob) {
        const QString text =
            running ? QStringLiteral("  Indexing the pictures in the download directory: %1 of %2")
                          .arg(QLocale().toString(qulonglong(m_indexer.Done())),
                               QLocale().toString(qulonglong(m_indexer.Total())))
                    : QStringLiteral("  Indexed %1 pictures in the download directory")
                          .arg(QLocale().toString(qulonglong(m_indexer.Total())));
        if (running || m_indexer.Indexed()) m_controls.Get<QLabel>(res::IDC_STATUS)->setText(text);
    }
    if (!running) m_indexTimer.stop();
}

// The template's controls keep their places on a panel of the template's
// size, at the top of the window.
void CMainDlg::BuildPanel()
{
    const QSize size = this->size();
    m_pPanel = new QWidget;
    m_pPanel->setObjectName(QStringLiteral("controls"));
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        const QRect at = w->geometry();
        w->setParent(m_pPanel);
        w->setGeometry(at);
    }
    m_pPanel->setFixedSize(size);
    // The template gave the dialog its size; the window is free now.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void CMainDlg::BuildGallery()
{
    m_pStrip = new CPictureStripModel(CThumbnailCache(), this);
    m_pStripView = new CGalleryView;
    m_pStripView->setModel(m_pStrip);
    connect(m_pStripView, &CGalleryView::openRequested, this, &CMainDlg::OnOpenPicture);
    connect(m_pStripView, &CGalleryView::deleteRequested, this, &CMainDlg::OnDeletePictures);
    connect(m_pStripView, &QWidget::customContextMenuRequested, this, &CMainDlg::ShowGalleryMenu);

    m_pGalleryBar = new QWidget;
    auto* bar = new QHBoxLayout(m_pGalleryBar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_pOpenFolder = new QPushButton(QStringLiteral("&Open Folder"));
    m_pOpenWith = new QPushButton(QStringLiteral("Open &With"));
    m_pOpenWith->setToolTip(QStringLiteral("Open the picture in the desktop's own viewer"));
    m_pTrash = new QPushButton(QStringLiteral("Move to &Trash"));
    m_pTrash->setToolTip(QStringLiteral("Move the selected pictures to the Trash (Delete); "
                                        "they stay in the history and are not fetched again"));
    m_pSimilar = new QPushButton(QStringLiteral("S&imilar..."));
    m_pSimilar->setToolTip(QStringLiteral("Groups of pictures that look alike: keep one, move the rest to the Trash"));
    for (QPushButton* b : {m_pOpenFolder, m_pOpenWith, m_pTrash, m_pSimilar}) {
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    connect(m_pOpenFolder, &QPushButton::clicked, this, &CMainDlg::OnOpenFolder);
    connect(m_pOpenWith, &QPushButton::clicked, this, &CMainDlg::OnOpenWith);
    connect(m_pTrash, &QPushButton::clicked, this, &CMainDlg::OnDeletePictures);
    connect(m_pSimilar, &QPushButton::clicked, this, &CMainDlg::OnSimilar);
    // NZB files: a set found elsewhere fetched by its Message-IDs, or what
    // the last pass saved written as one.
    m_pNzb = new QPushButton(QStringLiteral("N&ZB"));
    m_pNzb->setAutoDefault(false);
    auto* nzbMenu = new QMenu(m_pNzb);
    m_pImportNzb = nzbMenu->addAction(QStringLiteral("&Import NZB..."), this, &CMainDlg::OnImportNzb);
    m_pSaveNzb = nzbMenu->addAction(QStringLiteral("&Save NZB..."), this, &CMainDlg::OnSaveNzb);
    connect(nzbMenu, &QMenu::aboutToShow, this, [this] {
        m_pImportNzb->setEnabled(m_bIdle);
        m_pSaveNzb->setEnabled(m_bIdle && m_pJob && !m_pJob->Saved().Empty());
    });
    m_pNzb->setMenu(nzbMenu);
    bar->addWidget(m_pNzb);
    setAcceptDrops(true);
    m_pCount = new QLabel;
    bar->addWidget(m_pCount, 1);

    m_pOrder = new QComboBox;
    m_pOrder->addItems({QStringLiteral("Newest first"), QStringLiteral("Oldest first"), QStringLiteral("By name")});
    auto* orderLabel = new QLabel(QStringLiteral("So&rt:"));
    orderLabel->setBuddy(m_pOrder);
    connect(m_pOrder, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_pStrip->SetOrder(i == 1 ? CPictureStripModel::Order::Oldest
                                  : i == 2 ? CPictureStripModel::Order::Name : CPictureStripModel::Order::Newest);
        if (m_pStripView->currentIndex().isValid()) m_pStripView->scrollTo(m_pStripView->currentIndex());
    });
    m_pFilter = new QLineEdit;
    m_pFilter->setPlaceholderText(QStringLiteral("file name"));
    m_pFilter->setClearButtonEnabled(true);
    m_pFilter->installEventFilter(this);
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"));
    filterLabel->setBuddy(m_pFilter);
    connect(m_pFilter, &QLineEdit::textChanged, this, [this](const QString& text) { m_pStrip->SetFilter(text); });
    bar->addWidget(orderLabel);
    bar->addWidget(m_pOrder);
    bar->addWidget(filterLabel);
    bar->addWidget(m_pFilter);

    connect(m_pStrip, &CPictureStripModel::countChanged, this, &CMainDlg::UpdateCount);
    connect(m_pStrip, &CPictureStripModel::listingFinished, this, &CMainDlg::UpdateCount);
    connect(m_pStripView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CMainDlg::UpdateCount);
}

// The panel at the top, the gallery's bar and the gallery taking the rest;
// all of it in a scroll area that scrolls only when the window is smaller
// than the panel and a row of pictures.
void CMainDlg::BuildLayout()
{
    const CDialogUnits& u = m_controls.Units();
    const int margin = u.ToPixels(8, 0, 0, 0).x();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, margin);
    column->setSpacing(u.ToPixels(0, 0, 0, 4).height());
    column->addWidget(m_pPanel, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* below = new QVBoxLayout;
    below->setContentsMargins(margin, 0, margin, 0);
    below->addWidget(m_pGalleryBar);
    below->addWidget(m_pStripView, 1);
    column->addLayout(below, 1);
    m_pStripView->setMinimumHeight(m_pStripView->gridSize().height() + 2 * m_pStripView->frameWidth() + 4);
    m_pStripView->setMinimumWidth(m_pStripView->gridSize().width() * 2);

    m_pScroll = new QScrollArea;
    m_pScroll->setFrameShape(QFrame::NoFrame);
    m_pScroll->setWidgetResizable(true);
    m_pScroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pScroll);
    setMinimumSize(kMinWidth, kMinHeight);
}

void CMainDlg::UpdateCount()
{
    const int shown = m_pStrip->rowCount();
    const int all = m_pStrip->PictureCount();
    QLocale locale;
    QString text = shown == all ? QStringLiteral("%1 pictures").arg(locale.toString(all))
                                : QStringLiteral("%1 of %2 pictures").arg(locale.toString(shown), locale.toString(all));
    if (m_pStrip->IsListing()) text += QStringLiteral(", listing...");
    const qsizetype selected = m_pStripView->selectionModel()->selectedIndexes().size();
    if (selected > 1) text += QStringLiteral(", %1 selected").arg(locale.toString(qlonglong(selected)));
    m_pCount->setText(text);
    const bool any = shown > 0;
    m_pOpenWith->setEnabled(any);
    m_pTrash->setEnabled(any);
}

QString CMainDlg::DownloadDirectory() const { return PathText(settings::DownloadDirectory()); }

// The gallery shows the download directory of the settings: on opening,
// and again when Setup has changed it.
void CMainDlg::ShowDirectory()
{
    const QString dir = DownloadDirectory();
    if (dir == m_strStripDirectory && m_pStrip->PictureCount() > 0) return;
    m_strStripDirectory = dir;
    m_pStrip->Clear();
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) m_pStrip->LoadDirectory(dir);
    m_pOpenFolder->setEnabled(!dir.isEmpty() && QFileInfo(dir).isDir());
    UpdateCount();
}

void CMainDlg::OnPictureSaved(const CString& path)
{
    ++m_nSavedThisPass;
    m_pStrip->AddPicture(PathText(path));
    m_pOpenFolder->setEnabled(true);
}

void CMainDlg::OnOpenPicture(const QModelIndex& index)
{
    if (!index.isValid()) return;
    if (!m_pViewer) {
        m_pViewer = new CPictureViewer(m_pStrip, this);
        connect(m_pViewer, &CPictureViewer::deleteRequested, this, [this](int row) { DeletePictures({row}); });
        connect(m_pViewer, &CPictureViewer::closed, this, [this](int row) {
            if (row < 0) return;
            // Back in the gallery at the picture the viewer showed last.
            const QModelIndex at = m_pStrip->index(row);
            m_pStripView->setCurrentIndex(at);
            m_pStripView->scrollTo(at);
            activateWindow();
            m_pStripView->setFocus(Qt::OtherFocusReason);
        });
    }
    m_pViewer->Open(index.row());
}

void CMainDlg::OpenWithDesktop(const QString& path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()))) return;
    ShowMessageBox(this, QStringLiteral("Unable to open %1: no program to open it with was found "
                                        "(xdg-open, from the xdg-utils package, is missing)")
                             .arg(QDir::toNativeSeparators(path)));
}

void CMainDlg::OnOpenWith()
{
    const QModelIndex current = m_pStripView->currentIndex();
    const QList<int> rows = m_pStripView->SelectedRows();
    const int row = current.isValid() ? current.row() : rows.isEmpty() ? -1 : rows.front();
    if (row >= 0) OpenWithDesktop(m_pStrip->PathAt(row));
}

void CMainDlg::OnOpenFolder()
{
    const QString dir = DownloadDirectory();
    if (!dir.isEmpty()) OpenWithDesktop(dir);
}

void CMainDlg::OnDeletePictures() { DeletePictures(m_pStripView->SelectedRows()); }

void CMainDlg::OnSimilar()
{
    const QString dir = DownloadDirectory();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return;
    // What went to the Trash from there leaves the gallery too.
    if (CSimilarDlg::Show(this, dir.toStdString()) == 0) return;
    m_pStrip->Clear();
    m_pStrip->LoadDirectory(dir);
}

void CMainDlg::DeletePictures(QList<int> rows)
{
    QList<int> gone;
    QStringList failures;
    for (int row : rows) {
        const QString path = m_pStrip->PathAt(row);
        if (path.isEmpty()) continue;
        QString why;
        if (CTrash::MoveToTrash(path, &why)) {
            gone.push_back(row);
        } else {
            failures.push_back(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), why));
        }
    }
    if (!gone.isEmpty()) {
        const int first = *std::min_element(gone.begin(), gone.end());
        m_pStrip->RemoveRows(gone);
        // The picture after the last one deleted takes the focus.
        if (m_pStrip->rowCount() > 0) {
            const QModelIndex next = m_pStrip->index(std::min(first, m_pStrip->rowCount() - 1));
            m_pStripView->setCurrentIndex(next);
        }
    }
    if (!failures.isEmpty())
        ShowMessageBox(this, QStringLiteral("Unable to move to the Trash:\n") + failures.join('\n'));
}

void CMainDlg::ShowGalleryMenu(const QPoint& at)
{
    const QModelIndex index = m_pStripView->indexAt(at);
    if (!index.isValid()) return;
    if (!m_pStripView->selectionModel()->isSelected(index)) m_pStripView->setCurrentIndex(index);
    QMenu menu(this);
    menu.addAction(QStringLiteral("&View"), this, [this, index] { OnOpenPicture(index); });
    menu.addAction(QStringLiteral("Open &With Desktop Viewer"), this,
                   [this, index] { OpenWithDesktop(m_pStrip->PathAt(index.row())); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Move to &Trash"), this, &CMainDlg::OnDeletePictures);
    menu.exec(m_pStripView->viewport()->mapToGlobal(at));
}

// Enter in the filter goes to the pictures it leaves (the window would
// otherwise take it for its default button and start a pass); Escape
// there clears it first.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pFilter && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_pStripView->setFocus(Qt::OtherFocusReason);
            if (m_pStrip->rowCount() > 0 && !m_pStripView->currentIndex().isValid())
                m_pStripView->setCurrentIndex(m_pStrip->index(0));
            return true;
        }
        if (key->key() == Qt::Key_Escape && !m_pFilter->text().isEmpty()) {
            m_pFilter->clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CMainDlg::showEvent(QShowEvent* event)
{
    m_bShown = true;
    QDialog::showEvent(event);
}

// Kept when the window goes, however it goes (Close, Escape, the window
// manager's close).
void CMainDlg::hideEvent(QHideEvent* event)
{
    if (m_bShown) CWindowGeometry::Save(this, kGeometryKey);
    QDialog::hideEvent(event);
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
    StartJob([this] { return CProcessGroups::BeginThread(m_pCalls.get()); });
}

// The window's running state, for a pass or an NZB file's import alike.
void CMainDlg::StartJob(const std::function<CProcessGroups*()>& begin)
{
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
    m_pJob = begin();
}

void CMainDlg::OnImportNzb()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Import NZB"), QString(),
                                                            QStringLiteral("NZB files (*.nzb);;All files (*)"));
    if (!paths.isEmpty()) ImportNzb(paths);
}

// Every file is read before anything is fetched: one that is no NZB is
// said in the status line, and nothing starts.
void CMainDlg::ImportNzb(const QStringList& paths)
{
    if (!m_bIdle) return;
    if (settings::Host().empty()) {
        ShowMessageBox(this, QStringLiteral("No news server specified -- run 'Setup'"));
        return;
    }
    std::vector<CNzbInput> inputs;
    for (const QString& path : paths) {
        CNzbInput input;
        input.path = QFile::encodeName(path).toStdString();
        CString failure;
        if (!nzb::Read(input.path, input.nzb, failure)) {
            m_controls.Get<QLabel>(res::IDC_STATUS)->setText(QStringLiteral("  ") + QString::fromUtf8(failure));
            return;
        }
        inputs.push_back(std::move(input));
    }
    auto shared = std::make_shared<std::vector<CNzbInput>>(std::move(inputs));
    StartJob([this, shared] { return CNzbJob::BeginThread(m_pCalls.get(), std::move(*shared)); });
}

void CMainDlg::OnSaveNzb()
{
    if (!m_bIdle || !m_pJob || m_pJob->Saved().Empty()) return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save NZB"), QString(),
                                                      QStringLiteral("NZB files (*.nzb)"));
    if (!path.isEmpty()) SaveNzb(path);
}

void CMainDlg::SaveNzb(const QString& path)
{
    const CString file = QFile::encodeName(path).toStdString();
    const std::size_t n = m_pJob->Saved().Nzb().files.size();
    const CString text = nzb::Save(file, m_pJob->Saved().Nzb())
                             ? std::to_string(n) + (n == 1 ? " file" : " files") + " written to " + file
                             : "Unable to write " + file;
    m_controls.Get<QLabel>(res::IDC_STATUS)->setText(QStringLiteral("  ") + QString::fromUtf8(text));
}

// A .nzb dropped onto the window is imported as Import NZB... would.
static QStringList DroppedNzbFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".nzb"), Qt::CaseInsensitive))
            paths << url.toLocalFile();
    return paths;
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_bIdle && !DroppedNzbFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedNzbFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    ImportNzb(paths);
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

/*
 * Finds pictures that look alike in a directory, shows each group as a row of thumbnails and moves
 * the marked ones to the Trash. The constructor starts the scan on a thread of its own; its end is
 * posted back to the window's thread, where OnScanDone builds the rows. Each picture's thumbnail
 * is then made in a pool and posted back the same way, so widgets are touched on the window's
 * thread alone. Rows and m_items, which finds a picture's item by its path, must change together,
 * since a thumbnail can arrive after its picture has gone.
 */
#include "ui/SimilarDlg.h"

#include "ui/Trash.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "ui/Text.h"

namespace {

// The least a picture is decoded to: 8 by 8 pixels to each of the hash's
// 9 by 8 cells.
const QSize kLeastDecoded(similar::kReducedWidth * 8, similar::kReducedHeight * 8);
constexpr int kPathRole = Qt::UserRole;

QString FileName(const QString& path) { return QFileInfo(path).fileName(); }

QString SizeText(qint64 bytes)
{
    return QLocale::system().formattedDataSize(bytes, 0, QLocale::DataSizeTraditionalFormat);
}

}  // namespace

// Handed to the scan as its way to turn a file into grey pixels. It uses no member and no widget,
// so it can run away from the window's thread. False means the picture can't be compared: not
// readable, too large, or broken when decoded.
bool CSimilarDlg::ReducePicture(const CString& path, similar::CGreyImage& out)
{
    QImageReader reader(QFile::decodeName(path.c_str()));
    reader.setAutoTransform(true);
    if (!reader.canRead()) return false;
    const QSize full = reader.size();  // the header only
    // Multiplied in 64 bits, because 50000 by 50000 is already beyond a 32-bit int. A format that
    // can't tell its size beforehand passes this test and is decoded at full size.
    if (full.isValid() && qint64(full.width()) * full.height() > CThumbnailCache::kMaxPixels) return false;
    // A JPEG decodes at a half, a quarter or an eighth of its size for
    // little more than the cost of reading it, each pixel then the mean of
    // those it stands for. Asked for exactly that size, no other scaling
    // follows, which would blur cells' means by its own rounding; the
    // reduction to the hash's cells then averages exactly.
    int denominator = 1;
    // Halves as long as the result still has the least size wanted, 72 by 64. For 600 by 400, a
    // half (300 by 200) and a quarter (150 by 100) are enough, but an eighth would be 50 high, so
    // the denominator stays at 4. An unknown size leaves it at 1.
    while (full.isValid() && denominator < 8 && full.width() / (2 * denominator) >= kLeastDecoded.width() &&
           full.height() / (2 * denominator) >= kLeastDecoded.height())
        denominator *= 2;
    // Rounded up: a width of 601 at a quarter is (601 + 3) / 4 = 151.
    if (denominator > 1)
        reader.setScaledSize(QSize((full.width() + denominator - 1) / denominator,
                                   (full.height() + denominator - 1) / denominator));
    QImage image = reader.read();
    if (image.isNull()) return false;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    out.nWidth = image.width();
    out.nHeight = image.height();
    out.pixels.resize(std::size_t(out.nWidth) * std::size_t(out.nHeight));
    // Copied line by line because QImage pads each line to a multiple of four bytes, while
    // out.pixels has no gaps. A width of 150 takes 152 bytes in the image and 150 here.
    for (int y = 0; y < out.nHeight; ++y)
        std::memcpy(out.pixels.data() + std::size_t(y) * std::size_t(out.nWidth), image.constScanLine(y),
                    std::size_t(out.nWidth));
    return true;
}

CSimilarDlg::CSimilarDlg(QWidget* parent, const CString& directory, const CString& cacheFile)
    : QDialog(parent), m_strDirectory(directory)
{
    setWindowTitle(QStringLiteral("Quillmoor Similar Pictures"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_pStatus = new QLabel(QStringLiteral("  Looking at the pictures..."), this);
    // File names appear in this label when a move fails, and one that looks like markup must be
    // shown as it is.
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* rows = new QWidget(scroll);
    m_pRowsLayout = new QVBoxLayout(rows);
    // The stretch stays the last entry and keeps the rows at the top; AddRow counts on it being
    // there.
    m_pRowsLayout->addStretch(1);
    scroll->setWidget(rows);

    auto* buttons = new QDialogButtonBox(this);
    m_pMark = buttons->addButton(QStringLiteral("&Mark All but the Largest"), QDialogButtonBox::ActionRole);
    m_pTrash = buttons->addButton(QStringLiteral("Move to &Trash"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    // Otherwise Enter would press whichever of these has the focus.
    for (QPushButton* b : {m_pMark, m_pTrash, close}) b->setAutoDefault(false);
    connect(m_pMark, &QPushButton::clicked, this, &CSimilarDlg::OnMarkAllButLargest);
    connect(m_pTrash, &QPushButton::clicked, this, &CSimilarDlg::OnMoveToTrash);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    layout->addWidget(scroll, 1);
    layout->addWidget(m_pStatus);
    layout->addWidget(buttons);
    UpdateButtons();

    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    QSize size(900, 640);
    if (screen) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);

    // Half of one processor would be no thread at all, hence the lower bound of 1.
    m_thumbnails.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
    // Must exist before the timer and the worker start, as both use it.
    m_pScan = std::make_unique<similar::CPictureScan>(directory, &CSimilarDlg::ReducePicture, cacheFile);
    connect(&m_progress, &QTimer::timeout, this, &CSimilarDlg::OnProgress);
    m_progress.start(100);
    // Run returns on the worker, so OnScanDone is queued for the window's thread. By the time it
    // runs, the scan has finished and its results no longer change.
    m_worker = std::thread([this] {
        m_pScan->Run();
        QMetaObject::invokeMethod(this, &CSimilarDlg::OnScanDone, Qt::QueuedConnection);
    });
}

CSimilarDlg::~CSimilarDlg()
{
    // Neither the scan nor a thumbnail waits for this thread, so both end
    // by themselves once told to; what they posted goes with the window.
    m_bClosing = true;
    // Stop has to come before join, or closing would wait for the whole scan. Likewise clear drops
    // the thumbnails not yet begun, and waitForDone then waits for those under way, which still
    // use this object's cache.
    m_pScan->Stop();
    m_worker.join();
    m_thumbnails.clear();
    m_thumbnails.waitForDone();
}

int CSimilarDlg::Show(QWidget* parent, const CString& directory)
{
    CSimilarDlg dlg(parent, directory);
    dlg.exec();
    // Counts every picture moved while the dialog was open, over all presses of the button.
    return dlg.m_nMoved;
}

void CSimilarDlg::OnProgress()
{
    if (!m_bScanning) return;
    const std::size_t total = m_pScan->Total();
    // Until the scan has a total, the first text stays instead of "0 of 0".
    if (total == 0) return;
    m_pStatus->setText(QStringLiteral("  Looking at the pictures: %1 of %2")
                           .arg(QLocale::system().toString(qulonglong(m_pScan->Done())),
                                QLocale::system().toString(qulonglong(total))));
}

void CSimilarDlg::OnScanDone()
{
    m_progress.stop();
    // Cleared before UpdateButtons is called below, which keeps the mark button off while it is
    // set.
    m_bScanning = false;
    const std::vector<similar::CPicture>& pictures = m_pScan->Pictures();
    for (const std::vector<std::size_t>& group : m_pScan->Groups()) {
        std::vector<const similar::CPicture*> members;
        // A group holds indexes into the scan's pictures. The pointers made from them are used
        // only until AddRow returns, which copies what it needs.
        for (std::size_t i : group) members.push_back(&pictures[i]);
        // The largest file first: the one most worth keeping.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto* a, const auto* b) { return a->nSize > b->nSize; });
        AddRow(members);
    }
    ShowSummary();
    UpdateButtons();
    emit scanFinished();
}

void CSimilarDlg::AddRow(const std::vector<const similar::CPicture*>& group)
{
    const int side = CThumbnailCache::kSize;
    auto* row = new QListWidget;
    row->setViewMode(QListView::IconMode);
    row->setFlow(QListView::LeftToRight);
    row->setWrapping(false);
    row->setMovement(QListView::Static);
    row->setIconSize(QSize(side, side));
    row->setSelectionMode(QAbstractItemView::NoSelection);
    row->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    row->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the icon and three lines of text. The row's height adds the horizontal scroll bar,
    // so that it never covers the names.
    const QSize grid(side + 40, side + 3 * row->fontMetrics().height() + 8);
    row->setGridSize(grid);
    row->setFixedHeight(grid.height() + row->horizontalScrollBar()->sizeHint().height() + 2 * row->frameWidth() + 4);
    for (const similar::CPicture* p : group) {
        const QString path = QFile::decodeName(p->strPath.c_str());
        auto* item = new QListWidgetItem(FileName(path) + '\n' + SizeText(p->nSize), row);
        item->setData(kPathRole, path);
        item->setToolTip(path);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(grid);
        m_items.insert(path, item);
        // The job takes the path and not the item, because the item may be deleted before the
        // thumbnail is done. A job that begins after closing has started returns at once.
        m_thumbnails.start([this, path] {
            if (m_bClosing) return;
            const QImage thumb = m_thumbnailCache.Thumbnail(path);
            const QSize full = QImageReader(path).size();
            QMetaObject::invokeMethod(this, [this, path, thumb, full] { OnThumbnail(path, thumb, full); },
                                      Qt::QueuedConnection);
        });
    }
    // Connected after the items are set up, so filling the row doesn't call UpdateButtons for each
    // of them.
    connect(row, &QListWidget::itemChanged, this, &CSimilarDlg::UpdateButtons);
    // A double-click on a picture marks or unmarks it.
    connect(row, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem* item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    // Just before the stretch, so rows keep the order in which they are added.
    m_pRowsLayout->insertWidget(m_pRowsLayout->count() - 1, row);
    m_rows.push_back(row);
}

void CSimilarDlg::OnThumbnail(const QString& path, const QImage& image, const QSize& full)
{
    QListWidgetItem* item = m_items.value(path);
    if (!item) return;  // moved to the Trash meanwhile
    if (!image.isNull()) item->setIcon(QIcon(QPixmap::fromImage(image)));
    if (full.isValid()) {
        // The size in pixels goes between the name and the file size: the second line "120 KB"
        // becomes "640 x 480, 120 KB".
        const QString first = item->text().section('\n', 0, 0), second = item->text().section('\n', 1);
        item->setText(first + '\n' + QStringLiteral("%1 x %2, ").arg(full.width()).arg(full.height()) + second);
    }
}

// Read from the rows shown and not from the scan, so pictures moved to the Trash are no longer in
// it.
std::vector<std::vector<CString>> CSimilarDlg::Groups() const
{
    std::vector<std::vector<CString>> groups;
    for (const QListWidget* row : m_rows) {
        std::vector<CString> paths;
        for (int i = 0; i < row->count(); ++i)
            paths.push_back(QFile::encodeName(row->item(i)->data(kPathRole).toString()).toStdString());
        groups.push_back(std::move(paths));
    }
    return groups;
}

void CSimilarDlg::OnMarkAllButLargest()
{
    // Item 0 is the largest because OnScanDone sorted the group, and taking items out keeps the
    // order of the rest. A mark the user had set on item 0 is cleared.
    for (QListWidget* row : m_rows)
        for (int i = 0; i < row->count(); ++i) row->item(i)->setCheckState(i == 0 ? Qt::Unchecked : Qt::Checked);
}

void CSimilarDlg::OnMoveToTrash()
{
    int moved = 0;
    QStringList failed;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        QListWidget* row = *it;
        // Backwards, since taking an item out shifts those after it and a forward loop would skip
        // one.
        for (int i = row->count() - 1; i >= 0; --i) {
            QListWidgetItem* item = row->item(i);
            if (item->checkState() != Qt::Checked) continue;
            const QString path = item->data(kPathRole).toString();
            QString why;
            if (!CTrash::MoveToTrash(path, &why)) {
                // The picture stays in its row, still marked, and the loop goes on with the
                // others; the reasons are gathered for the status line.
                failed.push_back(FileName(path) + " (" + why + ")");
                continue;
            }
            ++moved;
            ++m_nMoved;
            // Forgotten before the item is deleted, so that a thumbnail arriving later finds
            // nothing instead of a dangling pointer. takeItem gives up ownership, hence the
            // delete.
            m_items.remove(path);
            delete row->takeItem(i);
        }
        // A picture left alone has nothing like it any more.
        if (row->count() < 2) {
            // The remaining picture's item is deleted along with its row, so its path has to leave
            // m_items first.
            for (int i = 0; i < row->count(); ++i) m_items.remove(row->item(i)->data(kPathRole).toString());
            delete row;
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    QString text = QStringLiteral("  %1 moved to the Trash").arg(moved == 1 ? QStringLiteral("1 picture")
                                                                           : QStringLiteral("%1 pictures").arg(moved));
    if (!failed.isEmpty()) text += QStringLiteral("; could not move ") + failed.join(QStringLiteral(", "));
    m_pStatus->setText(text);
    // Taking items out sends no itemChanged, so the buttons are brought up to date here.
    UpdateButtons();
}

void CSimilarDlg::ShowSummary()
{
    if (m_rows.empty()) {
        m_pStatus->setText(QStringLiteral("  No similar pictures among %1 files")
                               .arg(QLocale::system().toString(qulonglong(m_pScan->Pictures().size()))));
        return;
    }
    std::size_t pictures = 0;
    for (const QListWidget* row : m_rows) pictures += std::size_t(row->count());
    m_pStatus->setText(QStringLiteral("  %1 groups of similar pictures, %2 pictures in all")
                           .arg(QLocale::system().toString(qulonglong(m_rows.size())),
                                QLocale::system().toString(qulonglong(pictures))));
}

void CSimilarDlg::UpdateButtons()
{
    bool anyChecked = false;
    for (const QListWidget* row : m_rows)
        for (int i = 0; i < row->count() && !anyChecked; ++i) anyChecked = row->item(i)->checkState() == Qt::Checked;
    // Marking needs a finished scan with at least one row. The Trash button needs only a mark, as
    // there are no items to mark before the scan is done.
    m_pMark->setEnabled(!m_bScanning && !m_rows.empty());
    m_pTrash->setEnabled(anyChecked);
}

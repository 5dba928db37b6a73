/*
 * Shows one picture of the gallery model at a time, with zoom, panning and a slideshow. Show() is
 * the hub: stepping keys, slideshow ticks and row removals lead to it, and it takes the picture
 * from the decoded cache or has Load() queue a decode, whose result returns through OnLoaded() as
 * a queued call. The cache, the set of running decodes and the view are thus touched on the
 * window's thread alone and need no lock. The view is either fitted or a scale plus a centre in
 * picture coordinates, from which each paint derives its rectangle.
 */
#include "ui/PictureViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/PictureStripModel.h"
#include "ui/ThumbnailCache.h"
#include "ui/WindowGeometry.h"

namespace {
const char kGeometryKey[] = "ViewerGeometry";
constexpr double kMinScale = 1.0 / 64;
constexpr double kMaxScale = 32;
// Decoded pictures kept for stepping back and forth, in megabytes.
constexpr int kDecodedMB = 320;
constexpr int kDragSlop = 4;  // pixels a press may move and still be a click

struct Decoded {
    QImage image;
    QString problem;
};

Decoded Decode(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size is asked for before the pixels are decoded, so an oversized picture costs no
    // memory. The product needs 64 bits: 50000 x 50000 is 2,500,000,000, past what an int holds.
    if (size.isValid() && qint64(size.width()) * size.height() > CThumbnailCache::kMaxPixels)
        return {QImage(), QStringLiteral("%1 x %2 pixels: too large to show").arg(size.width()).arg(size.height())};
    QImage image = reader.read();
    if (image.isNull()) return {QImage(), reader.errorString()};
    return {image, QString()};
}
}  // namespace

CPictureViewer::CPictureViewer(CPictureStripModel* model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_pModel(model), m_decoded(kDecodedMB)
{
    // Qt no longer clears the background, so paintEvent must fill the whole window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumSize(200, 150);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(24, 24, 24));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    setPalette(p);
    m_pool.setMaxThreadCount(2);
    m_slideshow.setInterval(kSlideshowMs);
    connect(&m_slideshow, &QTimer::timeout, this, &CPictureViewer::OnSlideshowTick);
    // A picture taken out of the gallery (deleted, filtered away) is not
    // shown any longer: the one that took its place is.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int) {
        // The persistent index turns invalid only when its own row was removed; a removal
        // elsewhere leaves the picture up.
        if (!isVisible() || m_current.isValid()) return;
        if (m_pModel->rowCount() == 0) {
            close();
            return;
        }
        // Removing the last two of 10 rows gives first = 8 with 8 rows left, so row 7 is shown.
        Show(std::min(first, m_pModel->rowCount() - 1));
    });
    // A reset invalidates the persistent index, so closed() then reports row -1.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (isVisible()) close();
    });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { UpdateTitle(); });
}

CPictureViewer::~CPictureViewer()
{
    // The flag goes down first, so a job starting now returns at once; clear() drops the queued
    // ones, and the wait keeps this object alive for those still decoding.
    m_bAlive = false;
    m_pool.clear();
    m_pool.waitForDone();
}

void CPictureViewer::Open(int row)
{
    if (!isVisible()) {
        if (!CWindowGeometry::Restore(this, kGeometryKey, QSize(1024, 768)) && parentWidget()) {
            // First time: over the main window, at its size.
            const QRect main = parentWidget()->window()->geometry();
            resize(main.size().expandedTo(minimumSize()));
            move(main.topLeft());
        }
    }
    Show(row);
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

int CPictureViewer::CurrentRow() const { return m_current.isValid() ? m_current.row() : -1; }

QString CPictureViewer::CurrentPath() const { return m_strPath; }

void CPictureViewer::Show(int row)
{
    if (row < 0 || row >= m_pModel->rowCount()) return;
    m_current = QPersistentModelIndex(m_pModel->index(row));
    const QString path = m_pModel->PathAt(row);
    // Showing the same picture again keeps its zoom and position; one that failed to decode is
    // tried again.
    const bool same = path == m_strPath && !m_image.isNull();
    m_strPath = path;
    if (!same) {
        m_bFit = true;
        m_strProblem.clear();
        if (QImage* cached = m_decoded.object(path)) {
            SetImage(*cached);
        } else {
            // The last picture stays until this one is decoded.
            Load(path, true);
        }
    }
    // The neighbours, ready for the next step either way.
    for (int r : {row + 1, row - 1})
        if (r >= 0 && r < m_pModel->rowCount()) Load(m_pModel->PathAt(r), false);
    UpdateTitle();
    update();
}

void CPictureViewer::Load(const QString& path, bool shown)
{
    // A neighbour still decoding when it becomes the current picture needs no second job:
    // OnLoaded() compares paths on arrival and shows it.
    if (m_decoded.contains(path) || m_loading.contains(path)) return;
    // Look-ahead never queues behind the pool's two threads. With nothing cached or under way,
    // showing row 5 starts rows 5 and 6 and leaves row 4 out.
    if (!shown && m_loading.size() >= 2) return;
    m_loading.insert(path);
    m_pool.start([this, path] {
        if (!m_bAlive) return;
        const Decoded d = Decode(path);
        QMetaObject::invokeMethod(
            this, [this, path, d] { OnLoaded(path, d.image, d.problem); }, Qt::QueuedConnection);
    });
}

void CPictureViewer::OnLoaded(const QString& path, const QImage& image, const QString& problem)
{
    m_loading.remove(path);
    // The cache owns its copy and charges whole megabytes, at least 1: 4000 x 3000 at 4 bytes a
    // pixel is 48,000,000 bytes, charged as 45, so seven fit in 320. QCache deletes at once a
    // picture costing more than its limit, but the one passed in can still be shown below.
    if (!image.isNull())
        m_decoded.insert(path, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() >> 20));
    if (path != m_strPath) return;
    if (image.isNull()) {
        m_image = QImage();
        m_scaled = QPixmap();
        m_strProblem = problem.isEmpty() ? QStringLiteral("not a picture") : problem;
        UpdateTitle();
        update();
        return;
    }
    SetImage(image);
}

void CPictureViewer::SetImage(const QImage& image)
{
    m_image = image;
    // The scale alone would not reveal a stale copy: two pictures of equal size fit at the same
    // scale.
    m_scaled = QPixmap();
    m_strProblem.clear();
    m_bFit = true;
    m_centre = QPointF(image.width() / 2.0, image.height() / 2.0);
    UpdateTitle();
    update();
}

double CPictureViewer::FitScale() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0) return 1.0;
    // A 4000 x 1500 picture in a 1000 x 750 window gives min(1, 0.25, 0.5) = 0.25; the 1 keeps
    // small pictures from being enlarged.
    return std::min({1.0, double(width()) / m_image.width(), double(height()) / m_image.height()});
}

double CPictureViewer::Scale() const { return m_bFit ? FitScale() : m_dScale; }

QRectF CPictureViewer::TargetRect() const
{
    const double s = Scale();
    const QSizeF size(m_image.width() * s, m_image.height() * s);
    const QPointF centre = m_bFit ? QPointF(m_image.width() / 2.0, m_image.height() / 2.0) : m_centre;
    // At scale 1 in an 800 x 600 window, centre (1000, 1500) puts the top left corner at (-600,
    // -1200).
    const QPointF topLeft = QPointF(width() / 2.0, height() / 2.0) - centre * s;
    return QRectF(topLeft, size);
}

// A picture larger than the window keeps the window covered; a smaller
// one stays centred.
void CPictureViewer::ClampCentre()
{
    // Half the window is measured in picture pixels: 800 wide at scale 2 gives 200, so a picture
    // 1000 wide keeps its centre between 200 and 800. One 300 wide is pinned at 150, which also
    // spares std::clamp a lower bound above its upper one.
    const double s = Scale();
    const double halfW = width() / 2.0 / s, halfH = height() / 2.0 / s;
    auto clamp = [](double v, double half, double extent) {
        return half * 2 >= extent ? extent / 2 : std::clamp(v, half, extent - half);
    };
    m_centre = QPointF(clamp(m_centre.x(), halfW, m_image.width()), clamp(m_centre.y(), halfH, m_image.height()));
}

void CPictureViewer::ZoomTo(double scale, QPointF at)
{
    if (m_image.isNull()) return;
    scale = std::clamp(scale, kMinScale, kMaxScale);
    // The picture's point under `at` stays under it.
    const double old = Scale();
    // FitToWindow() leaves m_centre as it was, so a fitted view must start from the picture's
    // middle. This and the old scale are read before m_bFit changes, as Scale() depends on it.
    const QPointF centre = m_bFit ? QPointF(m_image.width() / 2.0, m_image.height() / 2.0) : m_centre;
    const QPointF offset = at - QPointF(width() / 2.0, height() / 2.0);
    const QPointF underAt = centre + offset / old;
    m_bFit = false;
    m_dScale = scale;
    // With the pointer 200 pixels right of the middle, centre x 1000 and scale 0.5, the point
    // under it is 1400; at scale 1 the centre becomes 1200. Clamping may still shift it near an
    // edge.
    m_centre = underAt - offset / scale;
    ClampCentre();
    UpdateTitle();
    update();
}

void CPictureViewer::FitToWindow()
{
    m_bFit = true;
    UpdateTitle();
    update();
}

void CPictureViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!m_image.isNull()) {
        const QRectF target = TargetRect();
        const double s = Scale();
        if (s < 1.0) {
            // Made smaller once per scale, smoothly, rather than at every paint.
            if (m_scaled.isNull() || m_dScaledAt != s) {
                // A side may round to nothing: 10 pixels at 1/64 is 0.16. At least 1 x 1 keeps the
                // copy from being null.
                m_scaled = QPixmap::fromImage(m_image.scaled(target.size().toSize().expandedTo(QSize(1, 1)),
                                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                m_dScaledAt = s;
            }
            painter.drawPixmap(target.topLeft(), m_scaled);
        } else {
            // Enlarging is left to the painter, since a stored copy at scale 32 would hold 1024
            // times the pixels.
            painter.drawImage(target, m_image);
        }
    }
    // What is shown, along the bottom.
    QString info = QFileInfo(m_strPath).fileName();
    if (m_current.isValid()) info += QStringLiteral("   %1 of %2").arg(m_current.row() + 1).arg(m_pModel->rowCount());
    if (!m_image.isNull())
        info += QStringLiteral("   %1 x %2   %3 %").arg(m_image.width()).arg(m_image.height()).arg(qRound(Scale() * 100));
    if (!m_strProblem.isEmpty()) info += QStringLiteral("   ") + m_strProblem;
    if (m_slideshow.isActive()) info += QStringLiteral("   slideshow");
    const QRect band(0, height() - fontMetrics().height() - 8, width(), fontMetrics().height() + 8);
    painter.fillRect(band, QColor(0, 0, 0, 140));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(band.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, info);
}

void CPictureViewer::UpdateTitle()
{
    QString title = QFileInfo(m_strPath).fileName();
    if (m_current.isValid()) title += QStringLiteral(" (%1 of %2)").arg(m_current.row() + 1).arg(m_pModel->rowCount());
    setWindowTitle(title + QStringLiteral(" - Quillmoor"));
}

void CPictureViewer::Step(int delta)
{
    const int row = CurrentRow();
    if (row < 0) return;
    // At either end the clamp shows the same row again, which leaves the zoom alone.
    Show(std::clamp(row + delta, 0, m_pModel->rowCount() - 1));
}

void CPictureViewer::keyPressEvent(QKeyEvent* event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
    case Qt::Key_Backspace: Step(-1); break;
    case Qt::Key_Right:
    case Qt::Key_PageDown: Step(1); break;
    case Qt::Key_Home: Show(0); break;
    // An empty model gives -1, which Show() ignores.
    case Qt::Key_End: Show(m_pModel->rowCount() - 1); break;
    case Qt::Key_1: ZoomTo(1.0, centre); break;
    case Qt::Key_0: FitToWindow(); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomTo(Scale() * kZoomStep, centre); break;
    case Qt::Key_Minus: ZoomTo(Scale() / kZoomStep, centre); break;
    case Qt::Key_F11: ToggleFullScreen(); break;
    case Qt::Key_Space: ToggleSlideshow(); break;
    case Qt::Key_Delete: DeleteCurrent(); break;
    case Qt::Key_Escape: close(); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CPictureViewer::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    // A turn of 240 is two steps, multiplying the scale by 1.25 twice, or 1.5625.
    if (steps != 0) ZoomTo(Scale() * std::pow(kZoomStep, steps), event->position());
    event->accept();
}

void CPictureViewer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_bPressed = true;
    m_bDragged = false;
    m_pressAt = event->position().toPoint();
    m_pressCentre = m_centre;
}

void CPictureViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bPressed || m_bFit) return;
    const QPoint moved = event->position().toPoint() - m_pressAt;
    // Once a drag has begun, coming back within the slop still pans and does not become a click.
    if (!m_bDragged && moved.manhattanLength() < kDragSlop) return;
    m_bDragged = true;
    // Measured from the press, not the last move, so clamping adds up no error. 50 pixels right at
    // scale 2 moves the centre 25 picture pixels left.
    m_centre = m_pressCentre - QPointF(moved) / Scale();
    ClampCentre();
    update();
}

// A click (not a drag) shows the picture at 100 % around the point
// clicked, and fits it again at 100 %.
void CPictureViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bPressed) return QWidget::mouseReleaseEvent(event);
    m_bPressed = false;
    if (m_bDragged) return;
    // Zooming in and out by 1.25 may miss 1.0 by a rounding error, hence the tolerance.
    if (!m_bFit && std::abs(m_dScale - 1.0) < 1e-9) {
        FitToWindow();
    } else {
        ZoomTo(1.0, event->position());
    }
}

void CPictureViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A fitted view needs nothing here, as its scale and place are worked out from the window's
    // size at each paint.
    if (!m_bFit && !m_image.isNull()) ClampCentre();
}

void CPictureViewer::ToggleFullScreen()
{
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}

void CPictureViewer::ToggleSlideshow()
{
    if (m_slideshow.isActive()) {
        m_slideshow.stop();
    } else {
        m_slideshow.start();
    }
    update();
}

void CPictureViewer::OnSlideshowTick()
{
    const int row = CurrentRow();
    if (row < 0 || row + 1 >= m_pModel->rowCount()) {
        m_slideshow.stop();  // the end of the gallery
        update();
        return;
    }
    Show(row + 1);
}

void CPictureViewer::DeleteCurrent()
{
    const int row = CurrentRow();
    // Nothing is removed here; once the model drops the row, the rowsRemoved handler moves on to
    // the next picture.
    if (row >= 0) emit deleteRequested(row);
}

void CPictureViewer::closeEvent(QCloseEvent* event)
{
    m_slideshow.stop();
    // Full screen is left before saving, so that its geometry is not what gets stored.
    if (isFullScreen()) showNormal();
    CWindowGeometry::Save(this, kGeometryKey);
    const int row = CurrentRow();
    QWidget::closeEvent(event);
    emit closed(row);
}

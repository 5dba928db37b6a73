// Quillmoor's own picture viewer, over the gallery's model and in its
// order: the picture fitted to the window (never enlarged), 1 or a click
// for 100 % (a click again, or 0, fits it again), the wheel or + and - to
// zoom, a drag to move a picture larger than the window; Left/Right and
// Page Up/Down for the previous and next picture, Home and End for the
// first and last, F11 full screen, Space a slideshow, Delete to the Trash,
// Escape back to the gallery. Pictures are decoded off the window's thread
// (the neighbours ahead of time), so stepping through them never waits.
#pragma once

#include <atomic>

#include <QCache>
#include <QImage>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointF>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <memory>

class CPictureStripModel;

class CPictureViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoomStep = 1.25;
    static constexpr int kSlideshowMs = 4000;

    explicit CPictureViewer(CPictureStripModel* model, QWidget* parent = nullptr);
    ~CPictureViewer() override;

    // Shows the picture at row (and the window, where it was last).
    void Open(int row);
    int CurrentRow() const;
    QString CurrentPath() const;
    bool IsLoaded() const { return !m_image.isNull(); }
    // Nothing could be shown: the reason, "" otherwise.
    const QString& Problem() const { return m_strProblem; }
    QSize PictureSize() const { return m_image.size(); }
    bool IsFitted() const { return m_bFit; }
    // Screen pixels per picture pixel.
    double Scale() const;
    bool IsSlideshowRunning() const { return m_slideshow.isActive(); }
    void SetSlideshowInterval(int ms) { m_slideshow.setInterval(ms); }

signals:
    // Delete pressed on the picture shown; the window moves it to the Trash.
    void deleteRequested(int row);
    // Escape: the gallery takes over again at this row.
    void closed(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Show(int row);
    void Step(int delta);
    void Load(const QString& path, bool shown);
    void OnLoaded(const QString& path, const QImage& image, const QString& problem);
    void SetImage(const QImage& image);
    void ZoomTo(double scale, QPointF at);
    void FitToWindow();
    void ToggleFullScreen();
    void ToggleSlideshow();
    void OnSlideshowTick();
    void DeleteCurrent();
    void ClampCentre();
    void UpdateTitle();
    double FitScale() const;
    QRectF TargetRect() const;

    CPictureStripModel* m_pModel;
    QPersistentModelIndex m_current;
    QString m_strPath;  // the picture shown or being loaded
    QImage m_image;
    QString m_strProblem;
    bool m_bFit = true;
    double m_dScale = 1.0;  // when not fitted
    QPointF m_centre;       // the picture's point at the window's centre
    QPixmap m_scaled;       // the picture at the scale shown, when smaller
    double m_dScaledAt = 0;
    QPoint m_pressAt;
    QPointF m_pressCentre;
    bool m_bDragged = false;
    bool m_bPressed = false;
    QTimer m_slideshow;
    QCache<QString, QImage> m_decoded;  // the neighbours, decoded ahead
    QSet<QString> m_loading;  // decodes under way
    std::atomic<bool> m_bAlive{true};  // read by the pool's decodes, which the destructor waits for
    QThreadPool m_pool;  // last: its workers are done before the rest goes
};

// Similar pictures of one directory: the same picture recompressed,
// resized or with a changed border, found by the pictures' difference
// hashes and shown as rows of thumbnails, one row a group, the largest
// file first, so that the user can keep one and move the rest to the
// Trash. The hashing runs off the window's thread; the window stays live.
#pragma once

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/String.h"
#include "similar/PictureScan.h"
#include "ui/ThumbnailCache.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

class CSimilarDlg : public QDialog {
    Q_OBJECT
public:
    // cacheFile: where the hashes are kept; the user's cache unless told.
    CSimilarDlg(QWidget* parent, const CString& directory,
                const CString& cacheFile = similar::CHashCache::DefaultPath());
    ~CSimilarDlg() override;

    // Runs the dialog on directory until the user closes it: how many
    // pictures it moved to the Trash.
    static int Show(QWidget* parent, const CString& directory);

    // The reducer the hashes are made with: the picture at path decoded
    // straight to a few dozen pixels a side (a JPEG decodes at a fraction
    // of its size for that), in grey. False for a file that is no picture
    // Qt reads, or one too large to decode.
    static bool ReducePicture(const CString& path, similar::CGreyImage& image);

    bool IsScanning() const { return m_bScanning; }
    // The groups shown, each its pictures' paths as shown, left to right.
    std::vector<std::vector<CString>> Groups() const;
    QListWidget* GroupRow(std::size_t i) const { return m_rows[i]; }
    QLabel* Status() const { return m_pStatus; }
    QPushButton* MarkButton() const { return m_pMark; }
    QPushButton* TrashButton() const { return m_pTrash; }

public slots:
    // Every picture of every group but the first (the largest file).
    void OnMarkAllButLargest();
    void OnMoveToTrash();

signals:
    void scanFinished();

private:
    void OnProgress();
    void OnScanDone();
    void AddRow(const std::vector<const similar::CPicture*>& group);
    void OnThumbnail(const QString& path, const QImage& image, const QSize& full);
    void UpdateButtons();
    void ShowSummary();

    CString m_strDirectory;
    CThumbnailCache m_thumbnailCache;
    std::unique_ptr<similar::CPictureScan> m_pScan;
    std::thread m_worker;
    bool m_bScanning = true;
    QTimer m_progress;
    QThreadPool m_thumbnails;
    std::atomic<bool> m_bClosing{false};

    QLabel* m_pStatus = nullptr;
    QVBoxLayout* m_pRowsLayout = nullptr;
    QPushButton* m_pMark = nullptr;
    QPushButton* m_pTrash = nullptr;
    std::vector<QListWidget*> m_rows;
    QHash<QString, QListWidgetItem*> m_items;  // by path
    int m_nMoved = 0;  // pictures moved to the Trash
};

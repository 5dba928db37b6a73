// The pictures the main window shows, newest first: those saved in this
// session and, when the window opens, the newest files already in the
// download directory. Thumbnails (and the directory's listing) are made on
// worker threads and arrive when ready; the window never waits for them.
// A file that is not a picture Qt can read shows its file type's icon.
#pragma once

#include <QAbstractListModel>
#include <QFileIconProvider>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <memory>

#include "ui/ThumbnailCache.h"

class CPictureStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, StateRole };
    enum State { Pending, Picture, NotAPicture };
    // Beyond this many the oldest drop out (a thumbnail costs memory).
    static constexpr int kMaxItems = 500;
    static constexpr int kDirectoryItems = 200;

    explicit CPictureStripModel(const CThumbnailCache& cache = CThumbnailCache(), QObject* parent = nullptr);
    ~CPictureStripModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // A file just saved goes first (moved there when it is shown already).
    void AddPicture(const QString& path);
    // Appends the newest `limit` files of dir by modification time, newest
    // first, after those shown; files shown already are not repeated.
    void LoadDirectory(const QString& dir, int limit = kDirectoryItems);
    void Clear();

    QString PathAt(int row) const;
    // Thumbnails and listings asked for and not yet arrived.
    int PendingWork() const { return m_nPending; }

private:
    struct Item {
        QString path;
        quint64 id = 0;
        State state = Pending;
        QIcon icon;
    };
    void RequestThumbnail(const Item& item);
    void OnThumbnail(quint64 id, const QImage& image);
    void OnListed(quint64 generation, const QStringList& paths);
    void InsertAt(int row, const QString& path);
    void DropBeyondLimit();
    int RowOf(const QString& path) const;
    int RowOf(quint64 id) const;
    void Done();

    QList<Item> m_items;
    CThumbnailCache m_cache;
    QFileIconProvider m_icons;
    QIcon m_placeholder;  // a picture's room while its thumbnail is made
    quint64 m_nextId = 1;
    quint64 m_generation = 0;  // Clear() drops listings asked for before it
    int m_nPending = 0;
    std::shared_ptr<std::atomic<bool>> m_pCancelled = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_pool;  // last: its workers are done before the rest goes
};

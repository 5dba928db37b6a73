// The gallery's pictures: every picture of the download directory (a file
// Qt cannot read as a picture is not shown), in the order chosen (newest
// first unless told otherwise), narrowed by a filter on the file names.
// Built to stay quick with 100,000 pictures: the directory is listed in
// the background and arrives in batches; a thumbnail is made only when
// its row is painted, on the loader's pool, and only the most recently
// shown are kept in memory. A picture a pass saves goes where the order
// puts it, at the top for newest first.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <vector>

#include "ui/PictureLister.h"
#include "ui/ThumbnailCache.h"

class CThumbnailLoader;

class CPictureStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, StateRole };
    enum State { Pending, Picture };
    enum class Order { Newest, Oldest, Name };
    // Thumbnails kept in memory, in kilobytes (about a thousand of them).
    static constexpr int kIconCacheKB = 64 * 1024;

    explicit CPictureStripModel(const CThumbnailCache& cache = CThumbnailCache(), QObject* parent = nullptr);
    ~CPictureStripModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Shows dir's pictures in place of what was shown; listed in the
    // background.
    void LoadDirectory(const QString& dir);
    // A file just saved: shown once it is known to be a picture (told off
    // the window's thread), replacing one of the same name.
    void AddPicture(const QString& path);
    void Clear();

    void SetOrder(Order order);
    Order GetOrder() const { return m_order; }
    // Rows whose file name holds text, in any case; empty for all.
    void SetFilter(const QString& text);
    const QString& Filter() const { return m_strFilter; }

    QString PathAt(int row) const;
    int RowOf(const QString& path) const;
    // Takes the rows' pictures out of the gallery (their files are gone).
    void RemoveRows(QList<int> rows);
    // Pictures known, before the filter.
    int PictureCount() const { return m_nLive; }
    bool IsListing() const { return m_pLister != nullptr; }
    // Listings, checks of saved files and thumbnails asked for and not yet
    // arrived.
    int PendingWork() const
    {
        return m_nPending + int(m_saved.size()) + int(m_requested.size()) + (m_pLister ? 1 : 0);
    }
    bool HasThumbnail(int row) const;

    // The name order: letters without regard to case, runs of digits by
    // their value ("p2" before "p10").
    static bool NameLess(const QString& a, const QString& b);

signals:
    void listingFinished();
    void countChanged();

private:
    struct Entry {
        QString name;
        QString folded;  // the name in folded case, for sorting and the filter
        qint64 mtime = 0;
        qint64 size = 0;
        bool bLive = true;
    };
    bool Less(int a, int b) const;
    bool Matches(const Entry& e) const;
    int AddEntry(const CPictureLister::Found& f);
    void InsertEntries(std::vector<int> added);
    void Resort();
    void OnListed(quint64 generation, const QVector<CPictureLister::Found>& batch, bool last);
    void OnChecked(quint64 generation, const CPictureLister::Found& found, bool isPicture);
    void OnThumbnail(quint64 key, const QImage& image);
    void OnDropped(quint64 key);
    void FlushSaved();
    void RequestThumbnail(int entry) const;
    int RowOfEntry(int entry) const;
    quint64 Key(int entry) const { return (m_generation << 32) | quint32(entry); }
    QString PathOf(const Entry& e) const { return m_strDir + e.name; }

    QString m_strDir;  // with its trailing '/'
    std::vector<Entry> m_entries;  // every picture known; never reordered
    std::vector<int> m_rows;       // the entries shown, in order
    mutable std::vector<int> m_rowOfEntry;  // RowOfEntry's index of m_rows
    mutable bool m_bRowsMoved = true;
    QHash<QString, int> m_byName;  // live entries by file name
    int m_nLive = 0;
    Order m_order = Order::Newest;
    QString m_strFilter;
    QString m_strFilterFolded;
    quint64 m_generation = 1;  // Clear() drops whatever was asked for before it
    int m_nPending = 0;
    std::vector<CPictureLister::Found> m_saved;  // checked, waiting for the next flush
    QTimer m_flush;
    QIcon m_placeholder;

    mutable QCache<int, QIcon> m_icons;
    mutable QHash<int, bool> m_requested;  // entries whose thumbnail is on its way
    std::unique_ptr<CThumbnailLoader> m_pLoader;
    std::unique_ptr<CPictureLister> m_pLister;
    QThreadPool m_checks;  // saved files told apart from what is no picture
};

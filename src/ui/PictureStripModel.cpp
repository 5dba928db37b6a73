/*
 * Keeps a directory's pictures as list rows, sorted and filtered, with thumbnails fetched when a
 * view asks for them. A file gets an entry whose number stays fixed until Clear; m_rows holds the
 * entry numbers in display order, and m_byName finds the live entry of a name. Files come from the
 * lister in batches or singly through AddPicture, are examined on other threads, and enter the
 * model through queued calls on its own thread. A generation number, raised by Clear, travels with
 * that work, so that late results for an earlier directory are dropped.
 */
#include "ui/PictureStripModel.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <algorithm>

#include "ui/ThumbnailLoader.h"

namespace {
// Saved pictures are shown together, at most this often: every insertion
// lays the whole grid out again.
constexpr int kFlushMs = 100;
}  // namespace

CPictureStripModel::CPictureStripModel(const CThumbnailCache& cache, QObject* parent)
    : QAbstractListModel(parent), m_icons(kIconCacheKB), m_pLoader(std::make_unique<CThumbnailLoader>(cache))
{
    QPixmap empty(CThumbnailCache::kSize, CThumbnailCache::kSize);
    empty.fill(Qt::transparent);
    m_placeholder = QIcon(empty);
    connect(m_pLoader.get(), &CThumbnailLoader::ready, this, &CPictureStripModel::OnThumbnail, Qt::QueuedConnection);
    connect(m_pLoader.get(), &CThumbnailLoader::dropped, this, &CPictureStripModel::OnDropped, Qt::QueuedConnection);
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    connect(&m_flush, &QTimer::timeout, this, &CPictureStripModel::FlushSaved);
    m_checks.setMaxThreadCount(2);
}

CPictureStripModel::~CPictureStripModel()
{
    // The lister and the checks post calls to this object from their own threads, so both have
    // ended before its members are destroyed.
    m_pLister.reset();
    m_checks.waitForDone();
    m_pLoader.reset();
}

int CPictureStripModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CPictureStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size())) return QVariant();
    const int entry = m_rows[std::size_t(index.row())];
    const Entry& e = m_entries[std::size_t(entry)];
    switch (role) {
    case Qt::DisplayRole: return e.name;
    case Qt::ToolTipRole: return QDir::toNativeSeparators(PathOf(e));
    case Qt::DecorationRole:
        // A miss asks for the thumbnail and shows the placeholder meanwhile; OnThumbnail then
        // announces the change and the view comes back here. An icon the cache has evicted is
        // simply requested again.
        if (const QIcon* icon = m_icons.object(entry)) return *icon;
        RequestThumbnail(entry);
        return m_placeholder;
    case PathRole: return PathOf(e);
    case StateRole: return int(m_icons.contains(entry) ? Picture : Pending);
    default: return QVariant();
    }
}

bool CPictureStripModel::HasThumbnail(int row) const
{
    return row >= 0 && row < int(m_rows.size()) && m_icons.contains(m_rows[std::size_t(row)]);
}

void CPictureStripModel::RequestThumbnail(int entry) const
{
    // One request per entry at a time: the mark stays until OnThumbnail or OnDropped takes it
    // away, however often the view repaints.
    if (m_requested.contains(entry)) return;
    m_requested.insert(entry, true);
    m_pLoader->Request(Key(entry), PathOf(m_entries[std::size_t(entry)]));
}

QString CPictureStripModel::PathAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? PathOf(m_entries[std::size_t(m_rows[std::size_t(row)])]) : QString();
}

// Asked for every thumbnail that arrives: the rows are indexed once each
// time they move, not searched each time.
int CPictureStripModel::RowOfEntry(int entry) const
{
    // Code that changes m_rows must set m_bRowsMoved, or this table keeps giving the old rows.
    if (m_bRowsMoved) {
        m_rowOfEntry.assign(m_entries.size(), -1);
        for (std::size_t r = 0; r < m_rows.size(); ++r) m_rowOfEntry[std::size_t(m_rows[r])] = int(r);
        m_bRowsMoved = false;
    }
    return entry >= 0 && std::size_t(entry) < m_rowOfEntry.size() ? m_rowOfEntry[std::size_t(entry)] : -1;
}

int CPictureStripModel::RowOf(const QString& path) const
{
    const QFileInfo info(path);
    if (QDir::cleanPath(info.absolutePath()) + '/' != QDir::cleanPath(QFileInfo(m_strDir).absoluteFilePath()) + '/')
        return -1;
    auto it = m_byName.find(info.fileName());
    return it == m_byName.end() ? -1 : RowOfEntry(*it);
}

// Orders names with digit runs taken as numbers: for "img2" and "img10" the letters match, then
// the runs are 1 and 2 digits long, so "img2" comes first, where plain comparison would put
// "img10" first.
bool CPictureStripModel::NameLess(const QString& a, const QString& b)
{
    const QChar* p = a.constData();
    const QChar* pe = p + a.size();
    const QChar* q = b.constData();
    const QChar* qe = q + b.size();
    while (p < pe && q < qe) {
        if (p->isDigit() && q->isDigit()) {
            // Compare the runs by value: skip leading zeros, then the longer
            // run is larger, then digit by digit.
            const QChar* ps = p;
            const QChar* qs = q;
            while (ps < pe && *ps == u'0') ++ps;
            while (qs < qe && *qs == u'0') ++qs;
            const QChar* pd = ps;
            const QChar* qd = qs;
            while (pd < pe && pd->isDigit()) ++pd;
            while (qd < qe && qd->isDigit()) ++qd;
            if (pd - ps != qd - qs) return pd - ps < qd - qs;
            for (; ps < pd; ++ps, ++qs)
                if (*ps != *qs) return *ps < *qs;
            // Runs of equal value are passed whole, whatever their leading zeros: "a07b" and "a7c"
            // are decided by b and c.
            p = pd;
            q = qd;
            continue;
        }
        if (*p != *q) return *p < *q;
        ++p;
        ++q;
    }
    return (pe - p) < (qe - q);
}

bool CPictureStripModel::Less(int a, int b) const
{
    const Entry& x = m_entries[std::size_t(a)];
    const Entry& y = m_entries[std::size_t(b)];
    switch (m_order) {
    case Order::Newest:
        if (x.mtime != y.mtime) return x.mtime > y.mtime;
        break;
    case Order::Oldest:
        if (x.mtime != y.mtime) return x.mtime < y.mtime;
        break;
    case Order::Name:
        if (x.folded != y.folded) return NameLess(x.folded, y.folded);
        if (x.name != y.name) return x.name < y.name;
        return x.mtime > y.mtime;
    }
    if (x.folded != y.folded) return NameLess(x.folded, y.folded);
    return x.name < y.name;
}

bool CPictureStripModel::Matches(const Entry& e) const
{
    return m_strFilterFolded.isEmpty() || e.folded.contains(m_strFilterFolded);
}

int CPictureStripModel::AddEntry(const CPictureLister::Found& f)
{
    Entry e;
    e.name = f.name;
    e.folded = f.name.toCaseFolded();
    e.mtime = f.mtime;
    e.size = f.size;
    // The index is the entry's identity in m_rows, the icon cache, the requests and the thumbnail
    // keys, so until Clear an entry that goes is marked dead by bLive, not erased.
    const int entry = int(m_entries.size());
    m_entries.push_back(std::move(e));
    m_byName.insert(f.name, entry);
    ++m_nLive;
    return entry;
}

// New entries go where the order puts them: at one end in one insertion
// when they all belong there (a listing's batches for newest first, a
// saved picture at the top), otherwise appended and merged in by one
// reordering.
void CPictureStripModel::InsertEntries(std::vector<int> added)
{
    // Entries the filter rejects get no row but stay in m_entries, where SetFilter finds them
    // later.
    added.erase(std::remove_if(added.begin(), added.end(),
                               [this](int i) { return !Matches(m_entries[std::size_t(i)]); }),
                added.end());
    if (added.empty()) return;
    auto less = [this](int a, int b) { return Less(a, b); };
    std::sort(added.begin(), added.end(), less);
    const int n = int(added.size());
    const int old = int(m_rows.size());
    if (old > 0 && Less(added.back(), m_rows.front())) {
        beginInsertRows(QModelIndex(), 0, n - 1);
        m_rows.insert(m_rows.begin(), added.begin(), added.end());
        m_bRowsMoved = true;
        endInsertRows();
        return;
    }
    beginInsertRows(QModelIndex(), old, old + n - 1);
    m_rows.insert(m_rows.end(), added.begin(), added.end());
    m_bRowsMoved = true;
    endInsertRows();
    // The append was enough if the first new entry does not belong before the old last row.
    if (old == 0 || !Less(added.front(), m_rows[std::size_t(old - 1)])) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes name rows, which the merge moves, so their entries are noted first and
    // looked up again afterwards. Rows holding entries 4, 7 with 5 appended merge to 4, 5, 7: an
    // index on entry 7 goes from row 1 to row 2.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entries;
    for (const QModelIndex& i : before) entries.push_back(m_rows[std::size_t(i.row())]);
    std::inplace_merge(m_rows.begin(), m_rows.begin() + old, m_rows.end(), less);
    m_bRowsMoved = true;
    QHash<int, int> rowOf;
    for (int e : entries) rowOf.insert(e, -1);
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (rowOf.contains(m_rows[std::size_t(r)])) rowOf[m_rows[std::size_t(r)]] = r;
    QModelIndexList after;
    for (int e : entries) after.push_back(index(rowOf.value(e)));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Every shown row sorted again, as one reordering that keeps the
// selection and the current picture.
void CPictureStripModel::Resort()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entries;
    for (const QModelIndex& i : before) entries.push_back(m_rows[std::size_t(i.row())]);
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](int a, int b) { return Less(a, b); });
    m_bRowsMoved = true;
    std::vector<int> rowOf(m_entries.size(), -1);
    for (int r = 0; r < int(m_rows.size()); ++r) rowOf[std::size_t(m_rows[std::size_t(r)])] = r;
    QModelIndexList after;
    for (int e : entries) after.push_back(index(rowOf[std::size_t(e)]));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CPictureStripModel::SetOrder(Order order)
{
    if (order == m_order) return;
    // Less reads m_order, so it is set before sorting; the rows must follow at once, as
    // InsertEntries merges into rows it takes to be sorted.
    m_order = order;
    Resort();
}

void CPictureStripModel::SetFilter(const QString& text)
{
    if (text == m_strFilter) return;
    m_strFilter = text;
    m_strFilterFolded = text.toCaseFolded();
    // A reset, unlike Resort, drops the view's selection and persistent indexes. Rows are rebuilt
    // from the live entries, so hidden ones return when they match.
    beginResetModel();
    m_rows.clear();
    m_bRowsMoved = true;
    for (int i = 0; i < int(m_entries.size()); ++i)
        if (m_entries[std::size_t(i)].bLive && Matches(m_entries[std::size_t(i)])) m_rows.push_back(i);
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](int a, int b) { return Less(a, b); });
    m_bRowsMoved = true;
    endResetModel();
    emit countChanged();
}

void CPictureStripModel::Clear()
{
    // Resetting the lister waits for its thread; calls it has queued already still arrive, and the
    // raised generation makes them return early. m_nPending is left alone, because outstanding
    // checks still count themselves down in OnChecked.
    m_pLister.reset();
    m_pLoader->Cancel();
    ++m_generation;
    beginResetModel();
    m_entries.clear();
    m_rows.clear();
    m_bRowsMoved = true;
    m_byName.clear();
    m_nLive = 0;
    m_icons.clear();
    m_requested.clear();
    m_saved.clear();
    endResetModel();
    emit countChanged();
}

void CPictureStripModel::LoadDirectory(const QString& dir)
{
    Clear();
    m_strDir = dir.endsWith('/') ? dir : dir + '/';
    const quint64 generation = m_generation;
    // The callback runs on the lister's thread, so it touches no model state and only queues a
    // call; the generation was copied beforehand, in the model's thread.
    m_pLister = std::make_unique<CPictureLister>(m_strDir, [this, generation](QVector<CPictureLister::Found> batch,
                                                                                bool last) {
        // The lister is stopped before the model goes, so it is there.
        QMetaObject::invokeMethod(
            this, [this, generation, batch = std::move(batch), last] { OnListed(generation, batch, last); },
            Qt::QueuedConnection);
    });
}

void CPictureStripModel::OnListed(quint64 generation, const QVector<CPictureLister::Found>& batch, bool last)
{
    if (generation != m_generation) return;
    std::vector<int> added;
    added.reserve(std::size_t(batch.size()));
    for (const CPictureLister::Found& f : batch)
        if (!m_byName.contains(f.name)) added.push_back(AddEntry(f));  // a saved one came first
    InsertEntries(std::move(added));
    if (last) {
        // Joined here, after its last batch: it has nothing left to do.
        m_pLister.reset();
        emit listingFinished();
    }
    emit countChanged();
}

void CPictureStripModel::AddPicture(const QString& path)
{
    const QFileInfo info(path);
    // With no directory loaded, the first saved picture decides which one the gallery shows.
    if (m_strDir.isEmpty()) m_strDir = info.absolutePath() + '/';
    // The gallery shows one directory; a file saved elsewhere is not in it.
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(m_strDir).absoluteFilePath())) return;
    // Counted before the check starts, so OnChecked can tell whether more saved files are still on
    // their way.
    ++m_nPending;
    m_checks.start([this, path, generation = m_generation] {
        const QFileInfo file(path);
        CPictureLister::Found f;
        f.name = file.fileName();
        f.mtime = file.lastModified().toMSecsSinceEpoch();
        f.size = file.size();
        const bool picture = file.isFile() && CPictureLister::IsPicture(path);
        QMetaObject::invokeMethod(this, [this, generation, f, picture] { OnChecked(generation, f, picture); },
                                  Qt::QueuedConnection);
    });
}

void CPictureStripModel::OnChecked(quint64 generation, const CPictureLister::Found& found, bool isPicture)
{
    // Comes before the generation test, so that stale checks and files that are no pictures are
    // counted off too.
    --m_nPending;
    if (generation != m_generation || !isPicture) return;
    m_saved.push_back(found);
    // While the timer runs, pictures just gather in m_saved for its timeout. Of three files saved
    // at once, the first check may return with m_nPending at 2: the timer starts, and those
    // checked within 100 ms appear together. A lone file leaves 0 and shows immediately.
    if (!m_flush.isActive()) {
        // The first picture of a quiet spell at once; a burst together.
        if (m_nPending == 0) {
            FlushSaved();
            m_flush.start();
        } else {
            m_flush.start();
        }
    }
}

void CPictureStripModel::FlushSaved()
{
    if (m_saved.empty()) return;
    std::vector<CPictureLister::Found> saved;
    saved.swap(m_saved);
    // Saved again under a name shown already: the old entry shows the old
    // picture, and goes.
    QList<int> replaced;
    // Rows are collected before any is removed, so the numbers all refer to the same state.
    // RemoveRows also frees the names; a name still found in m_byName afterwards had no row.
    for (const CPictureLister::Found& f : saved) {
        auto it = m_byName.find(f.name);
        if (it == m_byName.end()) continue;
        const int row = RowOfEntry(*it);
        if (row >= 0) replaced.push_back(row);
    }
    RemoveRows(replaced);
    for (const CPictureLister::Found& f : saved) {
        auto it = m_byName.find(f.name);
        if (it != m_byName.end()) {  // hidden by the filter
            m_entries[std::size_t(*it)].bLive = false;
            m_byName.erase(it);
            --m_nLive;
        }
    }
    std::vector<int> added;
    for (const CPictureLister::Found& f : saved)
        if (!m_byName.contains(f.name)) added.push_back(AddEntry(f));
    InsertEntries(std::move(added));
    emit countChanged();
}

void CPictureStripModel::RemoveRows(QList<int> rows)
{
    // Sorted without duplicates, rows 2, 3, 7 go as 7 and then 2 to 3; starting at the bottom
    // keeps the remaining numbers valid.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the bottom up, a run of neighbours at a time.
    for (int i = int(rows.size()) - 1; i >= 0;) {
        int last = rows[i], first = last;
        while (i > 0 && rows[i - 1] == first - 1) first = rows[--i];
        --i;
        // A run that reaches outside the list is skipped whole.
        if (first < 0 || last >= int(m_rows.size())) continue;
        beginRemoveRows(QModelIndex(), first, last);
        for (int r = first; r <= last; ++r) {
            const int entry = m_rows[std::size_t(r)];
            Entry& e = m_entries[std::size_t(entry)];
            // The entry stays as a dead one; a thumbnail still on its way to it is discarded by
            // the bLive test in OnThumbnail.
            e.bLive = false;
            m_byName.remove(e.name);
            m_icons.remove(entry);
            --m_nLive;
        }
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        m_bRowsMoved = true;
        endRemoveRows();
    }
    emit countChanged();
}

void CPictureStripModel::OnThumbnail(quint64 key, const QImage& image)
{
    // The key holds the generation in its upper 32 bits and the entry in the lower. Entry numbers
    // start again at 0 after Clear, so without this test an old image could land on a new picture.
    if ((key >> 32) != m_generation) return;
    const int entry = int(quint32(key));
    m_requested.remove(entry);
    if (entry >= int(m_entries.size()) || !m_entries[std::size_t(entry)].bLive) return;
    const int row = RowOfEntry(entry);
    if (image.isNull()) {
        // Its header promised a picture, the decoder found none.
        if (row >= 0) RemoveRows({row});
        return;
    }
    // The cache owns the icon and counts its cost in KB, at least 1: 256 by 256 pixels at 4 bytes
    // each cost 256.
    m_icons.insert(entry, new QIcon(QPixmap::fromImage(image)),
                   std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    if (row >= 0) emit dataChanged(index(row), index(row), {Qt::DecorationRole, StateRole});
}

void CPictureStripModel::OnDropped(quint64 key)
{
    // With the mark gone, the entry is requested again when the view next asks for its icon. A key
    // of an earlier generation must not clear a new entry's mark.
    if ((key >> 32) == m_generation) m_requested.remove(int(quint32(key)));
}

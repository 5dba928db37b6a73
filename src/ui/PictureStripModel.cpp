#include "ui/PictureStripModel.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace {

// Thumbnails of every shape sit on one square, so that the names under
// them stand in one line.
QPixmap Squared(const QImage& image)
{
    QPixmap square(CThumbnailCache::kSize, CThumbnailCache::kSize);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((square.width() - image.width()) / 2, (square.height() - image.height()) / 2, image);
    return square;
}

}  // namespace

CPictureStripModel::CPictureStripModel(const CThumbnailCache& cache, QObject* parent)
    : QAbstractListModel(parent), m_cache(cache)
{
    // Two decoders keep thumbnails coming without taking the machine; the
    // window's own thread stays free either way.
    m_pool.setMaxThreadCount(2);
    m_pool.setThreadPriority(QThread::LowPriority);
    QPixmap empty(CThumbnailCache::kSize, CThumbnailCache::kSize);
    empty.fill(Qt::transparent);
    m_placeholder = QIcon(empty);
}

CPictureStripModel::~CPictureStripModel()
{
    *m_pCancelled = true;
    m_pool.clear();
    m_pool.waitForDone();
}

int CPictureStripModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CPictureStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size()) return QVariant();
    const Item& item = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole: return QFileInfo(item.path).fileName();
    case Qt::ToolTipRole: return QDir::toNativeSeparators(item.path);
    case Qt::DecorationRole: return item.state == Pending ? m_placeholder : item.icon;
    case PathRole: return item.path;
    case StateRole: return int(item.state);
    default: return QVariant();
    }
}

QString CPictureStripModel::PathAt(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items[row].path : QString();
}

int CPictureStripModel::RowOf(const QString& path) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].path == path) return i;
    return -1;
}

int CPictureStripModel::RowOf(quint64 id) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].id == id) return i;
    return -1;
}

void CPictureStripModel::AddPicture(const QString& path)
{
    // Saved again under the same name: the old entry shows an old picture.
    int old = RowOf(path);
    if (old >= 0) {
        beginRemoveRows(QModelIndex(), old, old);
        m_items.removeAt(old);
        endRemoveRows();
    }
    InsertAt(0, path);
    DropBeyondLimit();
}

void CPictureStripModel::InsertAt(int row, const QString& path)
{
    beginInsertRows(QModelIndex(), row, row);
    Item item;
    item.path = path;
    item.id = m_nextId++;
    m_items.insert(row, item);
    endInsertRows();
    RequestThumbnail(m_items[row]);
}

void CPictureStripModel::DropBeyondLimit()
{
    if (m_items.size() <= kMaxItems) return;
    beginRemoveRows(QModelIndex(), kMaxItems, int(m_items.size()) - 1);
    m_items.erase(m_items.begin() + kMaxItems, m_items.end());
    endRemoveRows();
}

void CPictureStripModel::Clear()
{
    ++m_generation;
    beginResetModel();
    m_items.clear();
    endResetModel();
}

void CPictureStripModel::RequestThumbnail(const Item& item)
{
    ++m_nPending;
    m_pool.start([this, cache = m_cache, path = item.path, id = item.id, cancelled = m_pCancelled] {
        QImage image;
        if (!*cancelled) image = cache.Thumbnail(path);
        // The model waits for this worker before it goes, so it is there.
        QMetaObject::invokeMethod(this, [this, id, image] { OnThumbnail(id, image); }, Qt::QueuedConnection);
    });
}

void CPictureStripModel::OnThumbnail(quint64 id, const QImage& image)
{
    int row = RowOf(id);
    if (row >= 0) {
        Item& item = m_items[row];
        if (image.isNull()) {
            item.state = NotAPicture;
            item.icon = m_icons.icon(QFileInfo(item.path));
        } else {
            item.state = Picture;
            item.icon = QIcon(Squared(image));
        }
        emit dataChanged(index(row), index(row), {Qt::DecorationRole, StateRole});
    }
    Done();
}

void CPictureStripModel::LoadDirectory(const QString& dir, int limit)
{
    ++m_nPending;
    m_pool.start([this, dir, limit, generation = m_generation, cancelled = m_pCancelled] {
        QStringList paths;
        if (!*cancelled) {
            const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files, QDir::Time);
            for (const QFileInfo& f : files) {
                if (paths.size() >= limit) break;
                paths.push_back(f.filePath());
            }
        }
        QMetaObject::invokeMethod(this, [this, generation, paths] { OnListed(generation, paths); },
                                  Qt::QueuedConnection);
    });
}

void CPictureStripModel::OnListed(quint64 generation, const QStringList& paths)
{
    if (generation == m_generation) {
        for (const QString& path : paths) {
            if (m_items.size() >= kMaxItems) break;
            if (RowOf(path) < 0) InsertAt(int(m_items.size()), path);
        }
    }
    Done();
}

void CPictureStripModel::Done()
{
    --m_nPending;
}

#include "ui/GalleryView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

CGalleryView::CGalleryView(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    // One pass over every row: a batched layout would grow the scroll bar
    // for seconds on a large directory.
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setTextElideMode(Qt::ElideMiddle);
    setIconSize(QSize(kIcon, kIcon));
    setGridSize(QSize(kIcon + 24, kIcon + fontMetrics().height() + 14));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(gridSize().height() / 4);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QListView::activated, this, &CGalleryView::openRequested);
}

int CGalleryView::Columns() const
{
    return std::max(1, viewport()->width() / gridSize().width());
}

QList<int> CGalleryView::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
    if (rows.isEmpty() && currentIndex().isValid()) rows.push_back(currentIndex().row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Enter opens the picture here; the window would otherwise take it for
// its default button and start a pass.
void CGalleryView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid()) emit openRequested(currentIndex());
        event->accept();
        return;
    case Qt::Key_Delete:
        emit deleteRequested();
        event->accept();
        return;
    default: QListView::keyPressEvent(event);
    }
}

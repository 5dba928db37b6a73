// The grid of the gallery: a QListView in icon mode whose cells all have
// one size, so that it lays out and scrolls 100,000 pictures as quickly as
// a hundred (only the rows in sight are painted, and only they ask for
// thumbnails). Its columns follow its width. Enter opens the current
// picture, Delete asks for the selected ones to go to the Trash.
#pragma once

#include <QListView>

class CGalleryView : public QListView {
    Q_OBJECT
public:
    static constexpr int kIcon = 128;  // the thumbnails' own size

    explicit CGalleryView(QWidget* parent = nullptr);
    // Selected rows, in order; the current one when none is selected.
    QList<int> SelectedRows() const;
    int Columns() const;

signals:
    void openRequested(const QModelIndex& index);
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

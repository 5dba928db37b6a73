// The Group Select dialog: All Groups (the host's known groups that are not
// active) and Active Groups (the groups the job walks, in order). Refresh
// fills All Groups from the server in the background; OK saves both lists
// as the host's group list files.
//
// A host offers tens of thousands of groups, so each list is a view over a
// model of its names, shown through a filter (the dialog's Filter field):
// narrowing 50,000 names costs one pass over them, not 50,000 widgets.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QString>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "groups/Refresh.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The names of one list, in its order. Each keeps its bytes as read or
// received, so that a name that is not valid UTF-8 is written back
// unchanged; the text shown is made once, when the name arrives.
class CGroupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int Count() const { return int(m_entries.size()); }
    const CString& Name(int row) const { return m_entries[std::size_t(row)].name; }
    const QString& Shown(int row) const { return m_entries[std::size_t(row)].shown; }

    void Insert(int row, const CString& name);
    // Each a single change of the list, however many names it holds.
    void Append(const CStringList& names);
    void Replace(const CStringList& names);
    // rows ascending; each run of neighbours goes at once.
    CStringList Remove(const std::vector<int>& rows);
    // The entry at from goes to stand before the one now at to (Count() for
    // the end).
    void Move(int from, int to);

private:
    struct Entry {
        CString name;
        QString shown;
    };
    static Entry MakeEntry(const CString& name);
    std::vector<Entry> m_entries;
};

// The names a filter text lets through: those that hold it, letters
// compared without case. An empty text lets every name through.
class CGroupFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetText(const QString& text);
    const QString& Text() const { return m_strText; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_strText;
};

// One of the dialog's two lists. Rows are rows of the whole list (its
// model), whatever the filter hides; the view shows and selects only the
// rows the filter lets through.
class CGroupList : public QListView {
    Q_OBJECT
public:
    explicit CGroupList(QWidget* parent);

    CGroupListModel* Model() const { return m_pModel; }
    CGroupFilter* Filter() const { return m_pFilter; }
    int count() const { return m_pModel->Count(); }
    QString Text(int row) const { return m_pModel->Shown(row); }

    // The current entry's row, -1 for none (or one the filter hides).
    int currentRow() const;
    // Makes row the current entry and the only one selected; a row the
    // filter hides, or -1, leaves the list with none.
    void setCurrentRow(int row);
    // The selected rows, ascending; hidden rows are never selected.
    std::vector<int> SelectedRows() const;
    // The rows shown, as positions in the view, and back.
    int ShownCount() const { return m_pFilter->rowCount(); }
    int ShownRow(int row) const;
    int RowShownAt(int position) const;
    void SetCurrentShown(int position);
    bool IsShownSelected(int position) const;
    QRect VisualRect(int row) const;

private:
    CGroupListModel* m_pModel;
    CGroupFilter* m_pFilter;
};

class CGroupSelectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGroupSelectDlg(QWidget* parent = nullptr);
    ~CGroupSelectDlg() override;

    CDialogControls& Controls() { return m_controls; }
    CGroupList* AllGroups() const { return m_pAllGroups; }
    CGroupList* ActiveGroups() const { return m_pActiveGroups; }
    QLineEdit* FilterEdit() const { return m_pFilterEdit; }
    bool IsRefreshing() const { return m_bRefreshing; }
    // The refresh under way or the last one; none before the first.
    CGroupListRefresh* ListRefresh() const { return m_pRefresh.get(); }

    // Where a name goes among sorted entries: letters compared without case.
    static int SortedPosition(const CGroupListModel* list, const QString& text);
    static bool LessNoCase(const QString& a, const QString& b);

    // The profile key of the size the user last gave the dialog.
    static constexpr const char* kGeometryKey = "GroupSelectGeometry";

    CString m_strHost;
    CString m_strGroupsFile;
    CString m_strAllGroupsFile;

public slots:
    void OnAddGroup();
    void OnRemoveGroup();
    void OnMoveUp();
    void OnMoveDown();
    void OnRefresh();
    void OnStopRefresh();
    void accept() override;  // OnOK
    void reject() override;  // OnCancel
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeLists(const res::Template& t);
    void MakeFilter();
    void LayOut();
    void RestoreSize();
    void SaveSize();

    void OnInitDialog();
    void OnFilterChanged(const QString& text);
    void OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
    void OnGroupsList(WPARAM code);
    void OnGroupsDone();
    void Move(CGroupList* source, CGroupList* destination, QPushButton* sourceButton,
              QPushButton* oppositeButton, bool sorted);
    QPushButton* Button(int id) const;

    // What a refresh does to All Groups.
    void BeginMerge();
    void TakeArrivedNames();
    void EndMerge();
    CStringList Names() const;

    CDialogControls m_controls;
    CGroupList* m_pAllGroups = nullptr;
    CGroupList* m_pActiveGroups = nullptr;
    QLabel* m_pFilterLabel = nullptr;
    QLineEdit* m_pFilterEdit = nullptr;
    // Where each control stands at the dialog's smallest size; LayOut gives
    // the lists what the dialog has beyond it.
    std::vector<std::pair<QWidget*, QRect>> m_baseRects;
    QSize m_baseSize;

    std::unique_ptr<CQtWindowCalls> m_pCalls;
    // What a refresh works with, as read when the dialog opened: the
    // GroupIncl words, and the active groups (never offered).
    CStringList m_listGroupIncl;
    CStringList m_listActiveGroups;
    std::unique_ptr<CGroupListRefresh> m_pRefresh;
    bool m_bRefreshing = false;

    // What the refresh under way has handed over, and what All Groups showed
    // when it began. A list that began empty has nothing to keep: it shows
    // each name as it arrives, which is then also the whole list once the
    // server has sent all of it, so neither the names shown nor those
    // arrived are kept for a rebuild (a long refresh into an empty list
    // would spend more on them than on the list).
    bool m_bMergeBeganEmpty = true;
    std::unordered_set<std::string> m_mergeShown;
    CStringList m_mergeArrived;
};

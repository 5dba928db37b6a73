// The Group Select dialog: All Groups (the host's known groups that are not
// active) and Active Groups (the groups the job walks, in order). Refresh
// fills All Groups from the server in the background; OK saves both lists
// as the host's group list files.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <unordered_set>

#include "groups/Refresh.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

class CGroupSelectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CGroupSelectDlg(QWidget* parent = nullptr);
    ~CGroupSelectDlg() override;

    CDialogControls& Controls() { return m_controls; }
    QListWidget* AllGroups() const;
    QListWidget* ActiveGroups() const;
    bool IsRefreshing() const { return m_bRefreshing; }
    // The refresh under way or the last one; none before the first.
    CGroupListRefresh* ListRefresh() const { return m_pRefresh.get(); }

    // Where a name goes among sorted entries: letters compared without case.
    static int SortedPosition(const QListWidget* list, const QString& text);
    static bool LessNoCase(const QString& a, const QString& b);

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

private:
    void OnInitDialog();
    void OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
    void OnGroupsList(WPARAM code);
    void OnGroupsDone();
    void Move(QListWidget* source, QListWidget* destination, QPushButton* sourceButton,
              QPushButton* oppositeButton, bool sorted);
    void AddSorted(QListWidget* list, QListWidgetItem* item);
    QPushButton* Button(int id) const;

    // What a refresh does to All Groups.
    void BeginMerge();
    void TakeArrivedNames();
    void EndMerge();
    void AppendAll(const CStringList& names);
    CStringList Names() const;

    CDialogControls m_controls;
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

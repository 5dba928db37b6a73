// The Group Select dialog: All Groups (the host's known groups that are not
// active) and Active Groups (the groups the job walks, in order). Refresh
// fills All Groups from the server in the background; OK saves both lists
// as the host's group list files.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "groups/Refresh.h"
#include "ui/DialogBuilder.h"
#include "ui/QtWindowCalls.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

class CGroupSelectDlg : public QDialog, private IGroupsList {
    Q_OBJECT
public:
    explicit CGroupSelectDlg(QWidget* parent = nullptr);
    ~CGroupSelectDlg() override;

    CDialogControls& Controls() { return m_controls; }
    QListWidget* AllGroups() const;
    QListWidget* ActiveGroups() const;
    bool IsRefreshing() const { return m_bRefreshing; }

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
    void OnGroupsDone();
    void Move(QListWidget* source, QListWidget* destination, QPushButton* sourceButton,
              QPushButton* oppositeButton, bool sorted);
    void AddSorted(QListWidget* list, QListWidgetItem* item);
    QPushButton* Button(int id) const;

    // IGroupsList: what a refresh does to All Groups.
    void SelectFirst() override;
    void Clear() override;
    void Append(const CString& name) override;
    void AppendAll(const CStringList& names) override;
    CStringList Names() const override;

    CDialogControls m_controls;
    std::unique_ptr<CQtWindowCalls> m_pCalls;
    bool m_bRefreshing = false;
    bool m_bDestroying = false;  // messages of a refresh are only acknowledged
};

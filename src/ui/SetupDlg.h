// The Setup dialog: the news host with its list of earlier hosts, the port,
// the download directory, the line range, the four word lists, and the
// login and security of the connection.
#pragma once

#include <QDialog>
#include <map>

#include "platform/String.h"

#include "ui/DialogBuilder.h"

class CCloseupComboBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    CDialogControls& Controls() { return m_controls; }
    CCloseupComboBox* HostBox() const;
    QLineEdit* Edit(int id) const;
    QComboBox* SecurityBox() const;

    QPushButton* BrowseButton() const { return m_pBrowse; }

    // A directory text ends with the separator.
    static QString WithSeparator(const QString& directory);
    // What is wrong with the values shown, naming the field; empty when
    // they can work. The field at fault gets the focus.
    QString Refusal();

public slots:
    void accept() override;  // OnOK
    void OnKillfocusDirectory();
    void OnCloseupHost();
    void OnBrowse();
    void OnSelchangeSecurity();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();

    CDialogControls m_controls;
    QPushButton* m_pBrowse = nullptr;
    std::map<int, CString> m_original;  // each edit box's text as read, as bytes
};

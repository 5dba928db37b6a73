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

class CSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    CDialogControls& Controls() { return m_controls; }
    CCloseupComboBox* HostBox() const;
    QLineEdit* Edit(int id) const;
    QComboBox* SecurityBox() const;

    // A directory text ends with the separator.
    static QString WithSeparator(const QString& directory);

public slots:
    void accept() override;  // OnOK
    void OnKillfocusDirectory();
    void OnCloseupHost();
    void OnSelchangeSecurity();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();

    CDialogControls m_controls;
    std::map<int, CString> m_original;  // each edit box's text as read, as bytes
};

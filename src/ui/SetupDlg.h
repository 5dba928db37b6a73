// The Setup dialog: the news host with its list of earlier hosts, the port,
// the download directory, the line range, the four word lists, the login
// and security of the connection, how many connections a pass opens, and
// the fill servers asked for what the news host lacks.
#pragma once

#include <QDialog>
#include <map>
#include <vector>

#include "platform/String.h"
#include "settings/Settings.h"

#include "ui/DialogBuilder.h"

class CCloseupComboBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// A fill server as Setup holds it until OK: every text as its bytes, so
// one the user leaves alone goes back as it came.
struct CFillServer {
    CString host;
    CString port;
    settings::Security security = settings::Security::None;
    CString user;
    CString password;
    CString connections;
    CString caFile;  // set by hand only; kept with its server

    static CFillServer Read(const CString& section);
    void Write(const CString& section) const;
    QString Shown() const;  // its line in the list; never the password
};

// Controls of Setup beyond its template's, and those of the fill server
// editor (which reuses Setup's numbers for the fields the two share).
namespace setup_ids {
constexpr int IDD_FILLSERVER = 131;
constexpr int IDC_CONNECTIONS = 1060;
constexpr int IDC_FILLS = 1061;
constexpr int IDC_FILL_ADD = 1062;
constexpr int IDC_FILL_EDIT = 1063;
constexpr int IDC_FILL_REMOVE = 1064;
constexpr int IDC_FILL_UP = 1065;
constexpr int IDC_FILL_DOWN = 1066;
constexpr int IDC_FILL_HOST = 1067;
constexpr int IDC_FILL_GROUP = 1068;
}  // namespace setup_ids

// Adds or edits one fill server.
class CFillServerDlg : public QDialog {
    Q_OBJECT
public:
    CFillServerDlg(const CFillServer& server, QWidget* parent = nullptr);

    CDialogControls& Controls() { return m_controls; }
    QLineEdit* Edit(int id) const;
    QComboBox* SecurityBox() const;
    const CFillServer& Server() const { return m_server; }

    QString Refusal();

public slots:
    void accept() override;
    void OnSelchangeSecurity();

private:
    CDialogControls m_controls;
    CFillServer m_server;
};

class CSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    CDialogControls& Controls() { return m_controls; }
    CCloseupComboBox* HostBox() const;
    QLineEdit* Edit(int id) const;
    QComboBox* SecurityBox() const;
    QListWidget* FillList() const;
    const std::vector<CFillServer>& Fills() const { return m_fills; }

    QPushButton* BrowseButton() const { return m_pBrowse; }

    // A directory text ends with the separator.
    static QString WithSeparator(const QString& directory);
    // What is wrong with the values shown, naming the field; empty when
    // they can work. The field at fault gets the focus.
    QString Refusal();

    static constexpr const char* kGeometryKey = "SetupGeometry";

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

public slots:
    void accept() override;  // OnOK
    void OnKillfocusDirectory();
    void OnCloseupHost();
    void OnBrowse();
    void OnSelchangeSecurity();
    void OnAddFill();
    void OnEditFill();
    void OnRemoveFill();
    void OnMoveFillUp();
    void OnMoveFillDown();
    void OnSelchangeFills();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void MakeResizable();
    QRect m_opened;  // where it first showed
    void ShowFills(int current);
    void MoveFill(int by);
    void WriteFills() const;

    CDialogControls m_controls;
    QPushButton* m_pBrowse = nullptr;
    std::map<int, CString> m_original;  // each edit box's text as read, as bytes
    std::vector<CFillServer> m_fills;   // in the order they are asked
};

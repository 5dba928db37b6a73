/*
 * Shows Setup and the editor for one fill server, and moves their values between the profile and
 * the controls. Opening Setup reads the profile once into the boxes, into m_original (the bytes
 * each edit box came from) and into m_fills. The fill server buttons change m_fills alone and
 * redraw the list from it, so Cancel drops those changes. OK first asks Refusal and writes to the
 * profile when nothing is refused. Texts are turned back with their former bytes at hand, so one
 * left alone is stored as it was read. The port and connection checks and the port's change with
 * the security are shared by both dialogs.
 */
#include "ui/SetupDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "settings/Settings.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"
#include "ui/WindowGeometry.h"

namespace {

CString Read(const char* key, const char* def) { return GetProfileString(settings::kAppSection, key, def); }

void Write(const CString& key, const CString& value) { WriteProfileString(settings::kAppSection, key, value); }

// A host entry keeps the bytes it was read as.
CString HostBytes(const CCloseupComboBox* box, int i)
{
    // The item's data holds the bytes given to it in OnInitDialog, and OnCloseupHost carries them
    // along when it moves an entry.
    return ToBytes(box->itemText(i), box->itemData(i).toByteArray().toStdString());
}

// The edit boxes and the keys they hold, in the order OK writes them.
struct Field {
    // The id serves three times over: to find the box, to find its former bytes in m_original and
    // to put the focus there on a refusal. The default is what the box shows when the profile
    // lacks the key.
    int id;
    const char* key;
    const char* def;
};
// OnInitDialog reads through this table and accept writes through it, so a new row here needs only
// an edit box of that id in the template. The host, the security and the multipart switch are
// missing because they aren't plain edit boxes and are read and written on their own.
const Field kFields[] = {
    {res::IDC_SETUP_PORT, settings::kNNTPPort, settings::setup_default::kNNTPPort},
    {res::IDC_SETUP_TIMEOUT, settings::kNNTPTimeout, settings::setup_default::kNNTPTimeout},
    {res::IDC_SETUP_DIRECTORY, settings::kDownloadDirectory, ""},
    {res::IDC_SETUP_MINLINES, settings::kMinLines, settings::setup_default::kMinLines},
    {res::IDC_SETUP_MAXLINES, settings::kMaxLines, settings::setup_default::kMaxLines},
    {res::IDC_SETUP_SUBJECTINCL, settings::kSubjectIncl, settings::setup_default::kSubjectIncl},
    {res::IDC_SETUP_SUBJECTINCL2, settings::kSubjectIncl2, settings::setup_default::kSubjectIncl2},
    {res::IDC_SETUP_SUBJECTEXCL, settings::kSubjectExcl, settings::setup_default::kSubjectExcl},
    {res::IDC_SETUP_GROUPINCL, settings::kGroupIncl, settings::setup_default::kGroupIncl},
    {res::IDC_SETUP_USER, settings::kNNTPUser, ""},
    {res::IDC_SETUP_PASSWORD, settings::kNNTPPassword, ""},
    {setup_ids::IDC_CONNECTIONS, settings::kNNTPConnections, settings::setup_default::kNNTPConnections},
};

// A whole number of digits only (blanks around it allowed), or -1.
qint64 WholeNumber(const QString& text)
{
    // At most 12 characters are taken, which always fit in 64 bits, so toLongLong can't overflow.
    // " 119 " gives 119, while "-1", "+5", "1e3" and an empty text give -1. Since no accepted text
    // is negative, callers can test for a bad text and a low number with one comparison.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 12) return -1;
    for (QChar c : t)
        if (c < '0' || c > '9') return -1;
    return t.toLongLong();
}

// Beside the directory box, in the column of OK and Cancel, where the
// dialog had nothing.
constexpr int kBrowseX = 255, kBrowseY = 40, kBrowseWidth = 50, kBrowseHeight = 14;

// The Security entries, in the order of settings::Security.
const char* const kSecurityShown[] = {"None", "STARTTLS", "TLS"};

using namespace setup_ids;

// Setup's template with the connections and the fill servers below what it
// had, before OK and Cancel in the tab order. The list of fill servers is
// what grows when the dialog is made larger.
const res::Template& SetupWithFillsTemplate()
{
    // Built on the first call and kept, so the reference handed out stays good for every later
    // dialog.
    static const res::Template t = [] {
        res::Template base = res::SetupTemplate();
        // The old bottom edge is the origin for everything added. With top at 200, the group box
        // runs from 214 to 298 and the list inside it from 226 to 290; the new height of 304
        // leaves 6 units below the box. A control added further down needs the height raised as
        // well.
        const int top = base.cy;
        const std::vector<res::Control> added = {
            {-1, res::Kind::RightText, "C&onnections:", 17, top + 1, 67, 11},
            {IDC_CONNECTIONS, res::Kind::Edit, "", 88, top - 2, 28, 13, res::kAutoHScroll},
            {IDC_FILL_GROUP, res::Kind::GroupBox, "Fill servers", 7, top + 14, 301, 84},
            {IDC_FILLS, res::Kind::ListBox, "", 14, top + 26, 232, 64, res::kVScroll | res::kHScroll},
            {IDC_FILL_ADD, res::Kind::PushButton, "&Add...", 253, top + 26, 50, 14},
            {IDC_FILL_EDIT, res::Kind::PushButton, "Edit...", 253, top + 43, 50, 14, res::kDisabled},
            {IDC_FILL_REMOVE, res::Kind::PushButton, "&Remove", 253, top + 60, 50, 14, res::kDisabled},
            {IDC_FILL_UP, res::Kind::PushButton, "Up", 253, top + 77, 24, 14, res::kDisabled},
            {IDC_FILL_DOWN, res::Kind::PushButton, "Down", 279, top + 77, 24, 14, res::kDisabled},
        };
        auto ok = std::find_if(base.controls.begin(), base.controls.end(),
                               [](const res::Control& c) { return c.id == res::IDOK; });
        base.controls.insert(ok, added.begin(), added.end());
        base.cy = top + 104;
        return base;
    }();
    return t;
}

const res::Template& FillServerTemplate()
{
    // The fields that Setup also has carry Setup's ids, which is safe as each dialog looks ids up
    // in its own m_controls. The ids unique to this editor come from setup_ids.
    static const res::Template t{IDD_FILLSERVER, "Fill Server", 250, 108, {
        {-1, res::Kind::RightText, "&Host:", 5, 9, 52, 11},
        {IDC_FILL_HOST, res::Kind::Edit, "", 61, 7, 120, 13, res::kAutoHScroll},
        {-1, res::Kind::RightText, "&Port:", 5, 26, 52, 11},
        {res::IDC_SETUP_PORT, res::Kind::Edit, "", 61, 23, 28, 13, res::kAutoHScroll},
        {-1, res::Kind::RightText, "Se&curity:", 5, 42, 52, 11},
        {res::IDC_SETUP_SECURITY, res::Kind::DropDownList, "", 61, 39, 70, 51},
        {-1, res::Kind::RightText, "&User:", 5, 58, 52, 11},
        {res::IDC_SETUP_USER, res::Kind::Edit, "", 61, 55, 100, 13, res::kAutoHScroll},
        {-1, res::Kind::RightText, "Pass&word:", 5, 74, 52, 11},
        {res::IDC_SETUP_PASSWORD, res::Kind::Edit, "", 61, 71, 100, 13, res::kAutoHScroll | res::kPassword},
        {-1, res::Kind::RightText, "C&onnections:", 5, 90, 52, 11},
        {IDC_CONNECTIONS, res::Kind::Edit, "", 61, 87, 28, 13, res::kAutoHScroll},
        {res::IDOK, res::Kind::DefPushButton, "OK", 190, 7, 50, 14},
        {res::IDCANCEL, res::Kind::PushButton, "Cancel", 190, 24, 50, 14},
    }};
    return t;
}

// The field gets the focus with its text selected, ready to be mended.
QString RefuseField(QLineEdit* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    // Handing the text back lets a check move the focus and refuse in a single return statement.
    return text;
}

// An empty string means the port can be used. Text that is no number comes out of WholeNumber as
// -1 and is caught by the lower bound.
QString PortRefusal(QLineEdit* field)
{
    const qint64 port = WholeNumber(field->text());
    if (port < 1 || port > 65535) return RefuseField(field, "Port must be a number from 1 to 65535");
    return QString();
}

// Used for the news host and for each fill server, so the same limit holds for one server at a
// time and not for their sum.
QString ConnectionsRefusal(QLineEdit* field)
{
    const qint64 n = WholeNumber(field->text());
    if (n < 1 || n > settings::kMaxConnections)
        return RefuseField(field, QStringLiteral("Connections must be a number from 1 to %1")
                                      .arg(settings::kMaxConnections));
    return QString();
}

// A port left at the other mode's usual number follows the choice, so
// that choosing TLS does not leave the connection on the plain port.
void FollowSecurity(QLineEdit* port, int security)
{
    // STARTTLS counts with None here, as it begins on the plain port. Going from None to TLS turns
    // the plain default into the TLS one, and leaving TLS turns it back. A port the user chose,
    // such as 8119, matches neither default and stays.
    const bool tls = security == int(settings::Security::Tls);
    const char* from = tls ? settings::setup_default::kNNTPPort : settings::setup_default::kNNTPTlsPort;
    const char* to = tls ? settings::setup_default::kNNTPTlsPort : settings::setup_default::kNNTPPort;
    if (port->text() == QLatin1String(from)) port->setText(QString::fromLatin1(to));
}

void FillSecurityBox(QComboBox* box, settings::Security security)
{
    // The first item added to an empty combo box becomes current and sends currentIndexChanged.
    // Both dialogs therefore connect that signal after this call: with TLS stored beside the plain
    // default port, an earlier connection would let FollowSecurity change the stored port while
    // the box is being filled.
    for (const char* shown : kSecurityShown) box->addItem(QString::fromUtf8(shown));
    box->setCurrentIndex(int(security));
}

settings::Security ChosenSecurity(const QComboBox* box)
{
    // The index is the enum's value because the entries were added in the enum's order. With
    // nothing selected the index is -1, which is no value of the enum and is taken as None.
    const int security = box->currentIndex();
    return security < 0 ? settings::Security::None : settings::Security(security);
}

}  // namespace

CFillServer CFillServer::Read(const CString& section)
{
    CFillServer s;
    s.host = GetProfileString(section, settings::kNNTPHost, "");
    // Read before the port, since the default port depends on it: a section with TLS and no port
    // key gets the TLS default.
    s.security = settings::ConnectionSecurity(section);
    s.port = GetProfileString(section, settings::kNNTPPort,
                              s.security == settings::Security::Tls ? settings::setup_default::kNNTPTlsPort
                                                                    : settings::setup_default::kNNTPPort);
    s.user = GetProfileString(section, settings::kNNTPUser, "");
    s.password = GetProfileString(section, settings::kNNTPPassword, "");
    s.connections = GetProfileString(section, settings::kNNTPConnections, settings::setup_default::kNNTPConnections);
    s.caFile = GetProfileString(section, settings::kNNTPCAFile, "");
    return s;
}

void CFillServer::Write(const CString& section) const
{
    // These keys are written whatever they hold, so that nothing remains of a server that had this
    // section before. That happens after a move or a removal, when the servers are numbered anew.
    WriteProfileString(section, settings::kNNTPHost, host);
    WriteProfileString(section, settings::kNNTPPort, port);
    WriteProfileString(section, settings::kNNTPSecurity, settings::SecurityName(security));
    WriteProfileString(section, settings::kNNTPUser, user);
    WriteProfileString(section, settings::kNNTPPassword, password);
    WriteProfileString(section, settings::kNNTPConnections, connections);
    // A CA file belongs to its server: one left in a section that another
    // server now takes would be trusted for the wrong one.
    if (!caFile.empty() || !GetProfileString(section, settings::kNNTPCAFile, "").empty())
        WriteProfileString(section, settings::kNNTPCAFile, caFile);
}

QString CFillServer::Shown() const
{
    // Gives for instance "news:563 (TLS, ann, 4 connections)", or "news:563 (TLS, 1 connection)"
    // without a user. The bracket opened here is closed by the last piece of the text.
    QString text = FromBytes(host) + ':' + FromBytes(port) + " (" + kSecurityShown[int(security)];
    if (!user.empty()) text += ", " + FromBytes(user);
    // Compared as a number, so "01" is also shown with the singular.
    const bool one = WholeNumber(FromBytes(connections)) == 1;
    return text + ", " + FromBytes(connections) + (one ? " connection)" : " connections)");
}

// m_server starts as a copy of the server passed in. It supplies the former bytes when accept
// converts the texts, and it carries caFile through an edit, for which there is no control here.
// The caller's own server isn't touched.
CFillServerDlg::CFillServerDlg(const CFillServer& server, QWidget* parent) : QDialog(parent), m_server(server)
{
    m_controls.Build(this, FillServerTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CFillServerDlg::accept);
    connect(m_controls.Get<QPushButton>(res::IDCANCEL), &QPushButton::clicked, this, &CFillServerDlg::reject);
    Edit(IDC_FILL_HOST)->setText(FromBytes(server.host));
    Edit(res::IDC_SETUP_PORT)->setText(FromBytes(server.port));
    Edit(res::IDC_SETUP_USER)->setText(FromBytes(server.user));
    Edit(res::IDC_SETUP_PASSWORD)->setText(FromBytes(server.password));
    Edit(IDC_CONNECTIONS)->setText(FromBytes(server.connections));
    FillSecurityBox(SecurityBox(), server.security);
    // Connected only once the port and the security are filled in, so that loading them doesn't
    // count as a choice by the user.
    connect(SecurityBox(), &QComboBox::currentIndexChanged, this, &CFillServerDlg::OnSelchangeSecurity);
}

QLineEdit* CFillServerDlg::Edit(int id) const { return m_controls.Get<QLineEdit>(id); }
QComboBox* CFillServerDlg::SecurityBox() const { return m_controls.Get<QComboBox>(res::IDC_SETUP_SECURITY); }

void CFillServerDlg::OnSelchangeSecurity() { FollowSecurity(Edit(res::IDC_SETUP_PORT), SecurityBox()->currentIndex()); }

// Stops at the first fault, in the order host, port, connections, so one message is shown and the
// focus lands on the field it speaks of.
QString CFillServerDlg::Refusal()
{
    QLineEdit* host = Edit(IDC_FILL_HOST);
    // Without a host the server would end the list of fill servers there.
    if (host->text().trimmed().isEmpty()) return RefuseField(host, "Host must be given");
    QString refusal = PortRefusal(Edit(res::IDC_SETUP_PORT));
    if (refusal.isEmpty()) refusal = ConnectionsRefusal(Edit(IDC_CONNECTIONS));
    return refusal;
}

void CFillServerDlg::accept()
{
    // Checked before m_server is touched: after a refusal the dialog stays open with its texts,
    // and Server() still returns what it held before.
    const QString refusal = Refusal();
    if (!refusal.isEmpty()) {
        ShowMessageBox(this, refusal);
        return;
    }
    // Each text is converted together with the former bytes of the same field. Pairing it with
    // another field's bytes would break the rule that an untouched text goes back as it came.
    m_server.host = ToBytes(Edit(IDC_FILL_HOST)->text(), m_server.host);
    m_server.port = ToBytes(Edit(res::IDC_SETUP_PORT)->text(), m_server.port);
    m_server.security = ChosenSecurity(SecurityBox());
    m_server.user = ToBytes(Edit(res::IDC_SETUP_USER)->text(), m_server.user);
    m_server.password = ToBytes(Edit(res::IDC_SETUP_PASSWORD)->text(), m_server.password);
    m_server.connections = ToBytes(Edit(IDC_CONNECTIONS)->text(), m_server.connections);
    QDialog::accept();
}

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, SetupWithFillsTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_pBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    // A push button in a dialog is an auto-default one and would take Enter from OK while it has
    // the focus.
    m_pBrowse->setAutoDefault(false);
    m_pBrowse->setGeometry(m_controls.Units().ToPixels(kBrowseX, kBrowseY, kBrowseWidth, kBrowseHeight));
    // The button isn't in the template and was created last, so without these two calls Tab would
    // reach it after everything else. They place it between the directory and Min Lines.
    QWidget::setTabOrder(Edit(res::IDC_SETUP_DIRECTORY), m_pBrowse);
    QWidget::setTabOrder(m_pBrowse, Edit(res::IDC_SETUP_MINLINES));
    connect(m_pBrowse, &QPushButton::clicked, this, &CSetupDlg::OnBrowse);
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CSetupDlg::accept);
    connect(m_controls.Get<QPushButton>(res::IDCANCEL), &QPushButton::clicked, this, &CSetupDlg::reject);
    connect(HostBox(), &CCloseupComboBox::closedUp, this, &CSetupDlg::OnCloseupHost);
    // A line edit has no signal for losing the focus as such, so eventFilter watches its FocusOut.
    Edit(res::IDC_SETUP_DIRECTORY)->installEventFilter(this);
    connect(m_controls.Get<QPushButton>(IDC_FILL_ADD), &QPushButton::clicked, this, &CSetupDlg::OnAddFill);
    connect(m_controls.Get<QPushButton>(IDC_FILL_EDIT), &QPushButton::clicked, this, &CSetupDlg::OnEditFill);
    connect(m_controls.Get<QPushButton>(IDC_FILL_REMOVE), &QPushButton::clicked, this, &CSetupDlg::OnRemoveFill);
    connect(m_controls.Get<QPushButton>(IDC_FILL_UP), &QPushButton::clicked, this, &CSetupDlg::OnMoveFillUp);
    connect(m_controls.Get<QPushButton>(IDC_FILL_DOWN), &QPushButton::clicked, this, &CSetupDlg::OnMoveFillDown);
    connect(FillList(), &QListWidget::currentRowChanged, this, &CSetupDlg::OnSelchangeFills);
    // A double-click edits; Enter stays the dialog's OK.
    connect(FillList(), &QListWidget::itemDoubleClicked, this, &CSetupDlg::OnEditFill);
    FillList()->setToolTip(QStringLiteral("Asked in turn for an article the news host no longer has"));
    MakeResizable();
    OnInitDialog();
    CWindowGeometry::Restore(this, kGeometryKey, size());
}

void CSetupDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Taken at the first showing only. Showing the dialog again after it was hidden must not move
    // the mark that done compares with, or an earlier move by the user would be forgotten.
    if (m_opened.isNull()) m_opened = geometry();
}

// Remembered once the user has moved or sized it: a dialog left as it
// opened writes nothing more to the profile.
void CSetupDlg::done(int result)
{
    // OK, Cancel and Escape all end here, so the place is remembered even when the values are
    // dropped. A dialog that never was shown has a null m_opened and saves nothing.
    if (!m_opened.isNull() && geometry() != m_opened) CWindowGeometry::Save(this, kGeometryKey);
    QDialog::done(result);
}

// Wider, the long texts get the room (the host, the directory, the word
// lists that hold many words) and the buttons keep to the right edge;
// taller, the fill servers' list does.
void CSetupDlg::MakeResizable()
{
    setSizeGripEnabled(true);
    auto* anchors = new CDialogAnchors(this);
    using E = CDialogAnchors::Edge;
    for (int id : {res::IDC_SETUP_HOST, res::IDC_SETUP_DIRECTORY, res::IDC_SETUP_SUBJECTEXCL, res::IDC_SETUP_GROUPINCL})
        anchors->Add(m_controls.Item(id), E::GrowX);
    for (int id : {res::IDOK, res::IDCANCEL, IDC_FILL_ADD, IDC_FILL_EDIT, IDC_FILL_REMOVE, IDC_FILL_UP, IDC_FILL_DOWN})
        anchors->Add(m_controls.Item(id), E::MoveX);
    // Added apart from the loop above, as it has no id in m_controls.
    anchors->Add(m_pBrowse, E::MoveX);
    anchors->Add(m_controls.Item(IDC_FILL_GROUP), E::GrowX | E::GrowY);
    anchors->Add(FillList(), E::GrowX | E::GrowY);
}

// A combo box closes its list when it is destroyed, which would call
// OnCloseupHost on a dialog that is already half gone.
CSetupDlg::~CSetupDlg() { disconnect(HostBox(), nullptr, this, nullptr); }

CCloseupComboBox* CSetupDlg::HostBox() const { return m_controls.Get<CCloseupComboBox>(res::IDC_SETUP_HOST); }
QLineEdit* CSetupDlg::Edit(int id) const { return m_controls.Get<QLineEdit>(id); }
QComboBox* CSetupDlg::SecurityBox() const { return m_controls.Get<QComboBox>(res::IDC_SETUP_SECURITY); }
QListWidget* CSetupDlg::FillList() const { return m_controls.Get<QListWidget>(IDC_FILLS); }

void CSetupDlg::OnInitDialog()
{
    CCloseupComboBox* host = HostBox();
    // Empty hosts are left out, so the list holds at most four entries: the current host first,
    // then the earlier ones in the order of their keys. Each keeps its bytes as item data for
    // HostBytes.
    auto add = [host](const CString& bytes) {
        if (!bytes.empty()) host->addItem(FromBytes(bytes), QByteArray(bytes.data(), qsizetype(bytes.size())));
    };
    const CString current = Read(settings::kNNTPHost, "");
    add(current);
    for (int n = 2; n <= 4; ++n) add(Read(settings::EarlierHostKey(n).c_str(), ""));
    // Adding the first entry makes it the current one. With no current host stored, an earlier
    // host would then appear to be chosen, so the selection and the text are cleared.
    host->setCurrentIndex(current.empty() ? -1 : 0);
    if (current.empty()) host->setEditText(QString());
    // Has to be known before the loop below, which picks the port's default by it.
    const settings::Security security = settings::ParseSecurity(Read(settings::kNNTPSecurity, ""));
    for (const Field& f : kFields) {
        // With TLS from the first byte and no port set, connections go to 563.
        const char* def = f.id == res::IDC_SETUP_PORT && security == settings::Security::Tls
                              ? settings::setup_default::kNNTPTlsPort
                              : f.def;
        // Holds the default when the key is missing. The bytes are kept beside the shown text
        // because accept converts the text with them.
        m_original[f.id] = Read(f.key, def);
        Edit(f.id)->setText(FromBytes(m_original[f.id]));
    }
    FillSecurityBox(SecurityBox(), security);
    connect(SecurityBox(), &QComboBox::currentIndexChanged, this, &CSetupDlg::OnSelchangeSecurity);
    m_controls.Get<QCheckBox>(res::IDC_SETUP_MULTIPART)->setChecked(settings::MultiPart());
    // m_fills is filled before ShowFills draws it, and the first server is selected, or none if
    // there is none.
    for (const CString& section : settings::FillSections()) m_fills.push_back(CFillServer::Read(section));
    ShowFills(m_fills.empty() ? -1 : 0);
}

void CSetupDlg::OnSelchangeSecurity() { FollowSecurity(Edit(res::IDC_SETUP_PORT), SecurityBox()->currentIndex()); }

// Redraws the whole list from m_fills, so call it after each change to m_fills and pass the row to
// select, or -1 for none. List rows and m_fills indexes agree only because of this, and the fill
// server handlers rely on it.
void CSetupDlg::ShowFills(int current)
{
    QListWidget* list = FillList();
    list->clear();
    for (const CFillServer& fill : m_fills) list->addItem(fill.Shown());
    list->setCurrentRow(current);
    // Setting row -1 on a list that had no current row changes nothing and sends no signal, so the
    // buttons are set directly as well.
    OnSelchangeFills();
}

void CSetupDlg::OnSelchangeFills()
{
    // Of three servers, the first can only go down, the last only up and the middle one both ways.
    // Without a selection the row is -1 and all four buttons are off.
    const int row = FillList()->currentRow();
    const int n = int(m_fills.size());
    m_controls.Item(IDC_FILL_EDIT)->setEnabled(row >= 0);
    m_controls.Item(IDC_FILL_REMOVE)->setEnabled(row >= 0);
    m_controls.Item(IDC_FILL_UP)->setEnabled(row > 0);
    m_controls.Item(IDC_FILL_DOWN)->setEnabled(row >= 0 && row + 1 < n);
}

void CSetupDlg::OnAddFill()
{
    // Security starts as None, which is why the plain default port is the matching one. The other
    // texts start empty, and the editor refuses OK until a host is given.
    CFillServer blank;
    blank.port = settings::setup_default::kNNTPPort;
    blank.connections = settings::setup_default::kNNTPConnections;
    CFillServerDlg dlg(blank, this);
    if (dlg.exec() != QDialog::Accepted) return;
    m_fills.push_back(dlg.Server());
    ShowFills(int(m_fills.size()) - 1);
}

void CSetupDlg::OnEditFill()
{
    const int row = FillList()->currentRow();
    if (row < 0) return;
    // The editor works on a copy, so the entry is replaced only after OK and Cancel needs no
    // undoing.
    CFillServerDlg dlg(m_fills[std::size_t(row)], this);
    if (dlg.exec() != QDialog::Accepted) return;
    m_fills[std::size_t(row)] = dlg.Server();
    ShowFills(row);
}

void CSetupDlg::OnRemoveFill()
{
    const int row = FillList()->currentRow();
    if (row < 0) return;
    m_fills.erase(m_fills.begin() + row);
    // The selection stays on the same row, now holding the next server, or falls back to the new
    // last one. Removing row 2 of three gives min(2, 1) = 1; removing the only server gives min(0,
    // -1) = -1, no selection.
    ShowFills(std::min(row, int(m_fills.size()) - 1));
}

void CSetupDlg::OnMoveFillUp() { MoveFill(-1); }
void CSetupDlg::OnMoveFillDown() { MoveFill(+1); }

void CSetupDlg::MoveFill(int by)
{
    // A move past either end is ignored, as is one without a selection. The -1 for no row must be
    // tested by itself, because with a step of +1 it would give the valid target 0.
    const int row = FillList()->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= int(m_fills.size())) return;
    std::swap(m_fills[std::size_t(row)], m_fills[std::size_t(to)]);
    // The selection follows the moved server, so pressing the button again moves the same one
    // further.
    ShowFills(to);
}

// The servers take [Fill1], [Fill2], ... in the order shown; whatever the
// list held beyond them before is emptied, so it asks no removed server.
void CSetupDlg::WriteFills() const
{
    // Sections count from 1 while the vector counts from 0. Two servers fill sections 1 and 2 and
    // end the list at 3; an empty list ends it at 1.
    for (std::size_t i = 0; i < m_fills.size(); ++i) m_fills[i].Write(settings::FillSection(int(i) + 1));
    settings::EndFillsAt(int(m_fills.size()) + 1);
}

QString CSetupDlg::WithSeparator(const QString& directory)
{
    // An empty directory stays empty: "/" would send a pass's pictures to
    // the root of the file system.
    if (directory.isEmpty()) return directory;
    // A text that already ends in the separator comes back unchanged, so it does no harm that this
    // runs on leaving the box and again on OK.
    return directory.endsWith('/') ? directory : directory + '/';
}

void CSetupDlg::OnBrowse()
{
    QLineEdit* dir = Edit(res::IDC_SETUP_DIRECTORY);
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Download Directory"), dir->text());
    // The box keeps its text on Cancel.
    if (chosen.isEmpty()) return;  // cancelled
    dir->setText(WithSeparator(chosen));
}

void CSetupDlg::OnKillfocusDirectory()
{
    QLineEdit* dir = Edit(res::IDC_SETUP_DIRECTORY);
    dir->setText(WithSeparator(dir->text()));
}

bool CSetupDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit(res::IDC_SETUP_DIRECTORY) && event->type() == QEvent::FocusOut)
        OnKillfocusDirectory();
    // The event is only observed and still goes on to the line edit, which needs it for its own
    // focus handling.
    return QDialog::eventFilter(watched, event);
}

// Moves the chosen host to the front: from A, B, C, choosing C gives C, A, B. accept relies on
// this when it takes entry 0 for the current host and numbers the others by their place.
void CSetupDlg::OnCloseupHost()
{
    CCloseupComboBox* host = HostBox();
    int chosen = host->currentIndex();
    if (chosen <= 0) return;
    // Text and bytes are copied out first, because removing the entry drops both.
    QString text = host->itemText(chosen);
    QVariant bytes = host->itemData(chosen);
    host->removeItem(chosen);
    host->insertItem(0, text, bytes);
    host->setCurrentIndex(0);
}

// Reports the first fault only. Being above 0 isn't asked of the line counts: 0 is accepted for
// both, and so are equal numbers. The two are compared only after each is known to be a number, as
// -1 would make the comparison meaningless.
QString CSetupDlg::Refusal()
{
    auto refuse = [this](int id, const QString& text) { return RefuseField(Edit(id), text); };
    const QString port = PortRefusal(Edit(res::IDC_SETUP_PORT));
    if (!port.isEmpty()) return port;
    const qint64 timeout = WholeNumber(Edit(res::IDC_SETUP_TIMEOUT)->text());
    if (timeout < 1 || timeout > settings::kMaxTimeout)
        return refuse(res::IDC_SETUP_TIMEOUT, QStringLiteral("Time-out must be a number of seconds from 1 to %1")
                                                  .arg(settings::kMaxTimeout));
    const qint64 minLines = WholeNumber(Edit(res::IDC_SETUP_MINLINES)->text());
    if (minLines < 0) return refuse(res::IDC_SETUP_MINLINES, "Min Lines must be a whole number");
    const qint64 maxLines = WholeNumber(Edit(res::IDC_SETUP_MAXLINES)->text());
    if (maxLines < 0) return refuse(res::IDC_SETUP_MAXLINES, "Max Lines must be a whole number");
    if (minLines > maxLines) return refuse(res::IDC_SETUP_MINLINES, "Min Lines must not be above Max Lines");
    return ConnectionsRefusal(Edit(IDC_CONNECTIONS));
}

void CSetupDlg::accept()
{
    // Enter pressed in the directory box reaches OK without the focus leaving it, so the separator
    // has to be added here too.
    OnKillfocusDirectory();
    // A value the pass cannot work with is refused here, where the user can
    // mend it, rather than found out later as a pass that saves nothing.
    const QString refusal = Refusal();
    if (!refusal.isEmpty()) {
        ShowMessageBox(this, refusal);
        return;
    }
    CCloseupComboBox* hostBox = HostBox();
    const QString host = hostBox->currentText();
    const int n = hostBox->count();
    // Compared exactly and with case, so that a host typed in another spelling isn't given the
    // bytes of a listed one.
    const int listed = hostBox->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!host.isEmpty()) Write(settings::kNNTPHost, listed >= 0 ? HostBytes(hostBox, listed) : ToBytes(host));

    // Entry 0 was written as the current host, so entry i takes key i + 1: with C, A, B the keys 2
    // and 3 get A and B. The count is tested first, since an empty list has no entry 0.
    if (n > 0 && host == hostBox->itemText(0)) {
        // The current host was kept or chosen from the list.
        for (int i = 1; i < n; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 1), HostBytes(hostBox, i));
    } else {
        // A host was typed: the list moves down one place, the fourth drops out.
        int m = n == 4 ? 3 : n;
        // Here entry 0 is the former host and takes key 2, so entry i takes key i + 2. With A, B,
        // C, D listed and E typed, keys 2 to 4 get A, B and C. The entries come from the box and
        // not from the profile, so writing the new host first loses none of them.
        for (int i = 0; i < m; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 2), HostBytes(hostBox, i));
    }
    for (const Field& f : kFields) Write(f.key, ToBytes(Edit(f.id)->text(), m_original[f.id]));
    Write(settings::kNNTPSecurity, settings::SecurityName(ChosenSecurity(SecurityBox())));
    // Written only when changed, so a hand-typed value stays as it was.
    const bool multiPart = m_controls.Get<QCheckBox>(res::IDC_SETUP_MULTIPART)->isChecked();
    if (multiPart != settings::MultiPart()) Write(settings::kMultiPart, multiPart ? "yes" : "no");
    WriteFills();
    QDialog::accept();
}

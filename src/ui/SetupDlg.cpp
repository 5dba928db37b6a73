#include "ui/SetupDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "settings/Settings.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"

namespace {

CString Read(const char* key, const char* def) { return GetProfileString(settings::kAppSection, key, def); }

void Write(const CString& key, const CString& value) { WriteProfileString(settings::kAppSection, key, value); }

// A host entry keeps the bytes it was read as.
CString HostBytes(const CCloseupComboBox* box, int i)
{
    return ToBytes(box->itemText(i), box->itemData(i).toByteArray().toStdString());
}

// The edit boxes and the keys they hold, in the order OK writes them.
struct Field {
    int id;
    const char* key;
    const char* def;
};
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
};

// A whole number of digits only (blanks around it allowed), or -1.
qint64 WholeNumber(const QString& text)
{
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

}  // namespace

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::SetupTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_pBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    m_pBrowse->setAutoDefault(false);
    m_pBrowse->setGeometry(m_controls.Units().ToPixels(kBrowseX, kBrowseY, kBrowseWidth, kBrowseHeight));
    QWidget::setTabOrder(Edit(res::IDC_SETUP_DIRECTORY), m_pBrowse);
    QWidget::setTabOrder(m_pBrowse, Edit(res::IDC_SETUP_MINLINES));
    connect(m_pBrowse, &QPushButton::clicked, this, &CSetupDlg::OnBrowse);
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CSetupDlg::accept);
    connect(m_controls.Get<QPushButton>(res::IDCANCEL), &QPushButton::clicked, this, &CSetupDlg::reject);
    connect(HostBox(), &CCloseupComboBox::closedUp, this, &CSetupDlg::OnCloseupHost);
    for (const char* shown : kSecurityShown) SecurityBox()->addItem(QString::fromUtf8(shown));
    Edit(res::IDC_SETUP_DIRECTORY)->installEventFilter(this);
    OnInitDialog();
}

// A combo box closes its list when it is destroyed, which would call
// OnCloseupHost on a dialog that is already half gone.
CSetupDlg::~CSetupDlg() { disconnect(HostBox(), nullptr, this, nullptr); }

CCloseupComboBox* CSetupDlg::HostBox() const { return m_controls.Get<CCloseupComboBox>(res::IDC_SETUP_HOST); }
QLineEdit* CSetupDlg::Edit(int id) const { return m_controls.Get<QLineEdit>(id); }
QComboBox* CSetupDlg::SecurityBox() const { return m_controls.Get<QComboBox>(res::IDC_SETUP_SECURITY); }

void CSetupDlg::OnInitDialog()
{
    CCloseupComboBox* host = HostBox();
    auto add = [host](const CString& bytes) {
        if (!bytes.empty()) host->addItem(FromBytes(bytes), QByteArray(bytes.data(), qsizetype(bytes.size())));
    };
    const CString current = Read(settings::kNNTPHost, "");
    add(current);
    for (int n = 2; n <= 4; ++n) add(Read(settings::EarlierHostKey(n).c_str(), ""));
    host->setCurrentIndex(current.empty() ? -1 : 0);
    if (current.empty()) host->setEditText(QString());
    const settings::Security security = settings::ParseSecurity(Read(settings::kNNTPSecurity, ""));
    for (const Field& f : kFields) {
        // With TLS from the first byte and no port set, connections go to 563.
        const char* def = f.id == res::IDC_SETUP_PORT && security == settings::Security::Tls
                              ? settings::setup_default::kNNTPTlsPort
                              : f.def;
        m_original[f.id] = Read(f.key, def);
        Edit(f.id)->setText(FromBytes(m_original[f.id]));
    }
    SecurityBox()->setCurrentIndex(int(security));
    connect(SecurityBox(), &QComboBox::currentIndexChanged, this, &CSetupDlg::OnSelchangeSecurity);
    m_controls.Get<QCheckBox>(res::IDC_SETUP_MULTIPART)->setChecked(settings::MultiPart());
}

// A port left at the other mode's usual number follows the choice, so
// that choosing TLS does not leave the connection on the plain port.
void CSetupDlg::OnSelchangeSecurity()
{
    QLineEdit* port = Edit(res::IDC_SETUP_PORT);
    const bool tls = SecurityBox()->currentIndex() == int(settings::Security::Tls);
    const char* from = tls ? settings::setup_default::kNNTPPort : settings::setup_default::kNNTPTlsPort;
    const char* to = tls ? settings::setup_default::kNNTPTlsPort : settings::setup_default::kNNTPPort;
    if (port->text() == QLatin1String(from)) port->setText(QString::fromLatin1(to));
}

QString CSetupDlg::WithSeparator(const QString& directory)
{
    // An empty directory stays empty: "/" would send a pass's pictures to
    // the root of the file system.
    if (directory.isEmpty()) return directory;
    return directory.endsWith('/') ? directory : directory + '/';
}

void CSetupDlg::OnBrowse()
{
    QLineEdit* dir = Edit(res::IDC_SETUP_DIRECTORY);
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Download Directory"), dir->text());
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
    return QDialog::eventFilter(watched, event);
}

void CSetupDlg::OnCloseupHost()
{
    CCloseupComboBox* host = HostBox();
    int chosen = host->currentIndex();
    if (chosen <= 0) return;
    QString text = host->itemText(chosen);
    QVariant bytes = host->itemData(chosen);
    host->removeItem(chosen);
    host->insertItem(0, text, bytes);
    host->setCurrentIndex(0);
}

QString CSetupDlg::Refusal()
{
    auto refuse = [this](int id, const QString& text) {
        QLineEdit* field = Edit(id);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return text;
    };
    const qint64 port = WholeNumber(Edit(res::IDC_SETUP_PORT)->text());
    if (port < 1 || port > 65535) return refuse(res::IDC_SETUP_PORT, "Port must be a number from 1 to 65535");
    const qint64 timeout = WholeNumber(Edit(res::IDC_SETUP_TIMEOUT)->text());
    if (timeout < 1 || timeout > settings::kMaxTimeout)
        return refuse(res::IDC_SETUP_TIMEOUT, QStringLiteral("Time-out must be a number of seconds from 1 to %1")
                                                  .arg(settings::kMaxTimeout));
    const qint64 minLines = WholeNumber(Edit(res::IDC_SETUP_MINLINES)->text());
    if (minLines < 0) return refuse(res::IDC_SETUP_MINLINES, "Min Lines must be a whole number");
    const qint64 maxLines = WholeNumber(Edit(res::IDC_SETUP_MAXLINES)->text());
    if (maxLines < 0) return refuse(res::IDC_SETUP_MAXLINES, "Max Lines must be a whole number");
    if (minLines > maxLines) return refuse(res::IDC_SETUP_MINLINES, "Min Lines must not be above Max Lines");
    return QString();
}

void CSetupDlg::accept()
{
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
    const int listed = hostBox->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!host.isEmpty()) Write(settings::kNNTPHost, listed >= 0 ? HostBytes(hostBox, listed) : ToBytes(host));

    if (n > 0 && host == hostBox->itemText(0)) {
        // The current host was kept or chosen from the list.
        for (int i = 1; i < n; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 1), HostBytes(hostBox, i));
    } else {
        // A host was typed: the list moves down one place, the fourth drops out.
        int m = n == 4 ? 3 : n;
        for (int i = 0; i < m; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 2), HostBytes(hostBox, i));
    }
    for (const Field& f : kFields) Write(f.key, ToBytes(Edit(f.id)->text(), m_original[f.id]));
    const int security = SecurityBox()->currentIndex();
    Write(settings::kNNTPSecurity, settings::SecurityName(security < 0 ? settings::Security::None
                                                                       : settings::Security(security)));
    // Written only when changed, so a hand-typed value stays as it was.
    const bool multiPart = m_controls.Get<QCheckBox>(res::IDC_SETUP_MULTIPART)->isChecked();
    if (multiPart != settings::MultiPart()) Write(settings::kMultiPart, multiPart ? "yes" : "no");
    QDialog::accept();
}

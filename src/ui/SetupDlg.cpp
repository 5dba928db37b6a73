#include "ui/SetupDlg.h"

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Profile.h"
#include "resources/ResourceIds.h"
#include "settings/Settings.h"

namespace {

QString Read(const char* key, const char* def)
{
    CString v = GetProfileString(settings::kAppSection, key, def);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

void Write(const CString& key, const QString& value)
{
    QByteArray b = value.toUtf8();
    WriteProfileString(settings::kAppSection, key, CString(b.constData(), std::size_t(b.size())));
}

// The edit boxes and the keys they hold, in the order OK writes them.
struct Field {
    int id;
    const char* key;
    const char* def;
};
const Field kFields[] = {
    {res::IDC_SETUP_PORT, settings::kNNTPPort, settings::setup_default::kNNTPPort},
    {res::IDC_SETUP_DIRECTORY, settings::kDownloadDirectory, ""},
    {res::IDC_SETUP_MINLINES, settings::kMinLines, settings::setup_default::kMinLines},
    {res::IDC_SETUP_MAXLINES, settings::kMaxLines, settings::setup_default::kMaxLines},
    {res::IDC_SETUP_SUBJECTINCL, settings::kSubjectIncl, settings::setup_default::kSubjectIncl},
    {res::IDC_SETUP_SUBJECTINCL2, settings::kSubjectIncl2, settings::setup_default::kSubjectIncl2},
    {res::IDC_SETUP_SUBJECTEXCL, settings::kSubjectExcl, settings::setup_default::kSubjectExcl},
    {res::IDC_SETUP_GROUPINCL, settings::kGroupIncl, settings::setup_default::kGroupIncl},
};

}  // namespace

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::SetupTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CSetupDlg::accept);
    connect(m_controls.Get<QPushButton>(res::IDCANCEL), &QPushButton::clicked, this, &CSetupDlg::reject);
    connect(HostBox(), &CCloseupComboBox::closedUp, this, &CSetupDlg::OnCloseupHost);
    Edit(res::IDC_SETUP_DIRECTORY)->installEventFilter(this);
    OnInitDialog();
}

// A combo box closes its list when it is destroyed, which would call
// OnCloseupHost on a dialog that is already half gone.
CSetupDlg::~CSetupDlg() { disconnect(HostBox(), nullptr, this, nullptr); }

CCloseupComboBox* CSetupDlg::HostBox() const { return m_controls.Get<CCloseupComboBox>(res::IDC_SETUP_HOST); }
QLineEdit* CSetupDlg::Edit(int id) const { return m_controls.Get<QLineEdit>(id); }

void CSetupDlg::OnInitDialog()
{
    CCloseupComboBox* host = HostBox();
    QString current = Read(settings::kNNTPHost, "");
    if (!current.isEmpty()) host->addItem(current);
    for (int n = 2; n <= 4; ++n) {
        QString earlier = Read(settings::EarlierHostKey(n).c_str(), "");
        if (!earlier.isEmpty()) host->addItem(earlier);
    }
    host->setCurrentIndex(current.isEmpty() ? -1 : 0);
    if (current.isEmpty()) host->setEditText(QString());
    for (const Field& f : kFields) Edit(f.id)->setText(Read(f.key, f.def));
}

QString CSetupDlg::WithSeparator(const QString& directory)
{
    return directory.endsWith('/') ? directory : directory + '/';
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
    host->removeItem(chosen);
    host->insertItem(0, text);
    host->setCurrentIndex(0);
}

void CSetupDlg::accept()
{
    OnKillfocusDirectory();
    CCloseupComboBox* hostBox = HostBox();
    const QString host = hostBox->currentText();
    if (!host.isEmpty()) Write(settings::kNNTPHost, host);

    const int n = hostBox->count();
    if (n > 0 && host == hostBox->itemText(0)) {
        // The current host was kept or chosen from the list.
        for (int i = 1; i < n; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 1), hostBox->itemText(i));
    } else {
        // A host was typed: the list moves down one place, the fourth drops out.
        int m = n == 4 ? 3 : n;
        for (int i = 0; i < m; ++i)
            if (!hostBox->itemText(i).isEmpty()) Write(settings::EarlierHostKey(i + 2), hostBox->itemText(i));
    }
    for (const Field& f : kFields) Write(f.key, Edit(f.id)->text());
    QDialog::accept();
}

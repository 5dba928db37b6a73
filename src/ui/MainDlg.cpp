#include "ui/MainDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include "ui/GroupSelectDlg.h"
#include "display/ResourceIds.h"
#include "resources/Templates.h"
#include "settings/Settings.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"
#include "ui/SetupDlg.h"

namespace {
// The window manager owns the title bar's menu here, so the About entry
// stands where a Linux user looks for it: a button below Close (and F1).
constexpr int kAboutButtonY = 171;
}

CMainDlg::CMainDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::MainTemplate());
    m_pCalls = std::make_unique<CQtWindowCalls>(
        this, &m_controls, [this](unsigned m, WPARAM w, LPARAM l) { OnMessage(m, w, l); });

    auto* about = new QPushButton(QStringLiteral("&About..."), this);
    about->setAutoDefault(false);
    about->setGeometry(m_controls.Units().ToPixels(365, kAboutButtonY, 47, 14));
    about->setToolTip(QString::fromUtf8(res::LoadString(res::IDS_ABOUTBOX)).remove('&'));
    connect(about, &QPushButton::clicked, this, &CMainDlg::OnAbout);
    new QShortcut(QKeySequence::HelpContents, this, [this] { OnAbout(); });

    m_hIcon = QIcon(QStringLiteral(":/quillmoor/icon.png"));
    setWindowIcon(m_hIcon);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    connect(Button(res::IDC_GO), &QPushButton::clicked, this, &CMainDlg::OnGo);
    connect(Button(res::IDC_STOP), &QPushButton::clicked, this, &CMainDlg::OnStop);
    connect(m_controls.Get<QCheckBox>(res::IDC_CATCHUP), &QCheckBox::clicked, this, &CMainDlg::OnCatchUp);
    connect(Button(res::IDC_GROUPS), &QPushButton::clicked, this, &CMainDlg::OnGroups);
    connect(Button(res::IDC_SETUP), &QPushButton::clicked, this, &CMainDlg::OnSetup);
    connect(Button(res::IDC_CLOSE), &QPushButton::clicked, this, &CMainDlg::OnCloseButton);
    connect(&m_timer, &QTimer::timeout, this, &CMainDlg::OnTimer);

    m_pJob = nullptr;
    m_bIdle = true;
    m_bCatchUpChecked = 0;
    Button(res::IDC_GO)->setEnabled(true);
    Button(res::IDC_SETUP)->setEnabled(true);
    Button(res::IDC_GROUPS)->setEnabled(true);
    Button(res::IDC_STOP)->setEnabled(false);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(false);
    Button(res::IDC_GO)->setDefault(true);

    m_strCaption = QStringLiteral("Quillmoor V1.1c") + QStringLiteral(" -");
    SetCaption();
    CProcessGroups::RemoveStaleTemporaries(settings::DownloadDirectory());
}

CMainDlg::~CMainDlg() { DestroyJob(); }

QPushButton* CMainDlg::Button(int id) { return m_controls.Get<QPushButton>(id); }

void CMainDlg::SetCaption()
{
    setWindowTitle(m_strCaption + " [" + FromBytes(settings::Host()) + "]");
}

// The job object is destroyed once, after its thread has finished with it.
// A thread still running (the program is being ended under it) is asked to
// stop, and its calls into this window are served until it has ended.
void CMainDlg::DestroyJob()
{
    if (!m_pJob) return;
    m_pJob->RequestStop();
    CProcessGroups* job = m_pJob;
    m_pCalls->ServeUntil([job] { return job->IsFinished(); });
    delete m_pJob;
    m_pJob = nullptr;
}

QString CMainDlg::ClockText(std::int64_t s)
{
    return QString::asprintf("%2d:%02d:%02d", int((s / 3600) % 24), int((s / 60) % 60), int(s % 60));
}

void CMainDlg::OnGo()
{
    if (settings::Host().empty()) {
        ShowMessageBox(this, QStringLiteral("No news server specified -- run 'Setup'"));
        return;
    }
    m_timeJobStart = CTime::GetCurrentTime();
    m_timer.start(990);

    Button(res::IDC_GO)->setEnabled(false);
    Button(res::IDC_GO)->setDefault(false);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(true);
    Button(res::IDC_STOP)->setEnabled(true);
    Button(res::IDC_STOP)->setDefault(true);
    Button(res::IDC_SETUP)->setEnabled(false);
    Button(res::IDC_GROUPS)->setEnabled(false);
    Button(res::IDC_CLOSE)->setEnabled(false);
    m_bIdle = false;

    DestroyJob();  // the last job, long ended
    m_pJob = CProcessGroups::BeginThread(m_pCalls.get());
}

void CMainDlg::OnStop()
{
    if (m_pJob) m_pJob->RequestStop();
}

void CMainDlg::OnCatchUp()
{
    m_bCatchUpChecked = ~m_bCatchUpChecked;
    m_controls.Get<QCheckBox>(res::IDC_CATCHUP)->setChecked(m_bCatchUpChecked != 0);
    if (m_pJob) m_pJob->SetCatchUp(m_bCatchUpChecked);
}

void CMainDlg::OnTimer()
{
    std::int64_t s = CTime::GetCurrentTime() - m_timeJobStart;
    m_controls.Get<QLabel>(res::IDC_CLOCK)->setText(ClockText(s));
}

void CMainDlg::OnMessage(unsigned msg, WPARAM, LPARAM)
{
    if (msg == WM_JOB_DONE) OnJobDone();
}

void CMainDlg::OnJobDone()
{
    m_timer.stop();
    Button(res::IDC_GO)->setEnabled(true);
    Button(res::IDC_GO)->setDefault(true);
    m_controls.Item(res::IDC_CATCHUP)->setEnabled(false);
    Button(res::IDC_STOP)->setEnabled(false);
    Button(res::IDC_STOP)->setDefault(false);
    Button(res::IDC_SETUP)->setEnabled(true);
    Button(res::IDC_GROUPS)->setEnabled(true);
    Button(res::IDC_CLOSE)->setEnabled(true);
    m_bIdle = true;
    if (m_bCloseWhenDone) {
        m_bCloseWhenDone = false;
        close();
    }
}

void CMainDlg::OnSetup()
{
    CSetupDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted) SetCaption();
}

void CMainDlg::OnGroups()
{
    CGroupSelectDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CMainDlg::OnCloseButton()
{
    DestroyJob();
    accept();
}

void CMainDlg::reject()
{
    if (m_bIdle) QDialog::reject();
}

// Closing the window during a pass stops it; the window closes once the
// pass has ended (at once, whatever the server does, as a stop ends every
// wait for it).
void CMainDlg::closeEvent(QCloseEvent* event)
{
    if (m_bIdle) {
        QDialog::closeEvent(event);
    } else {
        m_bCloseWhenDone = true;
        if (m_pJob) m_pJob->RequestStop();
        event->ignore();
    }
}

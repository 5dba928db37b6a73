#include "ui/GroupSelectDlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "groups/GroupFiles.h"
#include "filter/WordList.h"
#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "settings/Settings.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"

namespace {

// Each entry keeps the name's bytes as read or received, so that a name
// that is not valid UTF-8 is written back unchanged.
QListWidgetItem* MakeItem(const CString& name)
{
    auto* item = new QListWidgetItem(FromBytes(name));
    item->setData(Qt::UserRole, QByteArray(name.data(), qsizetype(name.size())));
    return item;
}

CString RawName(const QListWidgetItem* item)
{
    QVariant raw = item->data(Qt::UserRole);
    if (!raw.isValid()) return ToBytes(item->text());
    QByteArray b = raw.toByteArray();
    return CString(b.constData(), std::size_t(b.size()));
}

// An empty name is never a group: it is neither moved nor saved.
CStringList Entries(const QListWidget* list)
{
    CStringList out;
    for (int i = 0; i < list->count(); ++i) {
        CString name = RawName(list->item(i));
        if (!name.empty()) out.AddTail(std::move(name));
    }
    return out;
}

}  // namespace

CGroupSelectDlg::CGroupSelectDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::GroupSelectTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_pCalls = std::make_unique<CQtWindowCalls>(
        this, &m_controls, [this](unsigned m, WPARAM w, LPARAM l) { OnMessage(m, w, l); });

    connect(Button(res::IDC_ADDGROUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnAddGroup);
    connect(Button(res::IDC_REMOVEGROUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnRemoveGroup);
    connect(AllGroups(), &QListWidget::itemDoubleClicked, this, &CGroupSelectDlg::OnAddGroup);
    connect(ActiveGroups(), &QListWidget::itemDoubleClicked, this, &CGroupSelectDlg::OnRemoveGroup);
    connect(Button(res::IDC_STOPREFRESH), &QPushButton::clicked, this, &CGroupSelectDlg::OnStopRefresh);
    connect(Button(res::IDC_REFRESH), &QPushButton::clicked, this, &CGroupSelectDlg::OnRefresh);
    connect(Button(res::IDC_MOVEUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnMoveUp);
    connect(Button(res::IDC_MOVEDOWN), &QPushButton::clicked, this, &CGroupSelectDlg::OnMoveDown);
    connect(Button(res::IDOK), &QPushButton::clicked, this, &CGroupSelectDlg::accept);
    connect(Button(res::IDCANCEL), &QPushButton::clicked, this, &CGroupSelectDlg::reject);
    OnInitDialog();
}

CGroupSelectDlg::~CGroupSelectDlg()
{
    // The dialog cannot close while a refresh runs; should it be destroyed
    // under one all the same (the application quits), the worker is stopped
    // and must have ended before the window it posts to goes. What it posted
    // goes with the window, unhandled; a call it waits for is served.
    if (!m_pRefresh) return;
    m_pRefresh->Stop();
    m_pCalls->ServeUntil([this] { return m_pRefresh->IsFinished(); });
    m_pRefresh.reset();
}

QListWidget* CGroupSelectDlg::AllGroups() const { return m_controls.Get<QListWidget>(res::IDC_ALLGROUPS); }
QListWidget* CGroupSelectDlg::ActiveGroups() const { return m_controls.Get<QListWidget>(res::IDC_ACTIVEGROUPS); }
QPushButton* CGroupSelectDlg::Button(int id) const { return m_controls.Get<QPushButton>(id); }

bool CGroupSelectDlg::LessNoCase(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

int CGroupSelectDlg::SortedPosition(const QListWidget* list, const QString& text)
{
    int lo = 0, hi = list->count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (LessNoCase(text, list->item(mid)->text())) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void CGroupSelectDlg::AddSorted(QListWidget* list, QListWidgetItem* item)
{
    list->insertItem(SortedPosition(list, item->text()), item);
}

void CGroupSelectDlg::OnInitDialog()
{
    m_strHost = settings::Host();
    if (m_strHost.empty()) return;
    m_strGroupsFile = groups::ActiveFileName(m_strHost);
    m_strAllGroupsFile = groups::AllFileName(m_strHost);

    for (const CString& line : groups::ReadActive(m_strGroupsFile)) {
        ActiveGroups()->addItem(MakeItem(line));
        m_listActiveGroups.AddTail(line);
    }

    ReplaceWordList(settings::ReadString(settings::kGroupIncl), ':', m_listGroupIncl);

    // One sort and one fill: a hundred thousand sorted inserts one by one
    // would take minutes.
    std::vector<std::pair<QString, CString>> all;
    for (CString& line : groups::ReadAll(m_strAllGroupsFile)) all.emplace_back(FromBytes(line), std::move(line));
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
    QListWidget* list = AllGroups();
    list->setUpdatesEnabled(false);
    for (const auto& entry : all) list->addItem(MakeItem(entry.second));
    list->setUpdatesEnabled(true);

    if (ActiveGroups()->count() > 0) ActiveGroups()->setCurrentRow(0);
    if (AllGroups()->count() > 0) AllGroups()->setCurrentRow(0);
}

void CGroupSelectDlg::Move(QListWidget* source, QListWidget* destination, QPushButton* sourceButton,
                           QPushButton* oppositeButton, bool sorted)
{
    int index = source->currentRow();
    if (index < 0 || !source->currentItem() || !source->currentItem()->isSelected()) return;
    if (RawName(source->currentItem()).empty()) return;
    QListWidgetItem* item = source->takeItem(index);
    if (sorted) {
        AddSorted(destination, item);
    } else {
        destination->addItem(item);
    }
    if (source->count() == 0) {
        sourceButton->setEnabled(false);
    } else {
        source->setCurrentRow(std::min(index, source->count() - 1));
    }
    destination->setCurrentRow(0);
    oppositeButton->setEnabled(true);
}

void CGroupSelectDlg::OnAddGroup()
{
    Move(AllGroups(), ActiveGroups(), Button(res::IDC_ADDGROUP), Button(res::IDC_REMOVEGROUP), false);
}

void CGroupSelectDlg::OnRemoveGroup()
{
    Move(ActiveGroups(), AllGroups(), Button(res::IDC_REMOVEGROUP), Button(res::IDC_ADDGROUP), true);
}

void CGroupSelectDlg::OnMoveUp()
{
    QListWidget* list = ActiveGroups();
    int i = list->currentRow();
    if (i <= 0 || !list->currentItem()->isSelected()) return;
    list->insertItem(i - 1, list->takeItem(i));
    list->setCurrentRow(i - 1);
}

void CGroupSelectDlg::OnMoveDown()
{
    QListWidget* list = ActiveGroups();
    int i = list->currentRow();
    if (i < 0 || i >= list->count() - 1 || !list->currentItem()->isSelected()) return;
    list->insertItem(i + 1, list->takeItem(i));
    list->setCurrentRow(i + 1);
}

void CGroupSelectDlg::OnRefresh()
{
    if (settings::Host().empty()) {
        ShowMessageBox(this, QStringLiteral("No news host specified in Setup"));
        return;
    }
    Button(res::IDOK)->setEnabled(false);
    Button(res::IDCANCEL)->setEnabled(false);
    Button(res::IDC_REFRESH)->setEnabled(false);
    Button(res::IDC_STOPREFRESH)->setEnabled(true);
    m_bRefreshing = true;
    m_pRefresh = std::make_unique<CGroupListRefresh>(m_pCalls.get(), nntp::CServer::Read(), settings::Timeout(),
                                                     m_listGroupIncl, m_listActiveGroups);
    m_pRefresh->Start();
}

void CGroupSelectDlg::OnStopRefresh()
{
    if (m_pRefresh) m_pRefresh->Stop();
}

// Every message comes from the refresh under way, which posted it.
void CGroupSelectDlg::OnMessage(unsigned msg, WPARAM wParam, LPARAM)
{
    if (!m_pRefresh) return;
    switch (msg) {
    case WM_GROUPS_STATUS:
        m_controls.Get<QLabel>(res::IDC_GROUPS_STATUS)->setText(FromBytes(m_pRefresh->Status()));
        break;
    case WM_GROUPS_LIST: OnGroupsList(wParam); break;
    case WM_GROUPS_DONE: OnGroupsDone(); break;
    default: break;
    }
}

// A refresh that did not read the whole list never removes a group: at
// LIST_CLEAR the list stays as it is and each name that arrives and is not
// shown yet is appended; only LIST_COMPLETE replaces the list with the
// names that arrived, in the server's order. Empty names are never shown.
void CGroupSelectDlg::OnGroupsList(WPARAM code)
{
    switch (code) {
    case LIST_SELECT_FIRST:
        if (AllGroups()->count() > 0) AllGroups()->setCurrentRow(0);
        break;
    case LIST_CLEAR: BeginMerge(); break;
    case LIST_APPEND_WAITING: TakeArrivedNames(); break;
    case LIST_COMPLETE: EndMerge(); break;
    default: break;
    }
}

void CGroupSelectDlg::BeginMerge()
{
    m_mergeShown.clear();
    m_mergeArrived.RemoveAll();
    const CStringList names = Names();
    m_bMergeBeganEmpty = names.IsEmpty();
    for (const CString& name : names) m_mergeShown.insert(name);
}

void CGroupSelectDlg::TakeArrivedNames()
{
    CStringList batch;
    for (CString& name : m_pRefresh->TakeNames()) {
        if (name.empty()) continue;
        if (m_bMergeBeganEmpty) {
            batch.AddTail(std::move(name));
            continue;
        }
        m_mergeArrived.AddTail(name);
        if (m_mergeShown.insert(name).second) batch.AddTail(std::move(name));
    }
    AppendAll(batch);
}

void CGroupSelectDlg::EndMerge()
{
    if (!m_bMergeBeganEmpty) {
        // The whole list replaces what was shown, but the user may have
        // moved groups meanwhile: one moved out (to Active Groups) stays
        // out, one moved in (from there, so never offered) stays in.
        const CStringList now = Names();
        const std::unordered_set<std::string> current(now.begin(), now.end());
        CStringList rebuilt;
        for (CString& name : m_mergeArrived)
            if (current.count(name)) rebuilt.AddTail(std::move(name));
        for (const CString& name : now)
            if (!m_mergeShown.count(name)) rebuilt.AddTail(name);
        AllGroups()->clear();
        AppendAll(rebuilt);
    }
    m_mergeShown.clear();
    m_mergeArrived.RemoveAll();
}

void CGroupSelectDlg::OnGroupsDone()
{
    Button(res::IDOK)->setEnabled(true);
    Button(res::IDCANCEL)->setEnabled(true);
    Button(res::IDC_REFRESH)->setEnabled(true);
    Button(res::IDC_STOPREFRESH)->setEnabled(false);
    m_bRefreshing = false;
}

// A refresh's batch: the list lays itself out and repaints once for all of
// it, not once per name.
void CGroupSelectDlg::AppendAll(const CStringList& names)
{
    if (names.IsEmpty()) return;
    QListWidget* list = AllGroups();
    list->setUpdatesEnabled(false);
    for (const CString& name : names) list->addItem(MakeItem(name));
    list->setUpdatesEnabled(true);
}

CStringList CGroupSelectDlg::Names() const
{
    CStringList names;
    const QListWidget* list = AllGroups();
    for (int i = 0; i < list->count(); ++i) names.AddTail(RawName(list->item(i)));
    return names;
}

void CGroupSelectDlg::accept()
{
    if (m_bRefreshing) return;
    groups::WriteResult r =
        groups::Write(m_strGroupsFile, Entries(ActiveGroups()), m_strAllGroupsFile, Entries(AllGroups()));
    auto* status = m_controls.Get<QLabel>(res::IDC_GROUPS_STATUS);
    if (r == groups::WriteResult::GroupListFailed) {
        status->setText(QString::fromUtf8(groups::kGroupListFailed));
        return;
    }
    if (r == groups::WriteResult::AllGroupsFailed) {
        status->setText(QString::fromUtf8(groups::kAllGroupsFailed));
        return;
    }
    QDialog::accept();
}

void CGroupSelectDlg::reject()
{
    // The window's close command and Escape are refused too while a
    // refresh runs: the worker posts to this window until it ends.
    if (m_bRefreshing) return;
    QDialog::reject();
}

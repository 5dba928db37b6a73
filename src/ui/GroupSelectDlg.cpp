#include "ui/GroupSelectDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>

#include "groups/GroupFiles.h"
#include "filter/WordList.h"
#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "settings/Settings.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"

// ---- the names of a list

int CGroupListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant CGroupListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count()) return QVariant();
    if (role == Qt::DisplayRole) return Shown(index.row());
    return QVariant();
}

CGroupListModel::Entry CGroupListModel::MakeEntry(const CString& name)
{
    return Entry{name, FromBytes(name)};
}

void CGroupListModel::Insert(int row, const CString& name)
{
    beginInsertRows(QModelIndex(), row, row);
    m_entries.insert(m_entries.begin() + row, MakeEntry(name));
    endInsertRows();
}

void CGroupListModel::Append(const CStringList& names)
{
    if (names.IsEmpty()) return;
    beginInsertRows(QModelIndex(), Count(), Count() + int(names.GetCount()) - 1);
    m_entries.reserve(m_entries.size() + names.GetCount());
    for (const CString& name : names) m_entries.push_back(MakeEntry(name));
    endInsertRows();
}

void CGroupListModel::Replace(const CStringList& names)
{
    beginResetModel();
    m_entries.clear();
    m_entries.reserve(names.GetCount());
    for (const CString& name : names) m_entries.push_back(MakeEntry(name));
    endResetModel();
}

CStringList CGroupListModel::Remove(const std::vector<int>& rows)
{
    CStringList removed;
    for (const int row : rows) removed.AddTail(Name(row));
    // From the last run back, so the rows of the runs before stay where
    // they are.
    std::size_t end = rows.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
        const int first = rows[begin], last = rows[end - 1];
        beginRemoveRows(QModelIndex(), first, last);
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + last + 1);
        endRemoveRows();
        end = begin;
    }
    return removed;
}

void CGroupListModel::Move(int from, int to)
{
    if (to == from || to == from + 1) return;
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
    Entry entry = std::move(m_entries[std::size_t(from)]);
    m_entries.erase(m_entries.begin() + from);
    m_entries.insert(m_entries.begin() + (to > from ? to - 1 : to), std::move(entry));
    endMoveRows();
}

// ---- the filter

void CGroupFilter::SetText(const QString& text)
{
    if (text == m_strText) return;
    m_strText = text;
    invalidateFilter();
}

bool CGroupFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (m_strText.isEmpty()) return true;
    const auto* model = static_cast<const CGroupListModel*>(sourceModel());
    return model->Shown(sourceRow).contains(m_strText, Qt::CaseInsensitive);
}

// ---- a list

CGroupList::CGroupList(QWidget* parent)
    : QListView(parent), m_pModel(new CGroupListModel(this)), m_pFilter(new CGroupFilter(this))
{
    m_pFilter->setSourceModel(m_pModel);
    setModel(m_pFilter);
    // Shift and Ctrl choose several groups, which then move together.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
}

int CGroupList::ShownRow(int row) const
{
    if (row < 0 || row >= count()) return -1;
    return m_pFilter->mapFromSource(m_pModel->index(row)).row();
}

int CGroupList::RowShownAt(int position) const
{
    return m_pFilter->mapToSource(m_pFilter->index(position, 0)).row();
}

int CGroupList::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? m_pFilter->mapToSource(current).row() : -1;
}

void CGroupList::setCurrentRow(int row)
{
    const int position = ShownRow(row);
    if (position < 0) {
        selectionModel()->clear();
        return;
    }
    SetCurrentShown(position);
}

void CGroupList::SetCurrentShown(int position)
{
    selectionModel()->setCurrentIndex(m_pFilter->index(position, 0), QItemSelectionModel::ClearAndSelect);
}

bool CGroupList::IsShownSelected(int position) const
{
    return selectionModel()->isSelected(m_pFilter->index(position, 0));
}

std::vector<int> CGroupList::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(m_pFilter->mapToSource(index).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QRect CGroupList::VisualRect(int row) const
{
    const int position = ShownRow(row);
    return position < 0 ? QRect() : visualRect(m_pFilter->index(position, 0));
}

// ---- the dialog

namespace {

// An empty name is never a group: it is neither moved nor saved.
CStringList Entries(const CGroupListModel* list)
{
    CStringList out;
    for (int i = 0; i < list->Count(); ++i)
        if (!list->Name(i).empty()) out.AddTail(list->Name(i));
    return out;
}

// Where a list stands in its scrolling, told by the first entry in view
// that stays in the list, so that it can be brought back there however
// many entries go before or after it.
class CScrollSpot {
public:
    CScrollSpot(CGroupList* list, const std::vector<int>& leaving) : m_pList(list)
    {
        m_nHorizontal = list->horizontalScrollBar()->value();
        const QModelIndex top = list->indexAt(QPoint(1, 1));
        if (!top.isValid()) return;
        for (int position = top.row(); position < list->ShownCount(); ++position) {
            const int row = list->RowShownAt(position);
            if (!std::binary_search(leaving.begin(), leaving.end(), row)) {
                m_top = QPersistentModelIndex(list->Model()->index(row));
                break;
            }
        }
    }
    void Restore() const
    {
        if (m_top.isValid()) {
            const QModelIndex shown = m_pList->Filter()->mapFromSource(m_top);
            if (shown.isValid()) m_pList->scrollTo(shown, QAbstractItemView::PositionAtTop);
        }
        m_pList->horizontalScrollBar()->setValue(m_nHorizontal);
    }

private:
    CGroupList* m_pList;
    QPersistentModelIndex m_top;
    int m_nHorizontal = 0;
};

}  // namespace

CGroupSelectDlg::CGroupSelectDlg(QWidget* parent) : QDialog(parent)
{
    // The template's list boxes become views of their own: the builder
    // makes every other control.
    const res::Template& t = res::GroupSelectTemplate();
    res::Template others = t;
    std::erase_if(others.controls, [](const res::Control& c) { return c.kind == res::Kind::ListBox; });
    m_controls.Build(this, others);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    MakeLists(t);
    MakeFilter();
    LayOut();
    RestoreSize();
    m_pCalls = std::make_unique<CQtWindowCalls>(
        this, &m_controls, [this](unsigned m, WPARAM w, LPARAM l) { OnMessage(m, w, l); });

    connect(Button(res::IDC_ADDGROUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnAddGroup);
    connect(Button(res::IDC_REMOVEGROUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnRemoveGroup);
    connect(AllGroups(), &QListView::doubleClicked, this, &CGroupSelectDlg::OnAddGroup);
    connect(ActiveGroups(), &QListView::doubleClicked, this, &CGroupSelectDlg::OnRemoveGroup);
    connect(Button(res::IDC_STOPREFRESH), &QPushButton::clicked, this, &CGroupSelectDlg::OnStopRefresh);
    connect(Button(res::IDC_REFRESH), &QPushButton::clicked, this, &CGroupSelectDlg::OnRefresh);
    connect(Button(res::IDC_MOVEUP), &QPushButton::clicked, this, &CGroupSelectDlg::OnMoveUp);
    connect(Button(res::IDC_MOVEDOWN), &QPushButton::clicked, this, &CGroupSelectDlg::OnMoveDown);
    connect(Button(res::IDOK), &QPushButton::clicked, this, &CGroupSelectDlg::accept);
    connect(Button(res::IDCANCEL), &QPushButton::clicked, this, &CGroupSelectDlg::reject);
    connect(m_pFilterEdit, &QLineEdit::textChanged, this, &CGroupSelectDlg::OnFilterChanged);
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

// The lists where the template puts them, in its tab order.
void CGroupSelectDlg::MakeLists(const res::Template& t)
{
    std::vector<QWidget*> order;
    for (const res::Control& c : t.controls) {
        QWidget* w = m_controls.Item(c.id);
        if (c.kind == res::Kind::ListBox) {
            auto* list = new CGroupList(this);
            list->setGeometry(m_controls.Units().ToPixels(c.x, c.y, c.cx, c.cy));
            (c.id == res::IDC_ALLGROUPS ? m_pAllGroups : m_pActiveGroups) = list;
            w = list;
        }
        if (w && w->focusPolicy() != Qt::NoFocus) order.push_back(w);
    }
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// The filter stands above both lists, which it narrows, and comes first
// in the tab order: with thousands of groups, typing is the way in.
void CGroupSelectDlg::MakeFilter()
{
    m_pFilterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    m_pFilterEdit = new QLineEdit(this);
    m_pFilterEdit->setClearButtonEnabled(true);
    m_pFilterEdit->setPlaceholderText(QStringLiteral("part of a group's name"));
    m_pFilterLabel->setBuddy(m_pFilterEdit);
    m_pFilterEdit->installEventFilter(this);
    setTabOrder(m_pFilterEdit, AllGroups());
    m_pFilterEdit->setFocus();

    // The template's controls from its first row down make room for it;
    // the buttons on the right stay where they are, level with it.
    const CDialogUnits& u = m_controls.Units();
    const QRect row = u.ToPixels(7, 7, 342, 0);
    const int height = m_pFilterEdit->sizeHint().height();
    const int labelWidth = m_pFilterLabel->sizeHint().width();
    const int gap = u.ToPixels(0, 0, 4, 3).width();
    m_pFilterLabel->setGeometry(row.left(), row.top(), labelWidth, height);
    m_pFilterEdit->setGeometry(row.left() + labelWidth + gap, row.top(), row.width() - labelWidth - gap, height);
    const int shift = height + u.ToPixels(0, 0, 0, 3).height();
    const QWidget* rightColumn[] = {Button(res::IDOK), Button(res::IDCANCEL), Button(res::IDC_REFRESH),
                                    Button(res::IDC_STOPREFRESH)};
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        QRect r = w->geometry();
        if (w != m_pFilterLabel && w != m_pFilterEdit && std::find(std::begin(rightColumn), std::end(rightColumn), w) ==
                                                              std::end(rightColumn))
            r.translate(0, shift);
        m_baseRects.emplace_back(w, r);
    }
    m_baseSize = size() + QSize(0, shift);
    setMinimumSize(m_baseSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizeGripEnabled(true);
    resize(m_baseSize);
}

// What the dialog has beyond its smallest size goes to the lists, half to
// each; the arrows stay between them, Up and Down under the middle of
// Active Groups, the buttons at the right, the status line at the bottom.
void CGroupSelectDlg::LayOut()
{
    if (m_baseRects.empty()) return;
    const int extraWidth = std::max(0, width() - m_baseSize.width());
    const int extraHeight = std::max(0, height() - m_baseSize.height());
    const int left = extraWidth / 2, right = extraWidth - left;
    QRect all, active;
    for (const auto& [w, base] : m_baseRects) {
        if (w == m_pAllGroups) all = base;
        if (w == m_pActiveGroups) active = base;
    }
    for (const auto& [w, base] : m_baseRects) {
        QRect r = base;
        if (w == m_pAllGroups) {
            r.adjust(0, 0, left, extraHeight);
        } else if (w == m_pActiveGroups) {
            r.adjust(left, 0, extraWidth, extraHeight);
        } else if (w == m_pFilterEdit) {
            r.adjust(0, 0, extraWidth, 0);
        } else if (w == Button(res::IDC_MOVEUP) || w == Button(res::IDC_MOVEDOWN)) {
            r.translate(left + right / 2, extraHeight);
        } else if (w == m_controls.Item(res::IDC_GROUPS_STATUS)) {
            r.adjust(0, extraHeight, extraWidth, extraHeight);
        } else if (base.left() >= active.right()) {
            r.translate(extraWidth, 0);  // OK, Cancel, Refresh, Stop
        } else if (base.left() >= all.right()) {
            r.translate(left, 0);  // the arrows, the label of Active Groups
        }
        w->setGeometry(r);
    }
}

void CGroupSelectDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayOut();
}

// The size last given, where it is no smaller than the dialog can be and
// fits the screen; the template's otherwise.
void CGroupSelectDlg::RestoreSize()
{
    const CString saved = GetProfileString("Quillmoor", kGeometryKey, "");
    int w = 0, h = 0;
    char end = 0;
    if (std::sscanf(saved.c_str(), "%dx%d%c", &w, &h, &end) != 2) return;
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize room = screen->availableGeometry().size();
    if (w < m_baseSize.width() || h < m_baseSize.height() || w > room.width() || h > room.height()) return;
    resize(w, h);
}

void CGroupSelectDlg::SaveSize()
{
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", width(), height());
    WriteProfileString("Quillmoor", kGeometryKey, text);
}

bool CGroupSelectDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pFilterEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the filter goes to the groups it found, not to OK.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            AllGroups()->setFocus();
            return true;
        }
        // Escape empties a filter before it closes the dialog.
        if (key == Qt::Key_Escape && !m_pFilterEdit->text().isEmpty()) {
            m_pFilterEdit->clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CGroupSelectDlg::OnFilterChanged(const QString& text)
{
    for (CGroupList* list : {AllGroups(), ActiveGroups()}) {
        list->Filter()->SetText(text);
        // The list shows its first match, selected, as the dialog opens.
        if (!list->currentIndex().isValid() && list->ShownCount() > 0) list->SetCurrentShown(0);
        list->scrollTo(list->currentIndex());
    }
}

QPushButton* CGroupSelectDlg::Button(int id) const { return m_controls.Get<QPushButton>(id); }

bool CGroupSelectDlg::LessNoCase(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

int CGroupSelectDlg::SortedPosition(const CGroupListModel* list, const QString& text)
{
    int lo = 0, hi = list->Count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (LessNoCase(text, list->Shown(mid))) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void CGroupSelectDlg::OnInitDialog()
{
    m_strHost = settings::Host();
    if (m_strHost.empty()) return;
    m_strGroupsFile = groups::ActiveFileName(m_strHost);
    m_strAllGroupsFile = groups::AllFileName(m_strHost);

    const CStringList active = groups::ReadActive(m_strGroupsFile);
    ActiveGroups()->Model()->Append(active);
    m_listActiveGroups = active;

    ReplaceWordList(settings::ReadString(settings::kGroupIncl), ':', m_listGroupIncl);

    // One sort and one fill: a hundred thousand sorted inserts one by one
    // would take minutes.
    std::vector<std::pair<QString, CString>> all;
    for (CString& line : groups::ReadAll(m_strAllGroupsFile)) all.emplace_back(FromBytes(line), std::move(line));
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
    CStringList sorted;
    for (auto& entry : all) sorted.AddTail(std::move(entry.second));
    AllGroups()->Model()->Replace(sorted);

    if (ActiveGroups()->count() > 0) ActiveGroups()->setCurrentRow(0);
    if (AllGroups()->count() > 0) AllGroups()->setCurrentRow(0);
}

// Every selected entry the list shows goes, in the list's order. Both
// lists stay where they were scrolled to: a user working down a long list
// carries on where they were.
void CGroupSelectDlg::Move(CGroupList* source, CGroupList* destination, QPushButton* sourceButton,
                           QPushButton* oppositeButton, bool sorted)
{
    std::vector<int> rows = source->SelectedRows();
    std::erase_if(rows, [source](int row) { return source->Model()->Name(row).empty(); });
    if (rows.empty()) return;
    const int firstShown = source->ShownRow(rows.front());
    const CScrollSpot sourceSpot(source, rows), destinationSpot(destination, {});

    source->selectionModel()->clear();
    const CStringList names = source->Model()->Remove(rows);
    CGroupListModel* to = destination->Model();
    if (sorted) {
        for (const CString& name : names) to->Insert(SortedPosition(to, FromBytes(name)), name);
    } else {
        to->Append(names);
    }

    if (source->count() == 0) {
        sourceButton->setEnabled(false);
    } else if (source->ShownCount() > 0) {
        source->SetCurrentShown(std::min(firstShown, source->ShownCount() - 1));
    }
    if (destination->ShownCount() > 0) destination->SetCurrentShown(0);
    oppositeButton->setEnabled(true);
    sourceSpot.Restore();
    destinationSpot.Restore();
}

void CGroupSelectDlg::OnAddGroup()
{
    Move(AllGroups(), ActiveGroups(), Button(res::IDC_ADDGROUP), Button(res::IDC_REMOVEGROUP), false);
}

void CGroupSelectDlg::OnRemoveGroup()
{
    Move(ActiveGroups(), AllGroups(), Button(res::IDC_REMOVEGROUP), Button(res::IDC_ADDGROUP), true);
}

// Each selected entry goes one place up among those shown, past the one
// above it; one that cannot (the first, or under selected ones that cannot)
// stays. The selection and the current entry go with the entries.
void CGroupSelectDlg::OnMoveUp()
{
    CGroupList* list = ActiveGroups();
    int limit = 0;
    for (int position = 0; position < list->ShownCount(); ++position) {
        if (!list->IsShownSelected(position)) continue;
        if (position == limit) {
            ++limit;
            continue;
        }
        list->Model()->Move(list->RowShownAt(position), list->RowShownAt(position - 1));
    }
    list->scrollTo(list->currentIndex());
}

void CGroupSelectDlg::OnMoveDown()
{
    CGroupList* list = ActiveGroups();
    int limit = list->ShownCount() - 1;
    for (int position = limit; position >= 0; --position) {
        if (!list->IsShownSelected(position)) continue;
        if (position == limit) {
            --limit;
            continue;
        }
        list->Model()->Move(list->RowShownAt(position), list->RowShownAt(position + 1) + 1);
    }
    list->scrollTo(list->currentIndex());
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
        if (AllGroups()->ShownCount() > 0) AllGroups()->SetCurrentShown(0);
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

// A refresh's batch reaches the list as one change: the list lays itself
// out and repaints once for all of it, not once per name.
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
    AllGroups()->Model()->Append(batch);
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
        AllGroups()->Model()->Replace(rebuilt);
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

CStringList CGroupSelectDlg::Names() const
{
    CStringList names;
    const CGroupListModel* list = AllGroups()->Model();
    for (int i = 0; i < list->Count(); ++i) names.AddTail(list->Name(i));
    return names;
}

// Both files hold every group, whatever the filter shows.
void CGroupSelectDlg::accept()
{
    if (m_bRefreshing) return;
    groups::WriteResult r = groups::Write(m_strGroupsFile, Entries(ActiveGroups()->Model()), m_strAllGroupsFile,
                                          Entries(AllGroups()->Model()));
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

// However it closes, the size the user gave it is kept for next time.
void CGroupSelectDlg::done(int result)
{
    if (isVisible()) SaveSize();
    QDialog::done(result);
}

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui/GroupSelectDlg.h"
#include "gui/GuiSupport.h"
#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> Items(const CGroupList* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->Text(i).toStdString());
    return out;
}

// What a list shows, top to bottom, whatever it holds.
std::vector<std::string> Shown(const QAbstractItemView* list)
{
    std::vector<std::string> out;
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) out.push_back(model->index(i, 0).data().toString().toStdString());
    return out;
}

std::string Top(const QAbstractItemView* list)
{
    return list->indexAt(QPoint(1, 1)).data().toString().toStdString();
}

std::string Lines(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += name + "\r\n";
    return text;
}

class GroupSelectDlgTest : public ::testing::Test {
protected:
    GroupSelectDlgTest() { WriteProfileString("Quillmoor", "NNTPHost", "news.test"); }
    QPushButton* Button(CGroupSelectDlg& d, int id) { return d.Controls().Get<QPushButton>(id); }
    // A click on the entry shown with this text, as the user makes it.
    static void Click(QAbstractItemView* list, const std::string& text, Qt::KeyboardModifiers keys = {})
    {
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                           QString::fromStdString(text), 1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text;
        list->scrollTo(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, list->visualRect(found.front()).center());
    }
    CWorkDir m_dir;
};

TEST_F(GroupSelectDlgTest, OpensWithTheFilesOfTheHost)
{
    WriteFileBytes("Groups.news.test", "zeta.active\r\n\r\nalpha.active\r\n");
    WriteFileBytes("AllGroups.news.test", "b.two\r\nC.three\r\n\r\na.one\r\n");
    CGroupSelectDlg d;
    EXPECT_EQ(Items(d.ActiveGroups()), (std::vector<std::string>{"zeta.active", "", "alpha.active"}));
    EXPECT_EQ(Items(d.AllGroups()), (std::vector<std::string>{"a.one", "b.two", "C.three"}));
    EXPECT_EQ(d.ActiveGroups()->currentRow(), 0);
    EXPECT_EQ(d.AllGroups()->currentRow(), 0);
    EXPECT_FALSE(Button(d, res::IDC_STOPREFRESH)->isEnabled());
    EXPECT_EQ(d.Controls().Get<QLabel>(res::IDC_GROUPS_STATUS)->text(), "  Ready...");
    d.show();
    Screenshot(&d, "group-select");
}

TEST_F(GroupSelectDlgTest, MovesBetweenAndWithinTheLists)
{
    WriteFileBytes("Groups.news.test", "one\r\ntwo\r\n");
    WriteFileBytes("AllGroups.news.test", "only\r\n");
    CGroupSelectDlg d;
    d.OnAddGroup();  // the only entry
    EXPECT_TRUE(Items(d.AllGroups()).empty());
    EXPECT_FALSE(Button(d, res::IDC_ADDGROUP)->isEnabled());
    EXPECT_EQ(Items(d.ActiveGroups()), (std::vector<std::string>{"one", "two", "only"}));
    EXPECT_EQ(d.ActiveGroups()->currentRow(), 0);
    EXPECT_TRUE(Button(d, res::IDC_REMOVEGROUP)->isEnabled());
    d.OnAddGroup();  // nothing to move
    EXPECT_EQ(d.ActiveGroups()->count(), 3);

    d.OnMoveUp();  // the first: nothing changes
    EXPECT_EQ(Items(d.ActiveGroups()), (std::vector<std::string>{"one", "two", "only"}));
    d.ActiveGroups()->setCurrentRow(2);
    d.OnMoveDown();  // the last: nothing changes
    d.OnMoveUp();
    EXPECT_EQ(Items(d.ActiveGroups()), (std::vector<std::string>{"one", "only", "two"}));
    EXPECT_EQ(d.ActiveGroups()->currentRow(), 1);

    d.ActiveGroups()->setCurrentRow(2);
    d.OnRemoveGroup();  // "two" back into All Groups
    d.ActiveGroups()->setCurrentRow(0);
    d.OnRemoveGroup();  // "one"
    EXPECT_EQ(Items(d.AllGroups()), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(d.ActiveGroups()->currentRow(), 0);
    d.OnRemoveGroup();  // "only" goes between them
    EXPECT_EQ(Items(d.AllGroups()), (std::vector<std::string>{"one", "only", "two"}));
    EXPECT_FALSE(Button(d, res::IDC_REMOVEGROUP)->isEnabled());

    // A double-click moves even with the button for that way disabled.
    d.OnAddGroup();
    d.OnAddGroup();
    d.OnAddGroup();
    EXPECT_FALSE(Button(d, res::IDC_ADDGROUP)->isEnabled());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.ActiveGroups()->setCurrentRow(1);
    Button(d, res::IDC_REMOVEGROUP)->setEnabled(false);
    QRect r = d.ActiveGroups()->VisualRect(1);
    QTest::mousePress(d.ActiveGroups()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(d.ActiveGroups()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(d.ActiveGroups()->count(), 2);
    EXPECT_EQ(d.AllGroups()->count(), 1);
}

TEST_F(GroupSelectDlgTest, RefreshThenOkThenReopen)
{
    CScriptedServer server;
    server.SetListLines({"alt.pictures.b 1 1 y", "comp.lang.c 1 1 y", "alt.pictures.A 1 1 y",
                         "alt.pictures.active 1 1 y"});
    server.Start();
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(server.Port()));
    WriteProfileString("Quillmoor", "GroupIncl", "pictures");
    WriteFileBytes("Groups.news.test", "alt.pictures.active\r\n");
    WriteFileBytes("AllGroups.news.test", "old.group\r\n");
    WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
    WriteFileBytes("Groups.127.0.0.1", "alt.pictures.active\r\n");
    {
        CGroupSelectDlg d;
        QTest::mouseClick(Button(d, res::IDC_REFRESH), Qt::LeftButton);
        EXPECT_FALSE(Button(d, res::IDOK)->isEnabled());
        EXPECT_FALSE(Button(d, res::IDCANCEL)->isEnabled());
        EXPECT_FALSE(Button(d, res::IDC_REFRESH)->isEnabled());
        EXPECT_TRUE(Button(d, res::IDC_STOPREFRESH)->isEnabled());
        ASSERT_TRUE(WaitUntil([&] { return !d.IsRefreshing(); }));
        EXPECT_TRUE(Button(d, res::IDOK)->isEnabled());
        EXPECT_FALSE(Button(d, res::IDC_STOPREFRESH)->isEnabled());
        EXPECT_EQ(Items(d.AllGroups()), (std::vector<std::string>{"alt.pictures.b", "alt.pictures.A"}));
        EXPECT_EQ(d.AllGroups()->currentRow(), 0);
        EXPECT_EQ(d.Controls().Get<QLabel>(res::IDC_GROUPS_STATUS)->text(),
                  "  Operation complete -- 4 groups scanned; 2 groups added");
        d.show();
        Screenshot(&d, "group-select-refreshed");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(ReadFileBytes("AllGroups.127.0.0.1"), "alt.pictures.b\r\nalt.pictures.A\r\n");
    CGroupSelectDlg again;
    EXPECT_EQ(Items(again.AllGroups()), (std::vector<std::string>{"alt.pictures.A", "alt.pictures.b"}));
    EXPECT_EQ(Items(again.ActiveGroups()), std::vector<std::string>{"alt.pictures.active"});

    // Cancel after a refresh leaves both files as they were.
    QTest::mouseClick(Button(again, res::IDC_REFRESH), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !again.IsRefreshing(); }));
    again.reject();
    EXPECT_EQ(ReadFileBytes("AllGroups.127.0.0.1"), "alt.pictures.b\r\nalt.pictures.A\r\n");
    EXPECT_EQ(ReadFileBytes("Groups.127.0.0.1"), "alt.pictures.active\r\n");
}

// The worker never waits for the dialog: it reads the whole list while the
// dialog's thread is busy elsewhere, and the dialog then takes the names in
// one batch, in the server's order, its list painting again afterwards.
TEST_F(GroupSelectDlgTest, ARefreshReachesTheListInBulk)
{
    const int kGroups = 20000;
    std::vector<std::string> lines, expected;
    for (int i = 0; i < kGroups; ++i) {
        expected.push_back("alt.pictures." + std::to_string((i * 7919) % 100003));
        lines.push_back(expected.back() + " 1 1 y");
    }
    CScriptedServer server;
    server.SetListLines(lines);
    PointProfileAt(server);
    WriteProfileString("Quillmoor", "GroupIncl", "pictures");
    CGroupSelectDlg d;
    d.show();
    d.OnRefresh();
    const std::string done = "  Operation complete -- 20000 groups scanned; 20000 groups added";
    for (int i = 0; i < 3000 && d.ListRefresh()->Status() != done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(d.ListRefresh()->Status(), done);
    d.ListRefresh()->Join();
    EXPECT_EQ(d.AllGroups()->count(), 0);  // nothing taken yet: the dialog has not had a turn

    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(d.IsRefreshing());
    EXPECT_EQ(Items(d.AllGroups()), expected);
    EXPECT_TRUE(d.AllGroups()->updatesEnabled());
}

// A refresh into a list that shows groups already. One that reads the
// whole list replaces All Groups with what it offered, keeping the moves the
// user made meanwhile: a group moved to Active Groups does not come back,
// one moved in from there (never offered) is not lost. One that does not
// (no connection, the connection lost, a stop) removes nothing: what was
// shown stays, what arrived is added once.
TEST_F(GroupSelectDlgTest, ARefreshMergesIntoTheListShown)
{
    enum class Midway { Nothing, Close, Stop, Move };
    struct Case {
        const char* name;
        bool reachable;
        Midway midway;  // once the first 150 lines have arrived
        std::vector<std::string> rest;  // sent then, before the list's end
        std::vector<std::string> expected;
    };
    const std::vector<std::string> shownThenArrived = {"alt.pictures.100", "alt.pictures.old", "alt.pictures.50",
                                                       "alt.pictures.150"};
    const Case cases[] = {
        {"whole list", true, Midway::Nothing, {"alt.pictures.after"},
         {"alt.pictures.50", "alt.pictures.100", "alt.pictures.150", "alt.pictures.after"}},
        {"moved meanwhile", true, Midway::Move, {"alt.pictures.after"},
         {"alt.pictures.50", "alt.pictures.150", "alt.pictures.after", "alt.pictures.mine"}},
        {"closed", true, Midway::Close, {}, shownThenArrived},
        {"stopped", true, Midway::Stop, {"alt.pictures.after", "alt.pictures.later"}, shownThenArrived},
        {"no connection", false, Midway::Nothing, {}, {"alt.pictures.100", "alt.pictures.old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> resume{false};
        CScriptedServer server;
        server.SetHook([&](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd != "LIST") return false;
            std::string part = "215 list follows\r\n";
            for (int i = 1; i <= 150; ++i)
                part += (i % 50 == 0 ? "alt.pictures." : "alt.other.") + std::to_string(i) + " 1 1 y\r\n";
            conn.SendRaw(part);
            if (c.midway == Midway::Close) {
                conn.Close();
                return true;
            }
            for (int i = 0; i < 4000 && !resume; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            part.clear();
            for (const std::string& name : c.rest) part += name + " 1 1 y\r\n";
            conn.SendRaw(part + ".\r\n");
            return true;
        });
        PointProfileAt(server);
        if (!c.reachable) WriteProfileString("Quillmoor", "NNTPPort", "1");
        WriteProfileString("Quillmoor", "GroupIncl", "pictures");
        WriteFileBytes("Groups.127.0.0.1", "alt.pictures.mine\r\n");
        WriteFileBytes("AllGroups.127.0.0.1", "alt.pictures.old\r\nalt.pictures.100\r\n");
        CGroupSelectDlg d;
        QTest::mouseClick(Button(d, res::IDC_REFRESH), Qt::LeftButton);
        if (c.reachable) {
            ASSERT_TRUE(WaitUntil([&] { return d.AllGroups()->count() == 4; }));
            EXPECT_EQ(Items(d.AllGroups()), shownThenArrived);
        }
        if (c.midway == Midway::Stop) QTest::mouseClick(Button(d, res::IDC_STOPREFRESH), Qt::LeftButton);
        if (c.midway == Midway::Move) {
            d.AllGroups()->setCurrentRow(0);
            d.OnAddGroup();  // alt.pictures.100
            d.ActiveGroups()->setCurrentRow(0);
            d.OnRemoveGroup();  // alt.pictures.mine
        }
        resume = true;
        ASSERT_TRUE(WaitUntil([&] { return !d.IsRefreshing(); }));
        EXPECT_EQ(Items(d.AllGroups()), c.expected);
    }
}

// A refresh stopped in a wait for a silent server ends at once and leaves
// the groups known before; OK saves them. A dialog destroyed under a
// refresh (the application quits) stops it and returns.
TEST_F(GroupSelectDlgTest, StoppedOrDestroyedMidRefresh)
{
    CScriptedServer::Options o;
    o.silent = true;
    CScriptedServer server(o);
    PointProfileAt(server);
    WriteProfileString("Quillmoor", "NNTPTimeout", "86400");  // only a stop can end the wait
    WriteProfileString("Quillmoor", "GroupIncl", "pictures");
    WriteFileBytes("AllGroups.127.0.0.1", "alt.pictures.known\r\n");
    {
        CGroupSelectDlg d;
        QTest::mouseClick(Button(d, res::IDC_REFRESH), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !server.Commands().empty(); }));  // LIST sent
        QTest::mouseClick(Button(d, res::IDC_STOPREFRESH), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !d.IsRefreshing(); }));
        EXPECT_EQ(Items(d.AllGroups()), std::vector<std::string>{"alt.pictures.known"});
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(ReadFileBytes("AllGroups.127.0.0.1"), "alt.pictures.known\r\n");
    {
        CGroupSelectDlg d;
        const std::size_t before = server.Commands().size();
        QTest::mouseClick(Button(d, res::IDC_REFRESH), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return server.Commands().size() > before; }));
    }  // must return: the test would hang here otherwise
    EXPECT_EQ(ReadFileBytes("AllGroups.127.0.0.1"), "alt.pictures.known\r\n");
}

// The filter narrows both lists as it is typed, letters in either case,
// among 50,000 groups; emptied, it shows them all again. What is hidden is
// still there: OK writes every group.
TEST_F(GroupSelectDlgTest, TheFilterNarrowsBothLists)
{
    std::vector<std::string> all, active = {"alt.Pictures.Active", "comp.misc", "rec.Pictures.1birds"};
    for (int i = 0; i < 50000; ++i)
        all.push_back((i % 2 ? "alt.binaries." : "ALT.pictures.") + std::to_string(i * 7919 % 100003));
    WriteFileBytes("AllGroups.news.test", Lines(all));
    WriteFileBytes("Groups.news.test", Lines(active));
    CGroupSelectDlg d;
    auto* filter = d.findChild<QLineEdit*>();
    ASSERT_NE(filter, nullptr);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const std::vector<std::string> shownAll = Shown(d.AllGroups());
    ASSERT_EQ(shownAll.size(), all.size());

    auto holding = [](const std::vector<std::string>& names, const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& name : names) {
            std::string lower = name;
            for (char& c : lower) c = AsciiLower(c);
            if (lower.find(part) != std::string::npos) out.push_back(name);
        }
        return out;
    };
    filter->setFocus();
    QTest::keyClicks(filter, "PicTures.1");
    EXPECT_EQ(Shown(d.AllGroups()), holding(shownAll, "pictures.1"));
    EXPECT_EQ(Shown(d.ActiveGroups()), std::vector<std::string>{"rec.Pictures.1birds"});
    QTest::keyClicks(filter, "23");
    const std::vector<std::string> narrow = holding(shownAll, "pictures.123");
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(Shown(d.AllGroups()), narrow);
    EXPECT_TRUE(Shown(d.ActiveGroups()).empty());
    Screenshot(&d, "group-select-filtered");

    // Only what is shown moves; the rest stays where it was.
    d.AllGroups()->selectAll();
    QTest::mouseClick(Button(d, res::IDC_ADDGROUP), Qt::LeftButton);
    EXPECT_TRUE(Shown(d.AllGroups()).empty());
    QTest::keyClick(filter, Qt::Key_Escape);  // empties the filter, the dialog stays
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(filter->text(), "");
    std::vector<std::string> expectedActive = active;
    expectedActive.insert(expectedActive.end(), narrow.begin(), narrow.end());
    EXPECT_EQ(Shown(d.ActiveGroups()), expectedActive);
    EXPECT_EQ(Shown(d.AllGroups()).size(), all.size() - narrow.size());
    EXPECT_EQ(holding(Shown(d.AllGroups()), "pictures.123"), std::vector<std::string>{});

    QTest::keyClicks(filter, "no such group");
    QTest::mouseClick(Button(d, res::IDOK), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(ReadFileBytes("Groups.news.test"), Lines(expectedActive));
    const std::string written = ReadFileBytes("AllGroups.news.test");
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), long(all.size() - narrow.size()));
}

// Groups chosen with Shift and Ctrl move together, in their order; Up
// and Down move each chosen group past the one shown above or below it.
TEST_F(GroupSelectDlgTest, SeveralGroupsMoveTogether)
{
    WriteFileBytes("AllGroups.news.test", Lines({"a", "b", "c", "d", "e", "f", "g"}));
    WriteFileBytes("Groups.news.test", Lines({"x", "y"}));
    CGroupSelectDlg d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    Click(d.AllGroups(), "f");
    Click(d.AllGroups(), "b", Qt::ControlModifier);
    Click(d.AllGroups(), "d", Qt::ShiftModifier);  // b to d
    QTest::mouseClick(Button(d, res::IDC_ADDGROUP), Qt::LeftButton);
    EXPECT_EQ(Shown(d.AllGroups()), (std::vector<std::string>{"a", "e", "g"}));
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"x", "y", "b", "c", "d", "f"}));
    EXPECT_EQ(d.AllGroups()->currentIndex().data().toString(), "e");  // where the first one was
    EXPECT_EQ(d.ActiveGroups()->currentIndex().data().toString(), "x");

    Click(d.ActiveGroups(), "f");
    Click(d.ActiveGroups(), "c", Qt::ControlModifier);
    Click(d.ActiveGroups(), "x", Qt::ControlModifier);
    QTest::mouseClick(Button(d, res::IDC_REMOVEGROUP), Qt::LeftButton);
    EXPECT_EQ(Shown(d.AllGroups()), (std::vector<std::string>{"a", "c", "e", "f", "g", "x"}));
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"y", "b", "d"}));

    Click(d.ActiveGroups(), "b");
    Click(d.ActiveGroups(), "d", Qt::ControlModifier);
    QTest::mouseClick(Button(d, res::IDC_MOVEUP), Qt::LeftButton);
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"b", "d", "y"}));
    QTest::mouseClick(Button(d, res::IDC_MOVEUP), Qt::LeftButton);  // at the top: stay
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"b", "d", "y"}));
    QTest::mouseClick(Button(d, res::IDC_MOVEDOWN), Qt::LeftButton);
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"y", "b", "d"}));
    QTest::mouseClick(Button(d, res::IDC_MOVEDOWN), Qt::LeftButton);  // at the bottom: stay
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"y", "b", "d"}));

    d.accept();
    EXPECT_EQ(ReadFileBytes("Groups.news.test"), Lines({"y", "b", "d"}));
}

// Under a filter a group moves up past the group shown above it; those
// hidden between keep their place, and hidden groups never move.
TEST_F(GroupSelectDlgTest, UpAndDownUnderAFilter)
{
    WriteFileBytes("Groups.news.test", Lines({"one.pic", "two", "three.pic", "four", "five.pic"}));
    CGroupSelectDlg d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(d.FilterEdit(), "PIC");
    ASSERT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"one.pic", "three.pic", "five.pic"}));
    Click(d.ActiveGroups(), "three.pic");
    QTest::mouseClick(Button(d, res::IDC_MOVEUP), Qt::LeftButton);
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"three.pic", "one.pic", "five.pic"}));
    d.ActiveGroups()->selectAll();
    QTest::mouseClick(Button(d, res::IDC_MOVEDOWN), Qt::LeftButton);  // all at the bottom already
    Click(d.ActiveGroups(), "one.pic");
    QTest::mouseClick(Button(d, res::IDC_MOVEDOWN), Qt::LeftButton);
    d.FilterEdit()->clear();
    EXPECT_EQ(Shown(d.ActiveGroups()), (std::vector<std::string>{"three.pic", "two", "four", "five.pic", "one.pic"}));
}

// A move leaves both lists scrolled where they were: the entries in view
// stay in view, whatever moved above or below them.
TEST_F(GroupSelectDlgTest, ListsKeepTheirScrollingAfterAMove)
{
    std::vector<std::string> all, active;
    for (int i = 0; i < 2000; ++i) all.push_back("alt.group." + std::to_string(10000 + i));
    for (int i = 0; i < 300; ++i) active.push_back("rec.active." + std::to_string(10000 + i));
    WriteFileBytes("AllGroups.news.test", Lines(all));
    WriteFileBytes("Groups.news.test", Lines(active));
    CGroupSelectDlg d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QAbstractItemView* lists[] = {d.AllGroups(), d.ActiveGroups()};
    lists[0]->scrollTo(lists[0]->model()->index(1000, 0), QAbstractItemView::PositionAtTop);
    lists[1]->scrollTo(lists[1]->model()->index(150, 0), QAbstractItemView::PositionAtTop);
    struct Spot {
        std::string top;
        int value;
    };
    auto spots = [&] {
        std::vector<Spot> out;
        for (QAbstractItemView* list : lists) out.push_back({Top(list), list->verticalScrollBar()->value()});
        return out;
    };
    const std::vector<Spot> before = spots();
    ASSERT_EQ(before[0].top, "alt.group.11000");
    ASSERT_EQ(before[1].top, "rec.active.10150");

    Click(d.AllGroups(), "alt.group.11001");
    Click(d.AllGroups(), "alt.group.11003", Qt::ControlModifier);
    QTest::mouseClick(Button(d, res::IDC_ADDGROUP), Qt::LeftButton);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(spots()[i].top, before[i].top) << i;
        EXPECT_EQ(spots()[i].value, before[i].value) << i;
    }

    Click(d.ActiveGroups(), "rec.active.10152");
    Click(d.ActiveGroups(), "rec.active.10154", Qt::ShiftModifier);
    QTest::mouseClick(Button(d, res::IDC_REMOVEGROUP), Qt::LeftButton);
    ASSERT_EQ(Shown(d.ActiveGroups()).size(), 299u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(spots()[i].top, before[i].top) << i;
        EXPECT_EQ(spots()[i].value, before[i].value) << i;
    }
}

// The dialog can be made larger, the lists taking the room, so that long
// names are seen whole; it opens at the size it last had where that fits
// the screen, at its own otherwise.
TEST_F(GroupSelectDlgTest, GrowsAndKeepsItsSize)
{
    std::string longName = "alt.binaries.pictures";
    {
        CGroupSelectDlg d;
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        const QSize smallest = d.size();
        EXPECT_LE(smallest.width(), 1280);
        EXPECT_LE(smallest.height(), 720);
        // A name just wider than the list at that size.
        while (d.AllGroups()->fontMetrics().horizontalAdvance(QString::fromStdString(longName)) <
               d.AllGroups()->viewport()->width())
            longName += ".x";
        ASSERT_GT(longName.size(), 30u);
    }
    WriteFileBytes("AllGroups.news.test", Lines({"a.short.one", longName}));
    WriteFileBytes("Groups.news.test", Lines({longName}));
    CGroupSelectDlg d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QSize smallest = d.size();
    const QRect all = d.AllGroups()->geometry(), active = d.ActiveGroups()->geometry();
    const QRect ok = Button(d, res::IDOK)->geometry();
    d.resize(smallest + QSize(80, 200));
    ASSERT_TRUE(WaitUntil([&] { return d.size() == smallest + QSize(80, 200); }, 2000));
    EXPECT_EQ(d.AllGroups()->geometry(), all.adjusted(0, 0, 40, 200));
    EXPECT_EQ(d.ActiveGroups()->geometry(), active.adjusted(40, 0, 80, 200));
    EXPECT_EQ(Button(d, res::IDOK)->geometry(), ok.translated(80, 0));
    for (CGroupList* list : {d.AllGroups(), d.ActiveGroups()}) {
        QApplication::processEvents();
        const QRect r = list->VisualRect(list->count() - 1);
        EXPECT_GE(r.width(), list->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
        EXPECT_LE(r.right(), list->viewport()->width());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    }
    Screenshot(&d, "group-select-wide");
    d.resize(100, 100);  // never smaller than its own size
    EXPECT_EQ(d.size(), smallest);
    d.resize(smallest + QSize(50, 60));
    d.reject();
    EXPECT_EQ(GetProfileString("Quillmoor", CGroupSelectDlg::kGeometryKey, ""),
              std::to_string(smallest.width() + 50) + "x" + std::to_string(smallest.height() + 60));

    struct Case {
        std::string saved;
        QSize expected;
    };
    const Case cases[] = {
        {std::to_string(smallest.width() + 50) + "x" + std::to_string(smallest.height() + 60), smallest + QSize(50, 60)},
        {"5000x4000", smallest},  // larger than the screen
        {"100x80", smallest},     // smaller than the dialog can be
        {"wide", smallest},
    };
    for (const Case& c : cases) {
        WriteProfileString("Quillmoor", CGroupSelectDlg::kGeometryKey, c.saved);
        CGroupSelectDlg again;
        EXPECT_EQ(again.size(), c.expected) << c.saved;
    }
}

TEST_F(GroupSelectDlgTest, WithoutAHost)
{
    WriteProfileString("Quillmoor", "NNTPHost", "");
    CGroupSelectDlg d;
    TakeMessageBoxes();
    d.OnRefresh();
    EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"No news host specified in Setup"});
    EXPECT_FALSE(d.IsRefreshing());
    d.open();
    d.accept();
    EXPECT_TRUE(d.isVisible());  // stays open
    EXPECT_EQ(d.Controls().Get<QLabel>(res::IDC_GROUPS_STATUS)->text(), "  Unable to create GroupList");
    d.reject();
}

}  // namespace

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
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

std::vector<std::string> Items(QListWidget* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

class GroupSelectDlgTest : public ::testing::Test {
protected:
    GroupSelectDlgTest() { WriteProfileString("Quillmoor", "NNTPHost", "news.test"); }
    QPushButton* Button(CGroupSelectDlg& d, int id) { return d.Controls().Get<QPushButton>(id); }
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
    QListWidgetItem* item = d.ActiveGroups()->item(1);
    QRect r = d.ActiveGroups()->visualItemRect(item);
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

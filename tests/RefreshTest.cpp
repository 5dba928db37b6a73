#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filter/WordList.h"
#include "platform/Profile.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestGroupsDialog.h"

namespace {

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override { ReplaceWordList("pictures", ':', m_listGroupIncl); }
    void Serve(const std::vector<std::string>& names)
    {
        std::vector<std::string> lines;
        for (const std::string& n : names) lines.push_back(n + " 0000000010 0000000001 y");
        m_server.SetListLines(lines);
        PointProfileAt(m_server);
    }
    void Start() { m_dialog.Refresh(m_listGroupIncl, m_listActiveGroups); }
    void Refresh()
    {
        Start();
        ASSERT_TRUE(m_dialog.WaitDone());
    }

    CWorkDir m_dir;
    CScriptedServer m_server;
    // What the dialog read when it opened.
    CStringList m_listGroupIncl;
    CStringList m_listActiveGroups;
    CTestGroupsDialog m_dialog;
};

std::vector<std::string> Numbered(int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("alt.group" + std::to_string(i));
    return names;
}

TEST_F(RefreshTest, OffersMatchingGroupsInServerOrder)
{
    std::vector<std::string> names = Numbered(245);
    names.insert(names.begin() + 10, "alt.pictures.zebra");
    names.insert(names.begin() + 20, "alt.Pictures.capital");  // the match is case-sensitive
    names.insert(names.begin() + 120, "alt.binaries.pictures.active");
    names.insert(names.begin() + 150, "alt.binaries.pictures");
    names.insert(names.begin() + 240, "a.pictures.last");
    m_listActiveGroups.AddTail("alt.binaries.pictures.active");
    Serve(names);
    Refresh();

    EXPECT_EQ(m_dialog.Entries(), (std::vector<std::string>{"alt.pictures.zebra", "alt.binaries.pictures",
                                                             "a.pictures.last"}));
    EXPECT_TRUE(m_dialog.Complete());
    EXPECT_EQ(m_dialog.Selected(), 0);
    EXPECT_EQ(m_dialog.PostedStatuses(),
              (std::vector<std::string>{"  Connecting to 127.0.0.1", "  Connected to 127.0.0.1",
                                        "    100 groups scanned --     1 added",
                                        "    200 groups scanned --     2 added",
                                        "  Operation complete -- 250 groups scanned; 3 groups added"}));
    EXPECT_EQ(m_dialog.Status(), "  Operation complete -- 250 groups scanned; 3 groups added");
}

TEST_F(RefreshTest, AGroupNameBeginningWithAPeriodArrivesWithoutTheServersDoubling)
{
    Serve({".pictures.dot", "alt.pictures"});  // the server doubles the leading period
    Refresh();
    EXPECT_EQ(m_dialog.Entries(), (std::vector<std::string>{".pictures.dot", "alt.pictures"}));
}

TEST_F(RefreshTest, AnEmptyWordOffersEveryGroupThatIsNotActive)
{
    for (const char* incl : {"", "nothing:", ":nothing"}) {
        SCOPED_TRACE(incl);
        CScriptedServer server;
        server.SetListLines({"a.one 1 1 y", "b.two 1 1 y", "nospace"});
        PointProfileAt(server);
        ReplaceWordList(incl, ':', m_listGroupIncl);
        m_listActiveGroups.RemoveAll();
        m_listActiveGroups.AddTail("b.two");
        Refresh();
        // A line without a space names no group: nothing is offered for it.
        EXPECT_EQ(m_dialog.Entries(), (std::vector<std::string>{"a.one"}));
    }
}

TEST_F(RefreshTest, NoConnectionOffersNothing)
{
    WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
    WriteProfileString("Quillmoor", "NNTPPort", "1");
    Refresh();
    EXPECT_TRUE(m_dialog.Entries().empty());
    EXPECT_FALSE(m_dialog.Complete());
    EXPECT_EQ(m_dialog.PostedStatuses(),
              (std::vector<std::string>{"  Connecting to 127.0.0.1",
                                        "  Can't connect to server 127.0.0.1:1: Connection refused"}));
}

// A refresh that did not read the whole list hands over what arrived
// before it ended, and does not say the list is complete (so the dialog
// removes nothing it showed).
TEST_F(RefreshTest, ConnectionLostOrStopHandsOverWhatArrived)
{
    struct Case {
        const char* name;
        bool stop;  // else the server closes
    };
    for (const Case& c : {Case{"closed", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.name);
        CScriptedServer server;
        const bool stop = c.stop;
        server.SetHook([this, stop](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd != "LIST") return false;
            std::string part = "215 list follows\r\n";
            for (int i = 1; i <= 150; ++i)
                part += (i % 50 == 0 ? "alt.pictures." : "alt.other.") + std::to_string(i) + " 1 1 y\r\n";
            conn.SendRaw(part);
            if (!stop) {
                conn.Close();
                return true;
            }
            // Stop once the worker has handed over the last name sent.
            for (int i = 0; i < 2000 && m_dialog.Entries().size() < 3; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_dialog.Stop();
            conn.SendRaw("alt.pictures.after 1 1 y\r\nalt.pictures.later 1 1 y\r\n.\r\n");
            return true;
        });
        PointProfileAt(server);
        Refresh();
        EXPECT_EQ(m_dialog.Entries(),
                  (std::vector<std::string>{"alt.pictures.50", "alt.pictures.100", "alt.pictures.150"}));
        EXPECT_FALSE(m_dialog.Complete());
        EXPECT_EQ(m_dialog.Status(), "  Operation complete -- 150 groups scanned; 3 groups added");
    }
}

// A server that goes silent: the time-out ends the refresh with a status
// saying so, or a stop ends it at once, as a stop in the middle of the
// list does, whichever wait it ends; nothing is handed over.
TEST_F(RefreshTest, SilenceEndsAtTheTimeOutOrAtAStop)
{
    struct Case {
        const char* name;
        bool greet;  // else silent from the start
        bool stop;   // else the time-out
        const char* status;
    };
    const char* kTimedOut = "  Error--no answer from 127.0.0.1 for 1 seconds";
    const char* kStopped = "  Operation complete -- 0 groups scanned; 0 groups added";
    const Case cases[] = {
        {"silent LIST, time-out", true, false, kTimedOut},
        {"no greeting, time-out", false, false, kTimedOut},
        {"silent LIST, stop", true, true, kStopped},
        {"no greeting, stop", false, true, kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer::Options o;
        o.greet = c.greet;
        o.silent = true;
        CScriptedServer server(o);
        PointProfileAt(server);
        WriteProfileString("Quillmoor", "NNTPTimeout", c.stop ? "86400" : "1");
        Start();
        if (c.stop) {
            while (m_dialog.PostedStatuses().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_dialog.Stop();
        }
        ASSERT_TRUE(m_dialog.WaitDone());
        EXPECT_TRUE(m_dialog.Entries().empty());
        EXPECT_FALSE(m_dialog.Complete());
        EXPECT_EQ(m_dialog.Status(), c.status);
    }
}

TEST_F(RefreshTest, ARefusedListIsSaidAndNotWaitedFor)
{
    m_server.SetListStatus("502 Permission denied");
    Serve({});
    Refresh();
    EXPECT_EQ(m_dialog.Status(), "  Server refused the group list: 502 Permission denied");
    EXPECT_TRUE(m_dialog.Entries().empty());
}

// A Stop that comes after a refresh has ended (before its buttons are
// back) is that refresh's: the next one reads the whole list.
TEST_F(RefreshTest, LeftOverSignalsChangeNothing)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("alt.pictures." + std::to_string(i));
    Serve(names);
    Refresh();
    m_dialog.Stop();
    Refresh();
    EXPECT_EQ(m_dialog.Entries(), names);
    EXPECT_TRUE(m_dialog.Complete());
}

}  // namespace

// Judging from overview data, and where a visit starts, against the scripted
// server (the faults and the huge numbers a real server will not show on
// demand); the same choices as the walk's are checked against INN2 in e2e.
#include <gtest/gtest.h>

#include "display/ResourceIds.h"
#include "support/JobFixture.h"

namespace {

class OverviewTest : public JobFixture {
protected:
    OverviewTest()
    {
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
    }
    std::size_t Count(const std::string& word) { return CommandsStartingWith(word).size(); }
};

TEST_F(OverviewTest, FirstVisitLooksOnlyAtTheLastFirstScanNumbers)
{
    struct Case {
        const char* name;
        const char* firstScan;   // nullptr: not set (10,000)
        const char* useOverview; // nullptr: not set (yes)
        std::int64_t stored;     // -1: never visited
        bool stopAtOnce;
        std::vector<std::string> firstRequests;  // the first XOVER or STAT commands
        std::size_t requests;
        std::int64_t bookmark;
        const char* status;
    };
    // A million numbers, articles only at the top.
    const Case cases[] = {
        {"default window", nullptr, nullptr, -1, false,
         {"XOVER 990001-995000", "XOVER 995001-1000000"}, 2, 1000000,
         "  Scanning 9999 headers from alt.huge"},
        {"small window, walked", "5", "no", -1, false,
         {"STAT 999996", "STAT 999997"}, 5, 1000000, "  Scanning 4 headers from alt.huge"},
        {"0: from the first", "0", nullptr, -1, false, {"XOVER 1-5000", "XOVER 5001-10000"}, 200,
         1000000, "  Scanning 999999 headers from alt.huge"},
        {"a bookmark wins", nullptr, nullptr, 999000, false, {"XOVER 999000-1000000"}, 1, 1000000,
         "  Scanning 1000 headers from alt.huge"},
        {"stopped at once keeps the window", nullptr, nullptr, -1, true, {}, 0, 990001,
         "  Scanning 9999 headers from alt.huge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
        m_server->SetGroupReply("alt.huge", 1000000, 1, 1000000);
        for (std::int64_t n = 999998; n <= 1000000; ++n)
            m_server->AddArticle("alt.huge", Picture(n, "h" + std::to_string(n) + ".jpg", "h", "", 7));
        m_server->SetHook([this, &c](CScriptedServer::Conn&, const std::string& cmd) {
            if (c.stopAtOnce && cmd.compare(0, 6, "GROUP ") == 0) m_job->RequestStop();
            return false;
        });
        if (c.firstScan) WriteProfileString("Quillmoor", "FirstScan", c.firstScan);
        if (c.useOverview) WriteProfileString("Quillmoor", "UseOverview", c.useOverview);
        if (c.stored >= 0) WriteProfileInt(kHost, "alt.huge", c.stored);
        ActiveGroups("alt.huge\r\n");
        Go();
        const bool walked = c.useOverview != nullptr;
        std::vector<std::string> requests = CommandsStartingWith(walked ? "STAT" : "XOVER");
        EXPECT_EQ(requests.size(), c.requests);
        requests.resize(std::min(requests.size(), c.firstRequests.size()));
        EXPECT_EQ(requests, c.firstRequests);
        EXPECT_EQ(Bookmark("alt.huge"), c.bookmark);
        EXPECT_EQ(Statuses().at(3), c.status);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), c.stopAtOnce ? "0" : "3");
    }
}

TEST_F(OverviewTest, NumbersWithoutArticlesAreJudgedAndStored)
{
    m_server->SetGroupReply("alt.holes", 3, 1, 8);
    m_server->AddArticle("alt.holes", Picture(2, "two.jpg", Data(100, 2)));
    m_server->AddArticle("alt.holes", Picture(3, "three.jpg", Data(100, 3), "three.jpg (1/1) mime"));
    m_server->AddArticle("alt.holes", Picture(5, "five.jpg", Data(100, 5)));
    WriteProfileString("Quillmoor", "SubjectExcl", "mime");
    ActiveGroups("alt.holes\r\n");
    Go();
    EXPECT_EQ(m_server->Commands(),
              (std::vector<std::string>{"GROUP alt.holes", "LIST OVERVIEW.FMT", "XOVER 1-8",
                                        "ARTICLE 2", "ARTICLE 5"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "two.jpg"), Data(100, 2));
    EXPECT_EQ(ReadFileBytes(m_dl + "five.jpg"), Data(100, 5));
    EXPECT_EQ(Bookmark("alt.holes"), 8);
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "3");  // articles, not numbers
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");
    EXPECT_EQ(m_window.Text(res::IDC_FROM), "");
    EXPECT_EQ(Status(), "  Operation complete");
}

// Every way the judging of a range can end early, and what it leaves.
TEST_F(OverviewTest, EndsOfARange)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedServer::Options&)> options;
        std::function<bool(OverviewTest&, CScriptedServer::Conn&, const std::string&)> hook;
        std::int64_t bookmark;
        const char* status;
        std::size_t saved;  // articles handed to the fetch
        int complete;       // r1.jpg .. this one saved whole
    };
    const Case cases[] = {
        {"stop while judging", nullptr,
         [](OverviewTest& t, CScriptedServer::Conn&, const std::string& cmd) {
             if (cmd == "ARTICLE 3") t.m_job->RequestStop();  // the fetch is interrupted
             return false;
         },
         2, "  Operation complete", 3, 2},
        {"catch-up then stop", nullptr,
         [](OverviewTest& t, CScriptedServer::Conn&, const std::string& cmd) {
             if (cmd == "ARTICLE 2") {
                 t.m_job->SetCatchUp(-1);
                 t.m_job->RequestStop();
             }
             return false;
         },
         6, "  Operation complete", 2, 1},
        {"close in the middle of the overview",
         [](CScriptedServer::Options& o) { o.closeMidReplyOn = "XOVER"; }, nullptr, 1,
         "  Error--connection to 127.0.0.1 lost", 0, 0},
        {"close in the middle of the format",
         [](CScriptedServer::Options& o) { o.closeMidReplyOn = "LIST"; }, nullptr, 1,
         "  Error--connection to 127.0.0.1 lost", 0, 0},
        {"refused: walked instead", nullptr,
         [](OverviewTest&, CScriptedServer::Conn& c, const std::string& cmd) {
             if (cmd.compare(0, 5, "XOVER") != 0) return false;
             c.SendRaw("502 Permission denied\r\n");
             return true;
         },
         6, "  Operation complete", 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        CScriptedServer::Options o;
        o.overview = true;
        if (c.options) c.options(o);
        UseServer(o);
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        for (int n = 1; n <= 6; ++n)
            m_server->AddArticle("alt.r", Picture(n, "r" + std::to_string(n) + ".jpg", Data(2000, char(n))));
        if (c.hook)
            m_server->SetHook([this, &c](CScriptedServer::Conn& conn, const std::string& cmd) {
                return c.hook(*this, conn, cmd);
            });
        WriteProfileInt(kHost, "alt.r", 1);
        ActiveGroups("alt.r\r\nalt.other\r\n");
        Go();
        EXPECT_EQ(Bookmark("alt.r"), c.bookmark);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), std::to_string(c.saved));
        for (int n = 1; n <= c.complete; ++n)
            EXPECT_TRUE(ReadFileBytes(m_dl + "r" + std::to_string(n) + ".jpg") == Data(2000, char(n))) << n;
        EXPECT_FALSE(FileExists(m_dl + "r" + std::to_string(c.complete + 2) + ".jpg"));
    }
}

// A server without overview data is asked once per pass, then walked.
TEST_F(OverviewTest, ServerWithoutOverviewIsWalked)
{
    UseServer({});
    m_server->AddArticle("alt.a", Picture(1, "a.jpg", "a"));
    m_server->AddArticle("alt.b", Picture(4, "b.jpg", "b"));
    ActiveGroups("alt.a\r\nalt.b\r\n");
    Go();
    EXPECT_EQ(m_server->Commands(),
              (std::vector<std::string>{"GROUP alt.a", "LIST OVERVIEW.FMT", "XOVER 1-1", "STAT 1",
                                        "HEAD", "ARTICLE", "GROUP alt.b", "STAT 4", "HEAD",
                                        "ARTICLE"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "b.jpg"), "b");
}

}  // namespace

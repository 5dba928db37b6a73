// Judging from overview data, and where a visit starts, against the scripted
// server (the faults and the huge numbers a real server will not show on
// demand); the same choices as the walk's are checked against INN2 in e2e.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>

#include "display/ResourceIds.h"
#include "support/JobFixture.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

class OverviewTest : public JobFixture {
public:
    OverviewTest() { UseOverviewServer(); }
    void UseOverviewServer()
    {
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
    }
    // A case of a table: a fresh server with overview data, and nothing
    // downloaded yet.
    void StartAgain()
    {
        UseOverviewServer();
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
    }
    std::size_t Count(const std::string& word) { return CommandsStartingWith(word).size(); }

    // Sends the first half of the reply to command, waits until the job
    // shows it is saving file, runs action (while the job is inside that
    // article, whatever else it has asked for), then sends the rest.
    bool MidArticle(CScriptedServer::Conn& c, const std::string& command, const std::string& file,
                    const std::function<void()>& action, bool close = false)
    {
        const std::string reply = m_server->Reply(c, command);
        c.SendRaw(reply.substr(0, reply.size() / 2));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_window.Text(res::IDC_SAVING_TO).find(file) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(m_window.Text(res::IDC_SAVING_TO).find(file), std::string::npos);
        if (action) action();
        if (close) {
            c.Close();
        } else {
            c.SendRaw(reply.substr(reply.size() / 2));
        }
        return true;
    }

    // Until the window shows saved articles saved (at most 10 s).
    void WaitForSaved(const std::string& saved)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_window.Text(res::IDC_ARTICLES_SAVED) != saved && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Six pictures r1.jpg .. r6.jpg of 2,000 bytes in alt.r.
    void SixPictures()
    {
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        for (int n = 1; n <= 6; ++n)
            m_server->AddArticle("alt.r", Picture(n, "r" + std::to_string(n) + ".jpg", Data(2000, char(n))));
        WriteProfileInt(kHost, "alt.r", 1);
        ActiveGroups("alt.r\r\nalt.other\r\n");
    }
};

// "ARTICLE 3", "ARTICLE 4", ...
bool FromThirdArticle(const std::string& cmd)
{
    return cmd.compare(0, 8, "ARTICLE ") == 0 && std::atoll(cmd.c_str() + 8) >= 3;
}

// The requests a client has sent and the server has not yet taken, read
// for up to wait: how many of them begin with word.
std::size_t RequestsAhead(CScriptedServer::Conn& c, const std::string& word, std::size_t want,
                          std::chrono::milliseconds wait)
{
    auto count = [&] {
        std::size_t n = 0;
        for (std::size_t at = c.unread->find(word); at != std::string::npos; at = c.unread->find(word, at + 1))
            ++n;
        return n;
    };
    const auto deadline = Clock::now() + wait;
    while (count() < want && Clock::now() < deadline) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        c.unread->append(buf, std::size_t(n));
    }
    return count();
}

// A bookmark past the group's last number is the server's renumbering: the
// group is visited as for the first time, and the status says so.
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
        std::vector<std::string> statuses;  // the group's, in order
        int saved;
    };
    const std::string renumbered = "  alt.huge was renumbered by the server; starting again from article ";
    // A million numbers, articles only at the top.
    const Case cases[] = {
        {"default window", nullptr, nullptr, -1, false,
         {"XOVER 990001-995000", "XOVER 995001-1000000"}, 2, 1000000,
         {"  Scanning 9999 headers from alt.huge"}, 3},
        {"small window, walked", "5", "no", -1, false,
         {"STAT 999996", "STAT 999997"}, 5, 1000000, {"  Scanning 4 headers from alt.huge"}, 3},
        {"0: from the first", "0", nullptr, -1, false, {"XOVER 1-5000", "XOVER 5001-10000"}, 200,
         1000000, {"  Scanning 999999 headers from alt.huge"}, 3},
        {"a bookmark wins", nullptr, nullptr, 999000, false, {"XOVER 999000-1000000"}, 1, 1000000,
         {"  Scanning 1000 headers from alt.huge"}, 3},
        // The stop ends the wait for the first range at once (the server
        // never answers it), and the window's start is kept.
        {"stopped in the first wait keeps the window", nullptr, nullptr, -1, true, {"XOVER 990001-995000"}, 1,
         990001, {"  Scanning 9999 headers from alt.huge"}, 0},
        {"renumbered: the default window", nullptr, nullptr, 250000000, false,
         {"XOVER 990001-995000", "XOVER 995001-1000000"}, 2, 1000000,
         {renumbered + "990001", "  Scanning 9999 headers from alt.huge"}, 3},
        {"renumbered, walked", "5", "no", 1000001, false, {"STAT 999996", "STAT 999997"}, 5, 1000000,
         {renumbered + "999996", "  Scanning 4 headers from alt.huge"}, 3},
        {"renumbered, 0: from the first", "0", nullptr, 1000001, false, {"XOVER 1-5000", "XOVER 5001-10000"},
         200, 1000000, {renumbered + "1", "  Scanning 999999 headers from alt.huge"}, 3},
        // The article a visit ended on is looked at again: no renumbering.
        {"a bookmark at the last", nullptr, nullptr, 1000000, false, {"XOVER 1000000-1000000"}, 1, 1000000,
         {"  No articles found in alt.huge"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
        m_server->SetGroupReply("alt.huge", 1000000, 1, 1000000);
        for (std::int64_t n = 999998; n <= 1000000; ++n)
            m_server->AddArticle("alt.huge", Picture(n, "h" + std::to_string(n) + ".jpg", "h" + std::to_string(n), "", 7));
        m_server->SetHook([this, &c](CScriptedServer::Conn&, const std::string& cmd) {
            if (!c.stopAtOnce || cmd.compare(0, 6, "XOVER ") != 0) return false;
            m_job->RequestStop();
            return true;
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
        const std::vector<std::string> statuses = Statuses();
        ASSERT_GE(statuses.size(), 3 + c.statuses.size());
        EXPECT_EQ(std::vector<std::string>(statuses.begin() + 3, statuses.begin() + 3 + c.statuses.size()),
                  c.statuses);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), std::to_string(c.saved));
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
              (std::vector<std::string>{"CAPABILITIES", "MODE READER", "GROUP alt.holes", "LIST OVERVIEW.FMT", "XOVER 1-8",
                                        "ARTICLE 2", "ARTICLE 5"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "two.jpg"), Data(100, 2));
    EXPECT_EQ(ReadFileBytes(m_dl + "five.jpg"), Data(100, 5));
    EXPECT_EQ(Bookmark("alt.holes"), 8);
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "3");  // articles, not numbers
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");
    EXPECT_EQ(m_window.Text(res::IDC_FROM), "");
    EXPECT_EQ(Status(), "  Operation complete");
}

// One overview line in the order RFC 3977 gives, number as sent; its
// message-id is the one the scripted server gives article number.
std::string OverviewLine(const std::string& number, const std::string& subject, const std::string& bytes,
                         const std::string& lines)
{
    return number + "\t" + subject + "\tposter@example.invalid\t\t<" + number + "@scripted>\t\t" + bytes + "\t" +
           lines + "\t\r\n";
}

std::string OverviewReply(const std::string& lines)
{
    return "224 Overview information follows\r\n" + lines + ".\r\n";
}

// However a server orders its overview lines, each article of the range is
// judged once, in the order of the numbers, by the first line given for it;
// a line for a number outside the range is no article of it. The bookmark
// passes no article that had a line before it is judged (and, when
// chosen, saved); numbers without a line are absent articles.
TEST_F(OverviewTest, OverviewLinesInAnyOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // their numbers, as sent; "2x": a line for 2 that is not chosen
        int stopIn;                      // >0: a stop in the middle of this article
        std::vector<int> asked;          // the articles asked for
        std::size_t judged;
        std::int64_t bookmark;
        std::vector<int> saved;
    };
    const Case cases[] = {
        {"in order", {"1", "2", "3", "4", "5"}, 0, {1, 2, 3, 4, 5}, 5, 5, {1, 2, 3, 4, 5}},
        {"out of order and repeated", {"3", "1", "2", "3", "5", "4", "5"}, 0, {1, 2, 3, 4, 5}, 5, 5,
         {1, 2, 3, 4, 5}},
        {"backwards", {"5", "4", "3", "2", "1"}, 0, {1, 2, 3, 4, 5}, 5, 5, {1, 2, 3, 4, 5}},
        {"numbers outside the range among them",
         {"0", "7", "1", "-3", "2", "99999999999999999999", "3", "+4", "4", "5", "9223372036854775807", "6"}, 0,
         {1, 2, 3, 4, 5}, 5, 5, {1, 2, 3, 4, 5}},
        {"the first of two lines for a number", {"1", "2x", "3", "2", "4", "5"}, 0, {1, 3, 4, 5}, 5, 5,
         {1, 3, 4, 5}},
        {"the first of two lines for a number, chosen", {"1", "2", "3", "2x", "4", "5"}, 0, {1, 2, 3, 4, 5}, 5, 5,
         {1, 2, 3, 4, 5}},
        {"only numbers outside the range", {"0", "6", "7", "-1"}, 0, {}, 0, 5, {}},
        {"backwards, a stop in the third", {"5", "4", "3", "2", "1"}, 3, {1, 2, 3, 4, 5}, 3, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        StartAgain();
        auto file = [](int n) { return "o" + std::to_string(n) + ".jpg"; };
        for (int n = 1; n <= 5; ++n) m_server->AddArticle("alt.o", Picture(n, file(n), Data(2000, char(n))));
        std::string lines;
        for (const std::string& l : c.lines) {
            const bool twin = l.back() == 'x';
            const std::string number = twin ? l.substr(0, l.size() - 1) : l;
            lines += OverviewLine(number, "o" + number + ".jpg (1/1)" + (twin ? " mime" : ""), "2100", "40");
        }
        m_server->SetHook([&](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd == "XOVER 1-5") {
                conn.SendRaw(OverviewReply(lines));
                return true;
            }
            if (c.stopIn == 0 || cmd != "ARTICLE " + std::to_string(c.stopIn)) return false;
            return MidArticle(conn, cmd, file(c.stopIn), [this] { m_job->RequestStop(); });
        });
        WriteProfileString("Quillmoor", "SubjectExcl", "mime");
        ActiveGroups("alt.o\r\n");
        Go();
        std::vector<std::string> asked;
        for (int n : c.asked) asked.push_back("ARTICLE " + std::to_string(n));
        EXPECT_EQ(CommandsStartingWith("ARTICLE"), asked);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), std::to_string(c.judged));
        EXPECT_EQ(Bookmark("alt.o"), c.bookmark);
        std::string history;
        std::vector<std::string> files;
        for (int n : c.saved) {
            history += file(n) + "\r\n";
            files.push_back(file(n));
            EXPECT_TRUE(ReadFileBytes(m_dl + file(n)) == Data(2000, char(n))) << n;
        }
        EXPECT_EQ(DirectoryNames(m_dl), files);
        EXPECT_EQ(ReadFileBytes("HistList"), history);
        EXPECT_EQ(Status(), "  Operation complete");
    }
}

// A range whose lines are too big to hold whole (subjects of half a
// megabyte) is judged in pieces, each range starting after the last one
// judged: every article once, in order, the bookmark at the end.
TEST_F(OverviewTest, ARangeTooBigToHoldIsJudgedInPieces)
{
    CScriptedServer::Options o;
    o.overview = true;
    UseServer(o);
    const int articles = 40;
    const std::string padding(500 * 1024, 'w');
    for (int n = 1; n <= articles; ++n)
        m_server->AddArticle("alt.o", Picture(n, "o" + std::to_string(n) + ".jpg", Data(1000, char(n)),
                                              "o" + std::to_string(n) + ".jpg " + padding + " (1/1)"));
    ActiveGroups("alt.o\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(Bookmark("alt.o"), articles);
    EXPECT_EQ(DirectoryNames(m_dl).size(), std::size_t(articles));
    std::vector<std::string> expected;
    for (int n = 1; n <= articles; ++n) expected.push_back("ARTICLE " + std::to_string(n));
    EXPECT_EQ(CommandsStartingWith("ARTICLE"), expected);
    // Ranges that each start further on, the first at the start, each to the end.
    const std::vector<std::string> ranges = CommandsStartingWith("XOVER");
    ASSERT_GT(ranges.size(), 2u);
    EXPECT_EQ(ranges.front(), "XOVER 1-" + std::to_string(articles));
    std::int64_t start = 0;
    for (const std::string& r : ranges) {
        const std::int64_t from = std::stoll(r.substr(6, r.find('-') - 6));
        EXPECT_GT(from, start) << r;
        EXPECT_EQ(r.substr(r.find('-') + 1), std::to_string(articles));
        start = from;
    }
}

// Numbers no server can mean, in the GROUP reply or in an overview's
// fields: nothing throws or overflows, and no bookmark moves past what was
// judged. A size past any article's reads as unknown; a Lines value past
// any maximum is above MaxLines; a GROUP reply with an absurd count or
// range holds nothing to walk, and its group keeps its bookmark.
TEST_F(OverviewTest, NumbersNoServerCanMean)
{
    struct Case {
        const char* name;
        const char* group;         // the GROUP reply; nullptr: the server's (211 3 1 3)
        const char* bytes;         // article 2's Bytes and Lines fields
        const char* lines;
        std::vector<int> saved;    // h<n>.jpg
        std::int64_t bookmark;     // -1: none written
    };
    const Case cases[] = {
        {"Bytes past any article", nullptr, "9000000000000000000", "40", {1, 2, 3}, 3},
        {"Bytes past 2^63", nullptr, "99999999999999999999", "40", {1, 2, 3}, 3},
        {"negative Bytes", nullptr, "-5", "40", {1, 2, 3}, 3},
        // Without a size, an article is taken to weigh what its Lines say.
        {"Lines at 2^63 - 1", nullptr, "", "9223372036854775807", {1, 3}, 3},
        {"Lines past 2^63", nullptr, "-5", "99999999999999999999", {1, 3}, 3},
        {"Lines at 2^63 - 1, a size given", nullptr, "2100", "9223372036854775807", {1, 3}, 3},
        {"negative Lines", nullptr, "", "-5", {1, 3}, 3},
        {"Bytes and Lines at 2^63 - 1", nullptr, "9223372036854775807", "9223372036854775807", {1, 3}, 3},
        {"no Lines, huge Bytes: not size-tested", nullptr, "9000000000000000000", "", {1, 2, 3}, 3},
        {"GROUP: a count past 2^63", "211 99999999999999999999 1 3 alt.h", "2100", "40", {}, -1},
        {"GROUP: a negative count", "211 -3 1 3 alt.h", "2100", "40", {}, -1},
        {"GROUP: a negative first", "211 3 -5 3 alt.h", "2100", "40", {}, -1},
        {"GROUP: a last past 2^63", "211 3 1 99999999999999999999 alt.h", "2100", "40", {}, -1},
        {"GROUP: the first above the last", "211 3 12 10 alt.h", "2100", "40", {}, -1},
        {"GROUP: a count without a range", "211 3 0 0 alt.h", "2100", "40", {}, -1},
        // A last of 2^63 - 1 is a number: its newest articles are asked
        // for, none of those lines is of that range, and the bookmark goes
        // to the last without overflowing on the way.
        {"GROUP: a last at 2^63 - 1", "211 3 1 9223372036854775807 alt.h", "2100", "40", {}, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        StartAgain();
        auto file = [](int n) { return "h" + std::to_string(n) + ".jpg"; };
        for (int n = 1; n <= 3; ++n) m_server->AddArticle("alt.h", Picture(n, file(n), Data(2000, char(n))));
        m_server->AddArticle("alt.z", Picture(1, "z.jpg", Data(500, 9)));  // the pass goes on after alt.h
        const std::string lines = OverviewLine("1", file(1) + " (1/1)", "2100", "40") +
                                  OverviewLine("2", file(2) + " (1/1)", c.bytes, c.lines) +
                                  OverviewLine("3", file(3) + " (1/1)", "2100", "40");
        m_server->SetHook([&](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd == "GROUP alt.h" && c.group) {
                conn.currentGroup = "alt.h";
                conn.SendRaw(std::string(c.group) + "\r\n");
                return true;
            }
            if (conn.currentGroup != "alt.h" || cmd.compare(0, 6, "XOVER ") != 0) return false;
            conn.SendRaw(OverviewReply(lines));
            return true;
        });
        ActiveGroups("alt.h\r\nalt.z\r\n");
        Go();
        EXPECT_EQ(Bookmark("alt.h"), c.bookmark);
        EXPECT_EQ(Bookmark("alt.z"), 1);
        std::string history;
        std::vector<std::string> files;
        for (int n : c.saved) {
            history += file(n) + "\r\n";
            files.push_back(file(n));
            EXPECT_TRUE(ReadFileBytes(m_dl + file(n)) == Data(2000, char(n))) << n;
        }
        history += "z.jpg\r\n";
        files.push_back("z.jpg");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(DirectoryNames(m_dl), files);
        EXPECT_EQ(ReadFileBytes("HistList"), history);
        for (const std::string& status : Statuses()) EXPECT_EQ(status.find("Scanning -"), std::string::npos) << status;
        EXPECT_EQ(Status(), "  Operation complete");
    }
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
        std::size_t saved;  // articles saved
        int complete;       // r1.jpg .. this one saved whole, nothing of the next
    };
    const Case cases[] = {
        {"stop in the middle of an article", nullptr,
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 3") return false;
             return t.MidArticle(conn, cmd, "r3.jpg", [&t] { t.m_job->RequestStop(); });
         },
         2, "  Operation complete", 2, 2},
        {"catch-up then stop", nullptr,
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 2") return false;
             return t.MidArticle(conn, cmd, "r2.jpg", [&t] {
                 t.m_job->SetCatchUp(-1);
                 t.m_job->RequestStop();
             });
         },
         6, "  Operation complete", 1, 1},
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
        SixPictures();
        if (c.hook)
            m_server->SetHook([this, &c](CScriptedServer::Conn& conn, const std::string& cmd) {
                return c.hook(*this, conn, cmd);
            });
        Go();
        EXPECT_EQ(Bookmark("alt.r"), c.bookmark);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), std::to_string(c.saved));
        for (int n = 1; n <= c.complete; ++n)
            EXPECT_TRUE(ReadFileBytes(m_dl + "r" + std::to_string(n) + ".jpg") == Data(2000, char(n))) << n;
        EXPECT_FALSE(FileExists(m_dl + "r" + std::to_string(c.complete + 1) + ".jpg"));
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
              (std::vector<std::string>{"CAPABILITIES", "MODE READER", "GROUP alt.a", "LIST OVERVIEW.FMT", "XOVER 1-1", "STAT 1",
                                        "HEAD", "ARTICLE", "GROUP alt.b", "STAT 4", "HEAD",
                                        "ARTICLE"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "b.jpg"), "b");
}

// Chosen articles are asked for ahead of their turn, up to the window:
// counted on the server while it holds back the first reply.
TEST_F(OverviewTest, ChosenArticlesAreAskedForAheadWithinTheWindow)
{
    struct Case {
        const char* name;
        const char* pipeline;  // nullptr: not set (16)
        int articles;
        std::size_t bytes;    // of each picture
        bool oddOnly;         // even numbers are not chosen
        std::size_t ahead;    // requests sent while the first reply is held
    };
    const Case cases[] = {
        {"default window", nullptr, 20, 2000, false, 15},
        {"three", "3", 12, 2000, false, 2},
        {"one at a time", "1", 4, 2000, false, 0},
        {"below one reads as one", "0", 4, 2000, false, 0},
        {"only chosen ones take room", nullptr, 40, 2000, true, 15},
        {"big articles: 4 MB at most", nullptr, 4, 1100000, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        StartAgain();
        std::set<int> chosen;
        for (int n = 1; n <= c.articles; ++n) {
            const std::string file = "w" + std::to_string(n) + ".jpg";
            const bool odd = n % 2 == 1;
            m_server->AddArticle("alt.w", Picture(n, file, Data(c.bytes, char(n)),
                                                  c.oddOnly && !odd ? file + " (1/1) mime" : "", 100));
            if (!c.oddOnly || odd) chosen.insert(n);
        }
        WriteProfileString("Quillmoor", "SubjectExcl", "mime");
        if (c.pipeline) WriteProfileString("Quillmoor", "Pipeline", c.pipeline);
        std::size_t ahead = 99;
        bool beyond = true;
        m_server->SetHook([&](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd != "ARTICLE 1") return false;
            RequestsAhead(conn, "ARTICLE ", c.ahead, std::chrono::seconds(5));
            // Anything beyond the window would come now, if at all.
            ahead = RequestsAhead(conn, "ARTICLE ", c.ahead + 1, std::chrono::milliseconds(200));
            const int next = *std::next(chosen.begin(), c.ahead + 1);  // the first beyond the window
            beyond = conn.unread->find("ARTICLE " + std::to_string(next) + "\r\n") != std::string::npos;
            return false;
        });
        ASSERT_GT(chosen.size(), c.ahead + 1);
        ActiveGroups("alt.w\r\n");
        Go();
        EXPECT_EQ(ahead, c.ahead);
        EXPECT_FALSE(beyond);
        for (int n = 1; n <= c.articles; ++n) {
            const std::string file = m_dl + "w" + std::to_string(n) + ".jpg";
            if (chosen.count(n)) {
                EXPECT_TRUE(ReadFileBytes(file) == Data(c.bytes, char(n))) << n;
            } else {
                EXPECT_FALSE(FileExists(file)) << n;
            }
        }
        EXPECT_EQ(Bookmark("alt.w"), c.articles);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), std::to_string(chosen.size()));
        // A picture fetched ahead reaches the window as one fetched alone
        // does, once it is on disk, in the group's order.
        std::vector<std::string> announced;
        for (int n : chosen) announced.push_back(m_dl + "w" + std::to_string(n) + ".jpg");
        EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), announced);
        EXPECT_EQ(Status(), "  Operation complete");
    }
}

// Replies to requests sent ahead that are not an article, or not the one
// asked for, or cut off: the bookmark stops before the first article not
// saved whole, and nothing after a loss is taken for an article. A reply
// numbered otherwise is the one asked for when its message-id is the
// overview's. A server that answers out of step, or closes, with requests
// still unanswered is connected to again once, and the rest is asked for one
// at a time: an article's reply is then that article's; what is no article's
// reply, or a close, ends the pass.
TEST_F(OverviewTest, RepliesToRequestsSentAhead)
{
    using Hook = std::function<bool(OverviewTest&, CScriptedServer::Conn&, const std::string&)>;
    enum End { Complete, Lost, Stopped, TimedOut };
    auto answer = [](const std::string& text) -> Hook {
        return [text](OverviewTest&, CScriptedServer::Conn& c, const std::string& cmd) {
            if (cmd != "ARTICLE 3") return false;
            c.SendRaw(text);
            return true;
        };
    };
    struct Case {
        const char* name;
        Hook hook;
        std::int64_t bookmark;
        End end;
        std::set<std::string> saved;  // articles saved, or refused by the server
        std::set<int> whole;          // r<n>.jpg saved whole
        std::set<int> absent;
        int connections;
    };
    // Breaks only when a request came after "ARTICLE 3" before its reply.
    auto whenAhead = [](void (*fault)(OverviewTest&, CScriptedServer::Conn&)) -> Hook {
        return [fault](OverviewTest& t, CScriptedServer::Conn& c, const std::string& cmd) {
            if (cmd != "ARTICLE 3" || RequestsAhead(c, "ARTICLE ", 1, std::chrono::seconds(1)) == 0) return false;
            fault(t, c);
            return true;
        };
    };
    const Case cases[] = {
        {"423 among them", answer("423 No such article number 3\r\n"), 6, Complete, {"6"}, {1, 2, 4, 5, 6}, {3}, 1},
        {"430 among them", answer("430 No such article\r\n"), 6, Complete, {"6"}, {1, 2, 4, 5, 6}, {3}, 1},
        // Once the second is saved (a close that overtakes replies still
        // unread may make the kernel drop them); the close may be seen
        // before the third turn begins, or in it.
        {"close between two replies",
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 3") return false;
             t.WaitForSaved("2");
             conn.Close();
             return true;
         },
         2, Lost, {"2"}, {1, 2}, {3, 4, 5, 6}, 2},
        {"close in the middle of a reply",
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 3") return false;
             return t.MidArticle(conn, cmd, "r3.jpg", nullptr, /*close=*/true);
         },
         2, Lost, {"2"}, {1, 2}, {3, 4, 5, 6}, 2},
        // Asked for again alone, the server gives r4.jpg again: that is
        // what article 3 holds, and article 4 is then skipped by the history.
        {"another article's reply",
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 3") return false;
             conn.SendRaw(t.m_server->Reply(conn, "ARTICLE 4"));
             return true;
         },
         6, Complete, {"5"}, {1, 2, 4, 5, 6}, {3}, 2},
        {"numbered otherwise, the message-id asked for",
         [](OverviewTest& t, CScriptedServer::Conn& conn, const std::string& cmd) {
             if (cmd != "ARTICLE 3") return false;
             conn.SendRaw("220 1003" + t.m_server->Reply(conn, cmd).substr(5));
             return true;
         },
         6, Complete, {"6"}, {1, 2, 3, 4, 5, 6}, {}, 1},
        {"a reply that is no article's",
         answer("221 3 <3@scripted> head\r\nSubject: r3.jpg\r\n.\r\n"), 2, Lost, {"2"}, {1, 2}, {3, 4, 5, 6}, 2},
        // A server that breaks only when requests come ahead of replies.
        {"out of step only with requests ahead",
         whenAhead([](OverviewTest& t, CScriptedServer::Conn& c) { c.SendRaw(t.m_server->Reply(c, "ARTICLE 4")); }),
         6, Complete, {"6"}, {1, 2, 3, 4, 5, 6}, {}, 2},
        {"a close only with requests ahead", whenAhead([](OverviewTest&, CScriptedServer::Conn& c) { c.Close(); }), 6,
         Complete, {"6"}, {1, 2, 3, 4, 5, 6}, {}, 2},
        // A server that answers nothing from the third article on: the
        // stop (once the second is saved), or the time-out, ends the wait
        // at once with the later requests still unanswered.
        {"a stop while a reply is awaited",
         [](OverviewTest& t, CScriptedServer::Conn&, const std::string& cmd) {
             if (!FromThirdArticle(cmd)) return false;
             if (cmd == "ARTICLE 3") {
                 t.WaitForSaved("2");
                 t.m_job->RequestStop();
             }
             return true;
         },
         2, Stopped, {"2"}, {1, 2}, {3, 4, 5, 6}, 1},
        {"no reply within the time-out",
         [](OverviewTest&, CScriptedServer::Conn&, const std::string& cmd) { return FromThirdArticle(cmd); }, 2,
         TimedOut, {"2"}, {1, 2}, {3, 4, 5, 6}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
        SixPictures();
        WriteProfileInt("Quillmoor", "NNTPTimeout", c.end == TimedOut ? 1 : 86400);
        m_server->SetHook([this, &c](CScriptedServer::Conn& conn, const std::string& cmd) {
            return c.hook(*this, conn, cmd);
        });
        Go();
        EXPECT_EQ(Bookmark("alt.r"), c.bookmark);
        const char* status[] = {"  Operation complete", "  Error--connection to 127.0.0.1 lost",
                                "  Operation complete", "  Error--no answer from 127.0.0.1 for 1 seconds"};
        EXPECT_EQ(Status(), status[c.end]);
        EXPECT_EQ(m_server->Connections(), c.connections);
        // alt.r on each connection, then alt.other.
        EXPECT_EQ(CommandsStartingWith("GROUP").size(), std::size_t(c.connections + (c.end == Complete)));
        EXPECT_EQ(c.saved.count(m_window.Text(res::IDC_ARTICLES_SAVED)), 1u)
            << m_window.Text(res::IDC_ARTICLES_SAVED);
        for (int n : c.whole)
            EXPECT_TRUE(ReadFileBytes(m_dl + "r" + std::to_string(n) + ".jpg") == Data(2000, char(n))) << n;
        for (int n : c.absent) EXPECT_FALSE(FileExists(m_dl + "r" + std::to_string(n) + ".jpg")) << n;
        std::string history;
        for (int n : c.whole) history += "r" + std::to_string(n) + ".jpg\r\n";
        EXPECT_EQ(ReadFileBytes("HistList"), history);
    }
}

// Two articles naming one file, the second asked for before the first is
// saved: it is judged again in its turn, skipped by the history and not
// saved, as one at a time.
TEST_F(OverviewTest, AFileSavedWhileItsTwinWasAskedForIsSkipped)
{
    for (const char* pipeline : {"8", "1"}) {
        SCOPED_TRACE(pipeline);
        CWorkDir fresh;
        StartAgain();
        m_server->AddArticle("alt.t", Picture(1, "same.jpg", Data(900, 1)));
        m_server->AddArticle("alt.t", Picture(2, "same.jpg", Data(900, 2)));
        m_server->AddArticle("alt.t", Picture(3, "other.jpg", Data(900, 3)));
        WriteProfileString("Quillmoor", "Pipeline", pipeline);
        ActiveGroups("alt.t\r\n");
        Go();
        EXPECT_TRUE(ReadFileBytes(m_dl + "same.jpg") == Data(900, 1));
        EXPECT_TRUE(ReadFileBytes(m_dl + "other.jpg") == Data(900, 3));
        EXPECT_EQ(ReadFileBytes("HistList"), "same.jpg\r\nother.jpg\r\n");
        EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "1");
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "3");
        EXPECT_EQ(Bookmark("alt.t"), 3);
        // Asked for ahead only when requests go ahead of replies.
        EXPECT_EQ(CommandsStartingWith("ARTICLE 2").size(), std::string(pipeline) == "8" ? 1u : 0u);
    }
}

// Files that are never recorded in the history (an "index" name) are saved
// again by every article naming them: each article's file is whole and
// takes a name of its own, never the one before, however far ahead the
// reading is. Big enough that the articles after the first are asked for
// before it is saved.
TEST_F(OverviewTest, ArticlesNamingOneFileWriteItOneAfterTheOther)
{
    // Each its own bytes: a picture held already is not saved again.
    const std::string big = Data(1500000, 1), small = Data(3000, 2), other = Data(70000, 3), big2 = Data(1500000, 4);
    m_server->AddArticle("alt.i", Picture(1, "myindex.jpg", big));
    m_server->AddArticle("alt.i", Picture(2, "myindex.jpg", small));
    m_server->AddArticle("alt.i", Picture(3, "other.jpg", other));
    m_server->AddArticle("alt.i", Picture(4, "MyIndex.jpg", big2));
    ActiveGroups("alt.i\r\n");
    Go();
    EXPECT_EQ(DirectoryNames(m_dl),
              (std::vector<std::string>{"MyIndex.jpg", "myindex (2).jpg", "myindex.jpg", "other.jpg"}));
    EXPECT_TRUE(ReadFileBytes(m_dl + "myindex.jpg") == big);
    EXPECT_TRUE(ReadFileBytes(m_dl + "myindex (2).jpg") == small);
    EXPECT_TRUE(ReadFileBytes(m_dl + "MyIndex.jpg") == big2);
    EXPECT_TRUE(ReadFileBytes(m_dl + "other.jpg") == other);
    EXPECT_EQ(ReadFileBytes("HistList"), "other.jpg\r\n");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "4");
    EXPECT_EQ(Bookmark("alt.i"), 4);
}

// A stop in the middle of an article of many batches: nothing of it is
// left, the articles before it are whole, nothing after it begins, and the
// bookmark stops before it.
TEST_F(OverviewTest, StopInTheMiddleOfABigArticle)
{
    for (int n = 1; n <= 4; ++n)
        m_server->AddArticle("alt.b", Picture(n, "b" + std::to_string(n) + ".jpg", Data(300000, char(n))));
    m_server->SetHook([this](CScriptedServer::Conn& conn, const std::string& cmd) {
        if (cmd != "ARTICLE 3") return false;
        return MidArticle(conn, cmd, "b3.jpg", [this] { m_job->RequestStop(); });
    });
    WriteProfileInt(kHost, "alt.b", 1);
    ActiveGroups("alt.b\r\n");
    Go();
    EXPECT_TRUE(ReadFileBytes(m_dl + "b1.jpg") == Data(300000, 1));
    EXPECT_TRUE(ReadFileBytes(m_dl + "b2.jpg") == Data(300000, 2));
    EXPECT_EQ(DirectoryNames(m_dl), (std::vector<std::string>{"b1.jpg", "b2.jpg"}));
    EXPECT_EQ(ReadFileBytes("HistList"), "b1.jpg\r\nb2.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.b"), 2);
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");
    EXPECT_EQ(m_window.Text(res::IDC_SAVING_TO), "");
}

// Pictures are decoded and written while the next article's reply is
// read: each is whole under its name and in the history in the order of
// the articles, the next verdict sees the name the one before it added, and
// a picture too big to hold in memory (over a megabyte of reply) is decoded
// as it arrives instead.
TEST_F(OverviewTest, PicturesSavedWhileTheNextIsReadComeOutAsOneAtATime)
{
    const std::string big = Data(1200000, 9);
    m_server->AddArticle("alt.s", Picture(1, "s1.jpg", Data(2000, 1)));
    m_server->AddArticle("alt.s", Picture(2, "s1.jpg", Data(2000, 2)));  // named by the first: skipped
    m_server->AddArticle("alt.s", Picture(3, "big.jpg", big));
    m_server->AddArticle("alt.s", Picture(4, "s4.jpg", Data(2000, 4)));
    m_server->AddArticle("alt.s", Picture(5, "s5.jpg", Data(2000, 5)));
    m_server->AddArticle("alt.s", Picture(6, "s5.jpg", Data(2000, 6)));  // skipped too, the pass's last
    ActiveGroups("alt.s\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "s1.jpg") == Data(2000, 1));
    EXPECT_TRUE(ReadFileBytes(m_dl + "big.jpg") == big);
    EXPECT_TRUE(ReadFileBytes(m_dl + "s4.jpg") == Data(2000, 4));
    EXPECT_TRUE(ReadFileBytes(m_dl + "s5.jpg") == Data(2000, 5));
    EXPECT_EQ(DirectoryNames(m_dl).size(), 4u);
    EXPECT_EQ(ReadFileBytes("HistList"), "s1.jpg\r\nbig.jpg\r\ns4.jpg\r\ns5.jpg\r\n");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "4");
    EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "2");
    EXPECT_EQ(Bookmark("alt.s"), 6);
    // What a skipped article's arrival showed went with it.
    EXPECT_EQ(m_window.Text(res::IDC_SAVING_TO), "");
    EXPECT_EQ(m_window.Text(res::IDC_LINES_BAR_TEXT), "");
}

// A picture the disk refuses while the next article is being read ends the
// pass there, as it would one at a time: that article unstored and
// uncounted, the one read after it neither judged nor saved.
TEST_F(OverviewTest, AFullDiskEndsThePassAtThePictureBeingSaved)
{
    for (bool yEnc : {false, true}) {
        SCOPED_TRACE(yEnc ? "yEnc" : "uuencode");
        CSmallFileSystem fs(16 * 1024);
        if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
        CWorkDir fresh;
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
        auto picture = [&](std::int64_t n, const std::string& name, const std::string& data) {
            return yEnc ? YEncPicture(n, name, data) : Picture(n, name, data);
        };
        m_server->AddArticle("alt.f", picture(1, "one.jpg", Data(300, 1)));
        m_server->AddArticle("alt.f", picture(2, "two.jpg", Data(40000, 2)));
        m_server->AddArticle("alt.f", picture(3, "three.jpg", Data(300, 3)));
        ActiveGroups("alt.f\r\n");
        WriteProfile();
        WriteProfileString("Quillmoor", "DownloadDirectory", fs.Path() + "/");
        Go();
        EXPECT_EQ(Status(), "  Unable to write " + fs.Path() + "/two.jpg: " + std::strerror(ENOSPC));
        EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
        EXPECT_EQ(Bookmark("alt.f"), 1);
        EXPECT_EQ(ReadFileBytes("HistList"), "one.jpg\r\n");
        EXPECT_EQ(DirectoryNames(fs.Path()), (std::vector<std::string>{"one.jpg"}));
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "1");
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "2");
    }
}

// A server that wants a login only for articles, once several were asked
// for: the replies already on their way are thrown away, the session logs
// in, and every article is asked for again and saved.
TEST_F(OverviewTest, ALoginAskedForByArticlesSentAhead)
{
    CScriptedServer::Options o;
    o.overview = true;
    o.capabilities = {"VERSION 2", "READER"};
    UseServer(o);
    SixPictures();
    WriteProfileString("Quillmoor", "NNTPUser", "alice");
    WriteProfileString("Quillmoor", "NNTPPassword", "pw");
    bool loggedIn = false;
    m_server->SetHook([&loggedIn](CScriptedServer::Conn& conn, const std::string& cmd) {
        if (cmd == "AUTHINFO USER alice") {
            conn.SendRaw("381 Enter password\r\n");
        } else if (cmd == "AUTHINFO PASS pw") {
            loggedIn = true;
            conn.SendRaw("281 Authentication succeeded\r\n");
        } else if (cmd.compare(0, 8, "ARTICLE ") == 0 && !loggedIn) {
            conn.SendRaw("480 Authentication required for command\r\n");
        } else {
            return false;
        }
        return true;
    });
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(CommandsStartingWith("AUTHINFO PASS").size(), 1u);
    // Sent ahead, asked again (480), and once more after the login.
    EXPECT_EQ(CommandsStartingWith("ARTICLE 1").size(), 3u);
    EXPECT_EQ(CommandsStartingWith("ARTICLE 6").size(), 2u);
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(ReadFileBytes(m_dl + "r" + std::to_string(n) + ".jpg") == Data(2000, char(n))) << n;
    EXPECT_EQ(Bookmark("alt.r"), 6);
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "6");
}

}  // namespace

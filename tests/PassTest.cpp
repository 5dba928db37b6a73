// The download pass against the scripted server: group pass, group scan,
// header selection and article fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/Socket.h"
#include "display/ResourceIds.h"
#include "support/JobFixture.h"

namespace {

using PassTest = JobFixture;

TEST_F(PassTest, ThreeGroupsFromStartToEnd)
{
    // 45 * 3 + 14 bytes uuencode into three full lines and one of 14 bytes. That line's length
    // character is 32 + 14 = 46, a dot, so NNTP has to double it in transit and the reader has to
    // take one dot off again.
    const std::string cat = Data(1000, 1), dog = Data(45 * 3 + 14, 2), owl = Data(10, 3);
    m_server->AddArticle("alt.a", Picture(1, "cat.jpg", cat));
    m_server->AddArticle("alt.a", Picture(2, "dog.gif", dog));
    m_server->AddArticle("alt.c", Picture(7, "Owl.JPG", owl));
    m_server->AddGroup("alt.b");
    ActiveGroups("alt.a\r\nalt.b\r\nalt.c\r\n");
    Go();

    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), cat);
    EXPECT_EQ(ReadFileBytes(m_dl + "dog.gif"), dog);  // its last data line came dot-stuffed
    EXPECT_EQ(ReadFileBytes(m_dl + "Owl.JPG"), owl);
    // The history holds names in lower case, so Owl.JPG appears as owl.jpg here while the file on
    // disk keeps its own case.
    EXPECT_EQ(ReadFileBytes("HistList"), "cat.jpg\r\ndog.gif\r\nowl.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 2);
    EXPECT_EQ(Bookmark("alt.b"), -1);  // empty: nothing written
    EXPECT_EQ(Bookmark("alt.c"), 7);
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "3");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "3");
    EXPECT_EQ(m_window.Text(res::IDC_SAVING_TO), "");
    // Each file is announced to the window once it is on disk.
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED),
              (std::vector<std::string>{m_dl + "cat.jpg", m_dl + "dog.gif", m_dl + "Owl.JPG"}));

    // The percentage is cut off, not rounded: 2 of 3 gives 66. The empty alt.b moves the bar on
    // like the others, and the text is cleared between steps.
    const std::vector<std::string> groupBar = {"", "1 of 3 (33%)", "", "2 of 3 (66%)", "",
                                               "3 of 3 (100%)", ""};
    EXPECT_EQ(m_window.TextsOf(res::IDC_GROUP_BAR_TEXT), groupBar);
    // The header count is last minus first: articles 1 to 2 give "1 headers". For alt.c, 7 to 7
    // gives 0, hence "No articles found", yet article 7 is still visited and saved. No XOVER is
    // sent for it either.
    const std::vector<std::string> statuses = {
        "  Connecting to 127.0.0.1", "  Connected to 127.0.0.1", "  Unable to open HistList",
        "  Scanning 1 headers from alt.a", "  Operation complete", "  Operation complete",
        "  No articles found in alt.c", "  Operation complete"};
    EXPECT_EQ(Statuses(), statuses);
    // A server without CAPABILITIES gets MODE READER on trial.
    const std::vector<std::string> commands = {
        "CAPABILITIES", "MODE READER", "GROUP alt.a", "LIST OVERVIEW.FMT", "XOVER 1-2", "STAT 1", "HEAD",
        "ARTICLE", "STAT 2", "HEAD", "ARTICLE",
        "GROUP alt.b", "GROUP alt.c", "STAT 7", "HEAD", "ARTICLE"};
    EXPECT_EQ(m_server->Commands(), commands);

    // The second run looks at each group's last article once more and
    // fetches nothing new: the history knows the names.
    Go();
    // One skip is article 2 of alt.a and the other article 7 of alt.c, since a walk begins at the
    // stored number itself and not after it. The empty alt.b adds none.
    EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "2");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "0");
}

TEST_F(PassTest, PassFailures)
{
    // One way for a pass to fail early. The statuses and message boxes are compared as whole
    // lists, so an extra message fails the case as surely as a missing one.
    struct Case {
        const char* name;
        std::function<void(JobFixture&)> arrange;
        std::vector<std::string> statuses;
        std::vector<std::string> boxes;
        int connections;
    };
    const Case cases[] = {
        {"no group list", [](JobFixture&) {}, {"  Unable to open Groups.127.0.0.1"}, {}, 0},
        {"empty group list", [](JobFixture& t) { t.ActiveGroups(""); },
         {"  No groups found in Groups.127.0.0.1"}, {}, 0},
        {"download directory missing",
         [](JobFixture& t) {
             // A list with a group in it rules out the two failures above, leaving the directory
             // as the only reason to stop. This failure shows in a message box and sets no status.
             t.ActiveGroups("alt.a\r\n");
             WriteProfileString("Quillmoor", "DownloadDirectory", t.m_dl + "gone/");
         },
         {}, {"Unable to open download directory:\n\n" + m_dl + "gone/"}, 0},
        {"download directory empty",
         [](JobFixture& t) {
             t.ActiveGroups("alt.a\r\n");
             WriteProfileString("Quillmoor", "DownloadDirectory", "");
         },
         {}, {"Unable to open download directory:\n\n"}, 0},
        {"nothing listens",
         [](JobFixture& t) {
             t.ActiveGroups("alt.a\r\n");
             // Relies on nothing listening on port 1 of the loopback address; the expected text
             // holds the system's own words for a refused connection.
             WriteProfileString("Quillmoor", "NNTPPort", "1");
         },
         {"  Connecting to 127.0.0.1", "  Can't connect to server 127.0.0.1:1: Connection refused"}, {}, 0},
        {"unresolvable host",
         [](JobFixture& t) {
             // The .invalid domain is reserved and never resolves. The group list is named after
             // the host, so the new host needs its own file, or the pass would end at "Unable to
             // open Groups." before any lookup.
             WriteProfileString("Quillmoor", "NNTPHost", "no-such-host.invalid");
             WriteProfileString("Quillmoor", "NNTPPort", "119");
             WriteFileBytes("Groups.no-such-host.invalid", "alt.a\r\n");
             (void)t;
         },
         {"  Connecting to no-such-host.invalid", "  Can't connect to server no-such-host.invalid:119: no such host"},
         {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group lists are opened by relative name, so a new working directory keeps one case's
        // list from reaching the next.
        CWorkDir fresh;
        c.arrange(*this);
        Go();
        EXPECT_EQ(Statuses(), c.statuses);
        EXPECT_EQ(m_window.MessageBoxes(), c.boxes);
        // The server object is shared by the whole loop, so a single connection made in an early
        // case would also fail the later ones.
        EXPECT_EQ(m_server->Connections(), c.connections);
    }
}

TEST_F(PassTest, GroupListGoneBetweenCountAndWalk)
{
    CScriptedServer::Options o;
    // By the time the server accepts, the list has already been opened and its groups counted, so
    // only the second opening can fail. The status tells the two apart: GroupList here,
    // Groups.127.0.0.1 for the first.
    o.onAccept = [] { std::remove("Groups.127.0.0.1"); };
    UseServer(o);
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Unable to open GroupList");
}

TEST_F(PassTest, ConnectionLostInTheMiddleOfAGroup)
{
    CScriptedServer::Options o;
    // CAPABILITIES, MODE READER, GROUP, the overview asked for and refused,
    // STAT, HEAD, ARTICLE, STAT: then gone
    o.closeAfterCommands = 9;
    UseServer(o);
    // Four articles leave some unvisited when the connection goes, and alt.b shows that the pass
    // doesn't move on to another group afterwards.
    for (int i = 1; i <= 4; ++i)
        m_server->AddArticle("alt.a", Picture(i, "f" + std::to_string(i) + ".jpg", Data(90, char(i))));
    m_server->AddArticle("alt.b", Picture(1, "never.jpg", Data(90, 9)));
    ActiveGroups("alt.a\r\nalt.b\r\n");
    Go();
    EXPECT_EQ(Status(), "  Error--connection to 127.0.0.1 lost");
    EXPECT_EQ(CommandsStartingWith("GROUP"), std::vector<std::string>{"GROUP alt.a"});
    EXPECT_EQ(Bookmark("alt.a"), 1);  // STAT 2 got no reply: article 2 was never looked at
    EXPECT_EQ(Bookmark("alt.b"), -1);
    // The history reaches the disk even when the pass ends on a lost connection, so f1.jpg is
    // remembered.
    EXPECT_EQ(ReadFileBytes("HistList"), "f1.jpg\r\n");
}

TEST_F(PassTest, GroupFailuresAndEmptyGroupsWriteNothing)
{
    // Count 0 with a last number one below the first, 5 and 4, is how a server reports an empty
    // group.
    m_server->SetGroupReply("alt.empty", 0, 5, 4);
    // Returning true means the hook has answered the command itself; false leaves the reply to the
    // server's script.
    m_server->SetHook([](CScriptedServer::Conn& c, const std::string& cmd) {
        if (cmd == "GROUP alt.broken") {
            c.SendRaw("503 program fault\r\n");
            return true;
        }
        return false;
    });
    m_server->AddArticle("alt.after", Picture(1, "after.jpg", Data(90, 1)));
    // The order matters: alt.after has an article to fetch and stands behind alt.broken, so a pass
    // that went on would show up as a fourth GROUP command.
    ActiveGroups("alt.missing\r\nalt.empty\r\nalt.broken\r\nalt.after\r\n");
    Go();
    EXPECT_EQ(Bookmark("alt.missing"), -1);
    EXPECT_EQ(Bookmark("alt.empty"), -1);
    EXPECT_EQ(Bookmark("alt.broken"), -1);
    EXPECT_TRUE(CommandsStartingWith("STAT").empty());
    // A missing group is passed over; any other refusal holds for the groups
    // after it too, so the pass ends there and says why.
    const std::vector<std::string> groups = {"GROUP alt.missing", "GROUP alt.empty", "GROUP alt.broken"};
    EXPECT_EQ(CommandsStartingWith("GROUP"), groups);
    EXPECT_EQ(Status(), "  Server refused GROUP alt.broken: 503 program fault");
    EXPECT_EQ(m_job->Outcome(), JobOutcome::GroupRefused);
}

TEST_F(PassTest, WhereTheWalkStartsAndWhatItStores)
{
    struct Case {
        // The walk starts at this number if it lies within 10..12, and at 10 if it is lower or
        // absent. 13 is the smallest value that counts as renumbered.
        std::int64_t stored;  // -1: never scanned
        std::vector<std::string> stats;
        std::int64_t bookmark;
        std::vector<std::string> statuses;  // the group's, in order
    };
    // The group holds 10..12.
    const Case cases[] = {
        {-1, {"STAT 10", "STAT 11", "STAT 12"}, 12, {"  Scanning 2 headers from alt.g"}},
        {3, {"STAT 10", "STAT 11", "STAT 12"}, 12, {"  Scanning 2 headers from alt.g"}},
        {11, {"STAT 11", "STAT 12"}, 12, {"  Scanning 1 headers from alt.g"}},
        {12, {"STAT 12"}, 12, {"  No articles found in alt.g"}},
        // Past the group's last: renumbered, so visited as for the first time.
        {13, {"STAT 10", "STAT 11", "STAT 12"}, 12,
         {"  alt.g was renumbered by the server; starting again from article 10", "  Scanning 2 headers from alt.g"}},
        {250000, {"STAT 10", "STAT 11", "STAT 12"}, 12,
         {"  alt.g was renumbered by the server; starting again from article 10", "  Scanning 2 headers from alt.g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CWorkDir fresh;
        // A new server starts with an empty command log, so the STAT commands compared below
        // belong to this case alone.
        m_server = std::make_unique<CScriptedServer>();
        for (int n = 10; n <= 12; ++n) m_server->AddArticle("alt.g", Picture(n, "g" + std::to_string(n) + ".jpg", "x"));
        if (c.stored >= 0) WriteProfileInt(kHost, "alt.g", c.stored);
        ActiveGroups("alt.g\r\n");
        Go();
        EXPECT_EQ(CommandsStartingWith("STAT"), c.stats);
        EXPECT_EQ(Bookmark("alt.g"), c.bookmark);
        const std::vector<std::string> statuses = Statuses();
        // The first three statuses are connecting, connected and the missing HistList, which the
        // fresh directory guarantees; the group's own begin at index 3. The assertion keeps the
        // iterators below inside the vector.
        ASSERT_GE(statuses.size(), 3 + c.statuses.size());
        EXPECT_EQ(std::vector<std::string>(statuses.begin() + 3, statuses.begin() + 3 + c.statuses.size()),
                  c.statuses);
        EXPECT_EQ(Status(), "  Operation complete");
    }
}

TEST_F(PassTest, MissingArticlesArePassedOverAndStored)
{
    // The reply claims articles 1 to 6, but only number 2 exists. The walk goes by number: six
    // STATs, one HEAD, and a bookmark of 6 although article 6 is missing.
    m_server->SetGroupReply("alt.holes", 5, 1, 6);
    m_server->AddArticle("alt.holes", Picture(2, "two.jpg", "2"));
    ActiveGroups("alt.holes\r\n");
    Go();
    EXPECT_EQ(CommandsStartingWith("STAT").size(), 6u);
    EXPECT_EQ(CommandsStartingWith("HEAD").size(), 1u);
    EXPECT_EQ(Bookmark("alt.holes"), 6);
}

TEST_F(PassTest, CatchUpThenStopStoresTheLastNumber)
{
    for (int i = 1; i <= 30; ++i) m_server->AddArticle("alt.a", Picture(i, "c.jpg", "c"));
    // Both requests are made before STAT 3 is answered, so the walk meets them together. Catching
    // up stores the group's last number, 30, and the stop keeps articles 4 to 30 from being asked
    // for.
    m_server->SetHook([this](CScriptedServer::Conn&, const std::string& cmd) {
        if (cmd == "STAT 3") {
            m_job->SetCatchUp(-1);
            m_job->RequestStop();
        }
        return false;
    });
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(CommandsStartingWith("STAT").size(), 3u);
    EXPECT_EQ(Bookmark("alt.a"), 30);
}

TEST_F(PassTest, StopDuringABodyLeavesNoFileAndStoresNothingForIt)
{
    // Only three data lines, so that this article leaves the line bar's text empty; a leftover
    // text would end the wait in the hook at once.
    m_server->AddArticle("alt.a", Picture(1, "done.jpg", Data(100, 1)));
    m_server->AddArticle("alt.a", Picture(2, "part.jpg", Data(45 * 40, 2)));
    m_server->SetHook([this](CScriptedServer::Conn& c, const std::string& cmd) {
        // ARTICLE is sent without a number, so the server's current article tells which one is
        // meant. Article 1 gets the normal reply.
        if (cmd != "ARTICLE" || c.currentArticle != 2) return false;
        std::string body = UuencodeBody("part.jpg", Data(45 * 40, 2));
        std::string reply = "220 2 <2@scripted> article\r\nSubject: part.jpg\r\n\r\n" + body + ".\r\n";
        // Skips the begin line and its line end, then 62 * 20 = 1240 characters, about half of the
        // 40 data lines. That is enough for the tenth line to be shown and leaves a rest to send
        // after the stop.
        std::size_t cut = reply.find("\r\n", reply.find("begin ")) + 2 + 62 * 20;
        c.SendRaw(reply.substr(0, cut));
        // Stop once the fetch has shown its tenth line: the begin line and
        // some data lines have reached the decoder by then.
        for (int i = 0; i < 2000 && m_window.Text(res::IDC_LINES_BAR_TEXT).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_job->RequestStop();
        // The rest includes the closing dot, so the article arrives complete: it is the stop, not
        // a broken reply, that discards the file.
        c.SendRaw(reply.substr(cut));
        return true;
    });
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Bookmark("alt.a"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "done.jpg\r\n");
    // Neither under its name nor as a temporary file: the next run fetches it whole.
    EXPECT_EQ(DirectoryNames(m_dl), std::vector<std::string>{"done.jpg"});
    // A file cut short is not announced as a picture.
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "done.jpg"});
    EXPECT_EQ(m_job->StopFlag(), 1);
    EXPECT_EQ(Status(), "  Operation complete");
}

TEST_F(PassTest, HistoryIsSavedAtEveryTenthNumberAcrossGroups)
{
    for (int i = 1; i <= 7; ++i) m_server->AddArticle("alt.a", Picture(i, "a" + std::to_string(i) + ".jpg", "a"));
    for (int i = 1; i <= 15; ++i) m_server->AddArticle("alt.b", Picture(i, "b" + std::to_string(i) + ".jpg", "b"));
    std::vector<std::string> seen;
    int stats = 0;
    m_server->SetHook([&](CScriptedServer::Conn&, const std::string& cmd) {
        // The increment comes first because the other two comparisons read its result, and the
        // prefix test before it lets only STAT commands count.
        if (cmd.compare(0, 5, "STAT ") == 0 && (++stats == 10 || stats == 20 || stats == 9))
            seen.push_back(FileExists("HistList") ? ReadFileBytes("HistList") : "(none)");
        return false;
    });
    ActiveGroups("alt.a\r\nalt.b\r\n");
    Go();
    std::string through9, through19;
    for (int i = 1; i <= 7; ++i) through9 += "a" + std::to_string(i) + ".jpg\r\n";
    // Copied before any alt.b name is added, as both texts share the seven names of alt.a. STAT 10
    // is b3 and finds 7 + 2 names saved; STAT 20 is b13 and finds 7 + 12.
    through19 = through9;
    for (int i = 1; i <= 2; ++i) through9 += "b" + std::to_string(i) + ".jpg\r\n";
    for (int i = 1; i <= 12; ++i) through19 += "b" + std::to_string(i) + ".jpg\r\n";
    // Nothing is on disk at the ninth STAT. A count restarted for each group would not save until
    // alt.b's own tenth number, the seventeenth STAT.
    EXPECT_EQ(seen, (std::vector<std::string>{"(none)", through9, through19}));
}

}  // namespace

// Header selection and article fetch, each case on the server's current
// article through a real connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/WordList.h"
#include "net/Socket.h"
#include "display/ResourceIds.h"
#include "support/JobFixture.h"
#include "support/YEncEncoder.h"

namespace {

// Checks which headers the job chooses and what a fetch leaves behind, talking to the scripted
// server over a real connection. The header cases drive the job by hand: Add stores a bare head
// under alt.t, Connect starts the server and enters that group, Select makes one article current,
// and FetchHeader then judges that article. The fetch cases run a whole pass with Go instead, and
// read the outcome from the saved files, the history, the bookmark and the texts the window
// received.
class SelectionTest : public JobFixture {
protected:
    void Connect(CJobSettings settings = {})
    {
        m_server->Start();
        m_job = std::make_unique<CProcessGroups>();
        m_pSocket = new CNntpSocket;
        m_job->Attach(&m_window, m_pSocket, std::move(settings));
        ASSERT_TRUE(m_pSocket->ConnectToHost(kHost, m_server->Port()));
        m_pSocket->SendLine("GROUP alt.t\r\n");
        // The reply to GROUP has to be taken off the connection here, or the next ReadLine would
        // get it in place of the reply to its own command.
        m_pSocket->ReadLine();
    }
    void Select(std::int64_t n)
    {
        // FetchHeader is given no article number, so the STAT before it decides which head it
        // reads.
        m_pSocket->SendLine("STAT " + std::to_string(n) + "\r\n");
        m_pSocket->ReadLine();
    }
    CNntpSocket* m_pSocket = nullptr;  // the job's
    void Add(std::int64_t n, const std::string& head)
    {
        CScriptedServer::Article a;
        a.number = n;
        a.head = head;
        m_server->AddArticle("alt.t", a);
    }
};

TEST_F(SelectionTest, HeaderVerdicts)
{
    // The last three fields are the job's state after the row, not only what the row's own head
    // holds. One job runs all rows, so a value no header replaced is still the one from an earlier
    // row, and moving or inserting a row changes what later rows must expect.
    struct Case {
        const char* name;
        std::string head;
        int verdict;
        const char* subject;  // m_strSubject afterwards
        const char* from;     // m_strFrom afterwards
        int skipped;          // m_nSkipped afterwards
    };
    // Headers are judged in the order they arrive. In "too small" the Lines header rejects the
    // article first, so its Subject is not taken and x.jpg from the first row stays; in "too big"
    // the Subject comes first and is already stored when 3001 rejects. After a rejection a later
    // Subject is ignored but a later From is still kept, as the two rows named for it show.
    const Case cases[] = {
        {"lowest size", "Lines: 500\r\nSubject: x.jpg (1/1)\r\n", 1, "x.jpg (1/1)\r\n", "", 0},
        {"highest size", "Lines: 3000\r\n", 1, "x.jpg (1/1)\r\n", "", 0},
        {"too small", "Lines: 499\r\nSubject: small.jpg (1/1)\r\n", 0, "x.jpg (1/1)\r\n", "", 0},
        {"too big", "Subject: big.jpg (1/1)\r\nLines: 3001\r\n", 0, "big.jpg (1/1)\r\n", "", 0},
        {"no Lines", "Subject: n.gif [01/01]\r\n", 1, "n.gif [01/01]\r\n", "", 0},
        {"no Subject", "From: a\r\nLines: 700\r\n", 1, "n.gif [01/01]\r\n", "a\r\n", 0},
        {"lower-case lines", "lines: 7\r\nX-Lines: 7000\r\n", 0, "n.gif [01/01]\r\n", "a\r\n", 0},
        {"second list missing", "Subject: Cat.GIF\r\n", 0, "Cat.GIF\r\n", "a\r\n", 0},
        {"first list missing", "Subject: cat.png (1/1)\r\n", 0, "cat.png (1/1)\r\n", "a\r\n", 0},
        {"excluded", "Subject: x.jpg (1/1) MiMe\r\n", 0, "x.jpg (1/1) MiMe\r\n", "a\r\n", 0},
        {"history at start", "Subject: cat.jpg (1/1)\r\n", 0, "cat.jpg (1/1)\r\n", "a\r\n", 1},
        {"history after a blank", "Subject: pics: Cat.jpg (1/1)\r\n", 0, "pics: Cat.jpg (1/1)\r\n", "a\r\n", 2},
        {"history after a quote", "Subject: [1/3] - \"CAT.jpg\" yEnc (1/1)\r\n", 0,
         "[1/3] - \"CAT.jpg\" yEnc (1/1)\r\n", "a\r\n", 3},
        {"after other punctuation", "Subject: (cat.jpg) 'cat.jpg' (1/1)\r\n", 1,
         "(cat.jpg) 'cat.jpg' (1/1)\r\n", "a\r\n", 3},
        {"inside a word", "Subject: bigcat.jpg (1/1)\r\n", 1, "bigcat.jpg (1/1)\r\n", "a\r\n", 3},
        {"4-character entry", "Subject: a.gif (1/1)\r\n", 0, "a.gif (1/1)\r\n", "a\r\n", 4},
        {"3-character entry", "Subject: a.gx.jpg (1/1)\r\n", 1, "a.gx.jpg (1/1)\r\n", "a\r\n", 4},
        {"From after a rejection", "Lines: 1\r\nSubject: ignored.jpg (1/1)\r\nFrom: b\r\n", 0,
         "a.gx.jpg (1/1)\r\n", "b\r\n", 4},
        {"second Subject after a rejection", "Subject: one.png\r\nSubject: two.jpg (1/1)\r\n", 0,
         "one.png\r\n", "b\r\n", 4},
        {"folded, names in any case", "SUBJECT: fold.jpg\r\n\t(1/1)\r\nfrom: c\r\n d\r\nLINES: 600\r\n", 1,
         "fold.jpg\t(1/1)\r\n", "c d\r\n", 4},
        {"a fold that puts a word out of reach", "Subject: fold.jpg\r\n (1/1)\r\n MIME\r\n", 0,
         "fold.jpg (1/1) MIME\r\n", "c d\r\n", 4},
    };
    // Article numbers follow the order of the rows, from 1. The second loop starts again from 0 so
    // that Select picks the head of the row being checked.
    std::int64_t n = 0;
    for (const Case& c : cases) Add(++n, c.head);
    CJobSettings settings;
    // Both limits are inclusive: 500 and 3000 pass, 499 and 3001 do not. A head without a Lines
    // header is not rejected for size.
    settings.minLines = 500;
    settings.maxLines = 3000;
    // A subject needs a word from each of the two include lists and none from the third. "Cat.GIF"
    // fails for want of a counter, "cat.png (1/1)" for want of jpg or gif, and "x.jpg (1/1) MiMe"
    // meets both lists but is excluded, whatever the case of the word.
    SplitWordList("jpg:gif", ':', settings.subjectIncl);
    SplitWordList("1/1:01/01", ':', settings.subjectIncl2);
    SplitWordList("mime:base64", ':', settings.subjectExcl);
    Connect(settings);
    // Filled after Connect, which creates the job. An entry counts at the start of the subject or
    // after a blank or a double quote, but not after a parenthesis or an apostrophe or inside a
    // word. It need only match the beginning of a name: "a.gi" stops a.gif. The three characters
    // of "a.g" are too few, so a.gx.jpg is still chosen.
    for (const char* h : {"a.g", "cat.jpg", "a.gi"}) m_job->History().AddTail(h);

    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(++n);
        // This call comes before the other checks because they read the state it leaves in the
        // job.
        EXPECT_EQ(m_job->FetchHeader(), c.verdict);
        EXPECT_EQ(m_job->Subject(), c.subject);
        EXPECT_EQ(m_job->From(), c.from);
        EXPECT_EQ(m_job->HistorySkipped(), c.skipped);
    }
    EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "4");
    EXPECT_FALSE(FileExists("HistLog.txt"));  // logging is off
}

TEST_F(SelectionTest, HeadRefusedCountsAsChosenAndSkipsAreLogged)
{
    Add(1, "Subject: nice one - pic001.jpg\r\n");
    Add(2, "Subject: previous\r\n");
    Add(3, "Subject: \"PIC001.JPG\" yEnc (1/1)\r\n");
    CJobSettings settings;
    settings.logHistAct = true;
    settings.maxLines = 3000;
    Connect(settings);
    m_job->History().AddTail("pic001.jpg");
    // Article 2 goes first to give the job a known subject. The refused HEAD after it must return
    // 1 and leave "previous" in place.
    Select(2);
    EXPECT_EQ(m_job->FetchHeader(), 1);
    Select(99);  // not there: HEAD is refused
    EXPECT_EQ(m_job->FetchHeader(), 1);
    EXPECT_EQ(m_job->Subject(), "previous\r\n");
    Select(1);
    EXPECT_EQ(m_job->FetchHeader(), 0);
    Select(3);
    EXPECT_EQ(m_job->FetchHeader(), 0);
    // Each line begins with the character found before the match, a blank for article 1 and a
    // quote for article 3. The history entry, two dashes and the subject in lower case follow, and
    // the line ends in CR CR LF.
    EXPECT_EQ(ReadFileBytes("HistLog.txt"),
              " pic001.jpg -- nice one - pic001.jpg\r\r\n"
              "\"pic001.jpg -- \"pic001.jpg\" yenc (1/1)\r\r\n");
}

using FetchTest = JobFixture;

TEST_F(FetchTest, WhatTheFetchRecords)
{
    const std::string small = Data(30, 5);
    m_server->AddArticle("alt.f", Picture(1, "refused.jpg", small));
    CScriptedServer::Article text;
    text.number = 2;
    text.head = "Subject: just words\r\n";
    text.body = "Hello.\r\n.starts with a period\r\n";
    m_server->AddArticle("alt.f", text);
    // Each its own bytes: a picture held already is not saved again.
    m_server->AddArticle("alt.f", Picture(3, "Index.gif", Data(30, 6)));
    m_server->AddArticle("alt.f", Picture(4, "myindex2.jpg", Data(30, 7)));
    m_server->AddArticle("alt.f", Picture(5, "noperiod", Data(30, 8)));
    m_server->AddArticle("alt.f", Picture(6, "C:\\pics\\Cat.JPG", Data(30, 9)));
    // Returning true tells the server that the hook has answered; false lets it give its own
    // reply. The command carries no number, so the hook looks at the connection's current article
    // to refuse only the first.
    m_server->SetHook([](CScriptedServer::Conn& c, const std::string& cmd) {
        if (cmd == "ARTICLE" && c.currentArticle == 1) {
            c.SendRaw("430 No such article\r\n");
            return true;
        }
        return false;
    });
    ActiveGroups("alt.f\r\n");
    Go();
    // The counter takes in all six articles, the refused one and the plain text included, although
    // just four files are saved.
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "6");
    EXPECT_FALSE(FileExists(m_dl + "refused.jpg"));
    const struct {
        const char* name;
        char seed;
    } saved[] = {{"Index.gif", 6}, {"myindex2.jpg", 7}, {"noperiod", 8}, {"Cat.JPG", 9}};
    for (const auto& f : saved) EXPECT_EQ(ReadFileBytes(m_dl + f.name), Data(30, f.seed)) << f.name;
    // Four pictures are saved but one is recorded. The two names containing "index" and the one
    // without a period stay out of the history, and Cat.JPG goes in without its path and in lower
    // case.
    EXPECT_EQ(ReadFileBytes("HistList"), "cat.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.f"), 6);
}

TEST_F(FetchTest, LinesDecodedBarMovesEveryTenthLine)
{
    CScriptedServer::Article a;  // 25 lines after the reply: 3 header, 1 blank, 21 body
    a.number = 1;
    a.head = "From: x\r\nSubject: t.jpg (1/1)\r\nLines: 21\r\n";
    for (int i = 0; i < 21; ++i) a.body += "line " + std::to_string(i) + "\r\n";
    m_server->AddArticle("alt.l", a);
    ActiveGroups("alt.l\r\n");
    Go();
    std::vector<std::string> texts = m_window.TextsOf(res::IDC_LINES_BAR_TEXT);
    // The percentage is the count of lines received against the Lines header, rounded down: 10 *
    // 100 / 21 is 47 and 20 * 100 / 21 is 95. The 25 lines end before a third step, and the last
    // text empties the bar. The first text is left out of the comparison.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{"10 of 21 (47%)", "20 of 21 (95%)", ""}));
    // The 2 is the CR LF of the blank line between head and body. Neither the reply line nor the
    // closing period is counted.
    const std::size_t received = a.head.size() + 2 + a.body.size();  // every line, CR LF included
    EXPECT_EQ(m_window.Text(res::IDC_BYTES_TRANSFERRED),
              CProgressDisplay::WithThousandsSeparators(std::int64_t(received)));
}

// A yEnc article moves the bar as a uuencoded one does: every tenth line of
// the article against the Lines header, whatever the lines hold (stuffed
// periods, keyword lines), and the bar is emptied once it has ended. Both a
// single post and a part of a set, which is stored rather than saved.
TEST_F(FetchTest, LinesDecodedBarFollowsYEncArticles)
{
    struct Case {
        const char* file;
        int part;  // 0: a single post
    };
    for (const Case c : {Case{"single.jpg", 0}, Case{"part.jpg", 1}}) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        // Periods first on many lines: the server doubles them, and each
        // such line still counts once.
        std::string data = std::string(1500, char('.' - 42)) + Data(2100, 9);
        CYEncArticle y;
        y.file = data;
        y.name = c.file;
        // yEnc adds 42 to each byte, so the 1500 leading bytes, '.' - 42 = 4, are written as
        // periods. With the escape left on, no line would begin with one and the doubling would go
        // untested.
        y.options.escapeLeadingDot = false;
        if (c.part) {
            y.part = 1;
            y.total = 2;
            // The part holds the first 3000 of 3600 bytes and its partner is never posted, so the
            // set stays incomplete. That is why the file is compared for the single post only.
            y.begin = 0;
            y.end = 3000;
        }
        CScriptedServer::Article a;
        a.number = 1;
        a.body = y.Build();
        const std::int64_t bodyLines = std::count(a.body.begin(), a.body.end(), '\n');
        // With at least 26 body lines, 30 or more are received, which makes three steps of the bar
        // at the least.
        ASSERT_GT(bodyLines, 25);
        a.head = "From: x\r\nSubject: " + std::string(c.file) + (c.part ? " (1/2)" : " (1/1)") +
                 "\r\nLines: " + std::to_string(bodyLines) + "\r\n";
        const std::int64_t received = 3 + 1 + bodyLines;  // head, blank line, body
        m_server = std::make_unique<CScriptedServer>();
        m_server->AddArticle("alt.y", a);
        ActiveGroups("alt.y\r\n");
        WriteProfile();
        Go();

        std::vector<std::string> texts, positions;
        for (std::int64_t n = 10; n <= received; n += 10) {
            const std::int64_t pct = n * 100 / bodyLines;
            texts.push_back(std::to_string(n) + " of " + std::to_string(bodyLines) + " (" +
                            std::to_string(pct) + "%)");
            positions.push_back(std::to_string(pct > 100 ? 100 : pct));
        }
        texts.push_back("");  // emptied after the article
        positions.push_back("0");
        std::vector<std::string> gotTexts = m_window.TextsOf(res::IDC_LINES_BAR_TEXT);
        ASSERT_FALSE(gotTexts.empty());
        EXPECT_EQ(std::vector<std::string>(gotTexts.begin() + 1, gotTexts.end()), texts);
        // The blank at the end keeps out a control whose number merely begins with the same
        // digits.
        const std::string posPrefix = "pos " + std::to_string(res::IDC_LINES_BAR) + " ";
        std::vector<std::string> gotPositions;
        for (const std::string& l : m_window.Log())
            if (l.compare(0, posPrefix.size(), posPrefix) == 0) gotPositions.push_back(l.substr(posPrefix.size()));
        ASSERT_FALSE(gotPositions.empty());
        EXPECT_EQ(std::vector<std::string>(gotPositions.begin() + 1, gotPositions.end()), positions);
        EXPECT_EQ(m_window.BarOf(res::IDC_LINES_BAR).pos, 0);
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "1");
        if (!c.part) {
            EXPECT_EQ(ReadFileBytes(m_dl + c.file), data);
        }
    }
}

}  // namespace

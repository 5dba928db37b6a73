// The same picture only once, whatever its name: the content index a pass
// keeps beside the history, pictures already held that are not saved
// again, the pictures a download directory holds before the first pass,
// and articles crossposted to several active groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/sha.h>

#include "display/ResourceIds.h"
#include "history/ContentIndex.h"
#include "history/SeenIds.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"

namespace {

history::CDigest Sha(const std::string& bytes)
{
    history::CDigest d;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

std::string HeldAs(const std::string& bytes)
{
    history::CContentIndex index;
    if (index.Load() != history::CContentIndex::LoadResult::Loaded) return "(no index)";
    CString name;
    return index.Find(std::int64_t(bytes.size()), Sha(bytes), name) ? name : "(not held)";
}

}  // namespace

class ContentTest : public JobFixture {
public:
    std::vector<std::string> Pictures() { return DirectoryNames(m_dl); }
    // A server with overview data, as a pass over several connections wants.
    void OverviewServer()
    {
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
    }
    void Connections(int n) { WriteProfileInt("Quillmoor", "NNTPConnections", n); }
};

// A picture posted again under another name and subject is known by its
// bytes: nothing is written, the status names the picture held, it counts
// as a history skip and is logged as one, and its own name joins the
// history. Over one connection or eight, uuencoded, yEnc or as a set of
// parts, the same.
TEST_F(ContentTest, ARepostOfASavedPictureIsNotSavedAgain)
{
    const std::string data = Data(5000, 1), other = Data(4000, 2);
    struct Case {
        const char* name;
        int connections;
        const char* skipSame;  // nullptr: not set
        int format;            // 0 uuencode, 1 yEnc, 2 the repost as two yEnc parts
        bool skipped;
    };
    const Case cases[] = {
        {"uuencoded, one connection", 1, nullptr, 0, true},
        {"uuencoded, eight connections", 8, nullptr, 0, true},
        {"yEnc, one connection", 1, "yes", 1, true},
        {"yEnc, eight connections", 8, "yes", 1, true},
        {"a set of parts, one connection", 1, nullptr, 2, true},
        {"a set of parts, eight connections", 8, nullptr, 2, true},
        {"SkipSameContent=no, one connection", 1, "no", 0, false},
        {"SkipSameContent=no, eight connections", 8, "no", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        OverviewServer();
        m_server->AddArticle("alt.a", Picture(1, "sunset.jpg", data, "Holiday - sunset.jpg (1/1)"));
        m_server->AddArticle("alt.a", Picture(2, "other.jpg", other));
        if (c.format == 2) {
            for (int k = 1; k <= 2; ++k) {
                CScriptedServer::Article part = Picture(2 + k, "beach.jpg", "", "Beach \"beach.jpg\" yEnc (" +
                                                                                   std::to_string(k) + "/2)");
                CYEncArticle y;
                y.file = data;
                y.name = "beach.jpg";
                y.part = k;
                y.total = 2;
                y.begin = k == 1 ? 0 : 2500;
                y.end = k == 1 ? 2500 : data.size();
                part.body = y.Build();
                // One poster's parts make one set.
                part.head.replace(part.head.find("poster"), std::string("poster") .size() + 1, "poster0");
                m_server->AddArticle("alt.a", part);
            }
        } else {
            const auto repost = c.format == 1 ? YEncPicture(3, "beach.jpg", data, "Beach \"beach.jpg\" yEnc (1/1)")
                                              : Picture(3, "beach.jpg", data, "Beach - beach.jpg (1/1)");
            m_server->AddArticle("alt.a", repost);
        }
        ActiveGroups("alt.a\r\n");
        WriteProfile();
        WriteProfileString("Quillmoor", "LogHistAct", "yes");
        if (c.skipSame) WriteProfileString("Quillmoor", "SkipSameContent", c.skipSame);
        Connections(c.connections);
        Go();
        EXPECT_EQ(Status(), "  Operation complete");
        const std::vector<std::string> statuses = Statuses();
        const bool said = std::find(statuses.begin(), statuses.end(), "  Already saved as sunset.jpg") != statuses.end();
        EXPECT_EQ(said, c.skipped);
        EXPECT_EQ(ReadFileBytes("HistList"), "sunset.jpg\r\nother.jpg\r\nbeach.jpg\r\n");
        if (c.skipped) {
            EXPECT_EQ(Pictures(), (std::vector<std::string>{"other.jpg", "sunset.jpg"}));
            EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "1");
            EXPECT_EQ(ReadFileBytes("HistLog.txt"), "sunset.jpg -- beach " +
                                                        std::string(c.format == 0 ? "- beach.jpg" : "\"beach.jpg\" yenc") +
                                                        (c.format == 2 ? " (2/2)" : " (1/1)") + "\r\r\n");
            EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED) ==
                        (std::vector<std::string>{m_dl + "sunset.jpg", m_dl + "other.jpg"}));
        } else {
            EXPECT_EQ(Pictures(), (std::vector<std::string>{"beach.jpg", "other.jpg", "sunset.jpg"}));
            EXPECT_TRUE(ReadFileBytes(m_dl + "beach.jpg") == data);
            EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "0");
            EXPECT_FALSE(FileExists("HistLog.txt"));
        }
        // Either way the index names the first picture of these bytes.
        EXPECT_EQ(HeldAs(data), "sunset.jpg");
        EXPECT_EQ(HeldAs(other), "other.jpg");
        EXPECT_EQ(Bookmark("alt.a"), c.format == 2 ? 4 : 3);
    }
}

// The same article in two active groups (one Message-ID, one size) is
// fetched in the first only, and counted as a history skip in the second;
// also when the second is visited in a later pass, and over eight
// connections. The same article number in another group is another
// article when its size differs.
TEST_F(ContentTest, AnArticleCrosspostedToTwoGroupsIsFetchedOnce)
{
    const std::string data = Data(3000, 5);
    struct Case {
        const char* name;
        int connections;
        bool twoPasses;  // alt.b only in a second pass
    };
    const Case cases[] = {
        {"one pass, one connection", 1, false},
        {"one pass, eight connections", 8, false},
        {"a later pass", 1, true},
        {"a later pass, eight connections", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        OverviewServer();
        // The scripted server's Message-ID is "<number@scripted>": article
        // 1 of both groups is one article; article 2 of each is another.
        // Its subject names no file: only its Message-ID tells it was saved.
        const auto cross = Picture(1, "cross.jpg", data, "Nice picture for you (1/1)");
        m_server->AddArticle("alt.a", cross);
        m_server->AddArticle("alt.b", cross);
        m_server->AddArticle("alt.a", Picture(2, "a2.jpg", Data(1000, 6)));
        m_server->AddArticle("alt.b", Picture(2, "b2.jpg", Data(1500, 7)));
        WriteProfile();
        Connections(c.connections);
        WriteProfileString("Quillmoor", "LogHistAct", "yes");
        if (c.twoPasses) {
            ActiveGroups("alt.a\r\n");
            Go();
            ActiveGroups("alt.b\r\n");
        } else {
            ActiveGroups("alt.a\r\nalt.b\r\n");
        }
        Go();
        EXPECT_EQ(Status(), "  Operation complete");
        EXPECT_EQ(CommandsStartingWith("ARTICLE 1").size(), 1u);
        EXPECT_EQ(CommandsStartingWith("ARTICLE 2").size(), 2u);
        EXPECT_EQ(Pictures(), (std::vector<std::string>{"a2.jpg", "b2.jpg", "cross.jpg"}));
        EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "1");
        EXPECT_EQ(ReadFileBytes("HistLog.txt"), "<1@scripted> -- nice picture for you (1/1)\r\r\n");
        EXPECT_EQ(Bookmark("alt.b"), 2);
        EXPECT_NE(ReadFileBytes(history::kSeenIdsFile).find(" alt.a "), std::string::npos);
    }
}

// On the first pass, the pictures the download directory holds already are
// hashed into the index before anything is fetched: a repost of one of
// them is not saved. The index then holds them and what the pass saved,
// and outlives the pass whole: no journal, no temporary file left.
TEST_F(ContentTest, AnExistingCollectionIsIndexedOnTheFirstPass)
{
    const std::string mine = Data(6000, 3), theirs = Data(2000, 4);
    WriteFileBytes(m_dl + "my old picture.jpg", mine);
    WriteFileBytes(m_dl + ".hidden.jpg", theirs);  // hidden files are no pictures of the collection
    m_server->AddArticle("alt.a", YEncPicture(1, "repost.jpg", mine));
    m_server->AddArticle("alt.a", Picture(2, "new.jpg", theirs));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    const std::vector<std::string> statuses = Statuses();
    EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), "  Already saved as my old picture.jpg") != statuses.end());
    EXPECT_EQ(Pictures(), (std::vector<std::string>{".hidden.jpg", "my old picture.jpg", "new.jpg"}));
    EXPECT_EQ(ReadFileBytes("HistList"), "repost.jpg\r\nnew.jpg\r\n");
    EXPECT_EQ(HeldAs(mine), "my old picture.jpg");
    EXPECT_EQ(HeldAs(theirs), "new.jpg");
    EXPECT_FALSE(FileExists(std::string(history::kContentFile) + history::kContentJournalSuffix));
    for (const std::string& n : DirectoryNames("."))
        EXPECT_EQ(n.find(".tmp."), std::string::npos) << n << " left behind";

    // The next pass trusts the index: a new picture dropped into the
    // directory by hand is not hashed again, and a repost of a picture the
    // last pass saved is known.
    m_server = std::make_unique<CScriptedServer>();
    m_server->AddArticle("alt.a", Picture(1, "again.jpg", theirs, "again.jpg (1/1)"));
    WriteFileBytes(m_dl + "by hand.jpg", Data(100, 11));
    WriteProfile();
    WriteProfileInt(kHost, "alt.a", 0);
    Go();
    EXPECT_EQ(Pictures(), (std::vector<std::string>{".hidden.jpg", "by hand.jpg", "my old picture.jpg", "new.jpg"}));
    EXPECT_EQ(HeldAs(Data(100, 11)), "(not held)");
    EXPECT_EQ(Status(), "  Operation complete");
    const std::vector<std::string> second = Statuses();
    EXPECT_TRUE(std::find(second.begin(), second.end(), "  Already saved as new.jpg") != second.end());
}

// What a pass killed half-way had saved is in the index's journal, read
// with the index by the next pass; a record the kill tore is left out, and
// those before it count.
TEST_F(ContentTest, TheJournalOfAKilledPassCounts)
{
    const std::string a = Data(3000, 8), b = Data(3100, 9);
    {
        history::CContentIndex index;
        ASSERT_EQ(index.Load(), history::CContentIndex::LoadResult::Absent);
        index.Add(std::int64_t(a.size()), Sha(a), "a.jpg");
        ASSERT_TRUE(index.Save());
        index.Add(std::int64_t(b.size()), Sha(b), "b.jpg");
        index.Add(5, Sha("torn!"), "torn.jpg");
    }  // killed: the journal is all that holds b.jpg
    const std::string journal = std::string(history::kContentFile) + history::kContentJournalSuffix;
    const std::string bytes = ReadFileBytes(journal);
    WriteFileBytes(journal, bytes.substr(0, bytes.size() - 3));
    history::CContentIndex index;
    EXPECT_EQ(index.Load(), history::CContentIndex::LoadResult::Loaded);
    CString name;
    EXPECT_TRUE(index.Find(std::int64_t(b.size()), Sha(b), name));
    EXPECT_EQ(name, "b.jpg");
    EXPECT_FALSE(index.Find(5, Sha("torn!"), name));
    EXPECT_EQ(index.Count(), 2u);

    // Killed again: what this one added follows the good records, not the
    // torn one, and is read too.
    const std::string c = Data(3200, 10);
    {
        history::CContentIndex again;
        ASSERT_EQ(again.Load(), history::CContentIndex::LoadResult::Loaded);
        again.Add(std::int64_t(c.size()), Sha(c), "c.jpg");
    }
    {
        history::CContentIndex third;
        ASSERT_EQ(third.Load(), history::CContentIndex::LoadResult::Loaded);
        EXPECT_TRUE(third.Find(std::int64_t(c.size()), Sha(c), name));
        EXPECT_EQ(third.Count(), 3u);
    }

    // The pass that follows skips a repost of b.jpg, and folds the journal in.
    m_server->AddArticle("alt.a", Picture(1, "b2.jpg", b));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_TRUE(Pictures().empty());
    EXPECT_EQ(m_window.Text(res::IDC_HISTORY_SKIPPED), "1");
    EXPECT_FALSE(FileExists(journal));
    EXPECT_EQ(HeldAs(b), "b.jpg");
}

// An index file that fails its checks is not trusted: the pass says so,
// indexes the download directory again and goes on; nothing crashes, and
// a picture the directory holds is still not saved twice.
TEST_F(ContentTest, ADamagedIndexIsNotTrusted)
{
    const std::string held = Data(4000, 10);
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string& s) { s.clear(); }},
        {"cut short", [](std::string& s) { s.resize(s.size() - 40); }},
        {"grown", [](std::string& s) { s += "x"; }},
        {"a byte of a record changed", [](std::string& s) { s.replace(40, 1, 1, char(s.at(40) ^ 1)); }},
        {"a count past the file", [](std::string& s) { s.replace(8, 1, 1, char(0x7F)); }},
        {"not an index", [](std::string& s) { s.assign(4096, '\xAB'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        m_server = std::make_unique<CScriptedServer>();
        WriteFileBytes(m_dl + "kept.jpg", held);
        {
            history::CContentIndex index;
            index.Load();
            // Held under a name that is not on disk: a trusted damaged file
            // would say "Already saved as lost.jpg".
            index.Add(std::int64_t(held.size()), Sha(held), "lost.jpg");
            index.Add(7, Sha("seven!!"), "seven.jpg");
            ASSERT_TRUE(index.Save());
        }
        std::string bytes = ReadFileBytes(history::kContentFile);
        ASSERT_GT(bytes.size(), 100u);
        c.damage(bytes);
        WriteFileBytes(history::kContentFile, bytes);
        {
            history::CContentIndex index;
            EXPECT_EQ(index.Load(), history::CContentIndex::LoadResult::Damaged);
            EXPECT_EQ(index.Count(), 0u);
        }
        m_server->AddArticle("alt.a", Picture(1, "copy.jpg", held));
        ActiveGroups("alt.a\r\n");
        Go();
        EXPECT_EQ(Status(), "  Operation complete");
        const std::vector<std::string> statuses = Statuses();
        EXPECT_TRUE(std::find(statuses.begin(), statuses.end(),
                              "  HistContent is damaged; the download directory is indexed again") != statuses.end());
        EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), "  Already saved as kept.jpg") != statuses.end());
        EXPECT_EQ(Pictures(), std::vector<std::string>{"kept.jpg"});
        EXPECT_EQ(HeldAs(held), "kept.jpg");
    }
}

// The Message-IDs seen lately: 14 days, then forgotten; a line that does
// not read as one is passed over; the same group is no crosspost, nor an
// article of another size.
TEST(SeenIdsTest, WhatIsKeptAndWhatCountsAsSeen)
{
    CWorkDir dir;
    const std::time_t now = 2000000000;
    const std::int64_t day = 24 * 60 * 60;
    WriteFileBytes(history::kSeenIdsFile,
                   std::to_string(now - 15 * day) + " alt.a 100 <old@x>\r\n" +
                       std::to_string(now - 13 * day) + " alt.a 100 <recent@x>\r\n"
                       "garbage\r\n"
                       "12 alt.a <no-size@x>\r\n" +
                       std::to_string(now) + " alt.b 0 <unknown-size@x>\n");
    history::CSeenIds ids;
    ASSERT_TRUE(ids.Load(now));
    EXPECT_EQ(ids.Count(), 2u);
    const struct {
        const char* id;
        const char* group;
        std::int64_t bytes;
        bool seen;
    } cases[] = {
        {"<old@x>", "alt.b", 100, false},      {"<recent@x>", "alt.b", 100, true},
        {"<recent@x>", "alt.a", 100, false},   {"<recent@x>", "alt.b", 101, false},
        {"<recent@x>", "alt.b", 0, true},      {"<unknown-size@x>", "alt.c", 55, true},
        {"<no-size@x>", "alt.b", 0, false},    {"", "alt.b", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids.SeenElsewhere(c.id, c.group, c.bytes), c.seen) << c.id << " in " << c.group;
    ids.Add("<new@x>", "alt.c", 7, now);
    ids.Add("<with blank@x>", "alt.c", 7, now);  // would break the file's lines
    ASSERT_TRUE(ids.Save());
    history::CSeenIds again;
    ASSERT_TRUE(again.Load(now));
    EXPECT_EQ(again.Count(), 3u);
    EXPECT_TRUE(again.SeenElsewhere("<new@x>", "alt.d", 7));
}

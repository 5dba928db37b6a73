// Multi-part posts: the subject's part marker, the store of waiting parts,
// and what a pass does with parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "decode/PartSets.h"
#include "display/ResourceIds.h"
#include "filter/PartMarker.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"
#include "support/YEncEncoder.h"

namespace {

TEST(PartMarkerTest, TheLastMarkerOfASubject)
{
    struct Case {
        const char* subject;
        int part, total;  // 0, 0: not a part
        const char* rest;
    };
    const Case cases[] = {
        {"holiday.jpg (1/5)\r\n", 1, 5, "holiday.jpg "},
        {"holiday.jpg [5/5]", 5, 5, "holiday.jpg "},
        {"[1/3] - \"beach.jpg\" yEnc (01/02)", 1, 2, "[1/3] - \"beach.jpg\" yEnc "},
        {"a (1/2) b [3/4] c", 3, 4, "a (1/2) b  c"},
        {"x (007/010)", 7, 10, "x "},
        {"\"cat.jpg\" yEnc (1/1)", 0, 0, ""},
        {"[1/3] - \"a.jpg\" yEnc (1/1)", 0, 0, ""},  // the last marker decides
        {"pic (0/5)", 0, 0, ""},
        {"pic (6/5)", 0, 0, ""},
        {"pic (1/5]", 0, 0, ""},
        {"pic (1/5", 0, 0, ""},
        {"pic (a/5)", 0, 0, ""},
        {"pic (/5)", 0, 0, ""},
        {"pic (1/5) and (2 of 3)", 1, 5, "pic  and (2 of 3)"},
        {"pic 1/5", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        CPartMarker m;
        ASSERT_EQ(FindPartMarker(c.subject, m), c.total != 0);
        if (!c.total) continue;
        EXPECT_EQ(m.part, c.part);
        EXPECT_EQ(m.total, c.total);
        EXPECT_EQ(m.rest, c.rest);
    }
}

CPartData YEncPart(const std::string& file, std::size_t from, std::size_t to, bool crc = true)
{
    CPartData p;
    p.yenc = true;
    p.name = "pic.jpg";
    p.bytes = file.substr(from, to - from);
    p.begin = std::int64_t(from) + 1;
    p.fileSize = std::int64_t(file.size());
    p.hasFileCrc = crc;
    p.fileCrc = ZlibCrc(file);
    return p;
}

class PartSetsTest : public ::testing::Test {
protected:
    std::size_t Files() const
    {
        return std::size_t(std::distance(std::filesystem::directory_iterator(m_store.Path()), {}));
    }
    CTempDir m_store, m_out;
    CPartSets m_sets{m_store.Path() + "/"};
    CString m_name;
};

TEST_F(PartSetsTest, AssemblesInAnyOrderAndChecksTheWhole)
{
    const std::string file = JobFixture::Data(1000, 3);
    const std::time_t now = 1700000000;
    ASSERT_TRUE(m_sets.Store("k", 3, 3, YEncPart(file, 700, 1000), now));
    ASSERT_TRUE(m_sets.Store("k", 1, 3, YEncPart(file, 0, 300), now));
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Waiting);
    ASSERT_TRUE(m_sets.Store("other", 1, 2, YEncPart(file, 0, 300), now));
    ASSERT_TRUE(m_sets.Store("k", 2, 3, YEncPart(file, 300, 700), now));
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(m_name, "pic.jpg");
    EXPECT_EQ(ReadFileBytes(m_out.File("pic.jpg")), file);
    EXPECT_EQ(Files(), 2u);  // only the other set is left
}

TEST_F(PartSetsTest, FaultsFoundAtAssembly)
{
    const std::string file = JobFixture::Data(1000, 3);
    struct Case {
        const char* what;
        CPartData second;
        bool spoilStoredPart;
        CPartSets::Outcome outcome;
    };
    CPartData wrongCrc = YEncPart(file, 500, 1000);
    wrongCrc.fileCrc ^= 1;
    CPartData gap = YEncPart(file, 501, 1000);
    CPartData bigger = YEncPart(file, 500, 1000);
    bigger.fileSize = 1001;
    CPartData uu = YEncPart(file, 500, 1000);
    uu.yenc = false;
    const Case cases[] = {
        {"the file's crc32", wrongCrc, false, CPartSets::Outcome::CrcError},
        {"a byte missing between parts", gap, false, CPartSets::Outcome::Incomplete},
        {"size= larger than the parts", bigger, false, CPartSets::Outcome::Incomplete},
        {"a stored part changed on disk", YEncPart(file, 500, 1000), true, CPartSets::Outcome::CrcError},
        {"yEnc and uuencode mixed", uu, false, CPartSets::Outcome::Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_sets.Store("k", 1, 2, YEncPart(file, 0, 500), 1));
        ASSERT_TRUE(m_sets.Store("k", 2, 2, c.second, 1));
        if (c.spoilStoredPart) {
            for (const auto& e : std::filesystem::directory_iterator(m_store.Path()))
                if (e.path().extension() == ".1") WriteFileBytes(e.path(), std::string(500, 'x'));
        }
        EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), c.outcome);
        EXPECT_FALSE(FileExists(m_out.File("pic.jpg")));
        EXPECT_EQ(Files(), 0u);  // a failed set is removed, so a repost starts afresh
    }
}

TEST_F(PartSetsTest, UuencodedPartsJoinTheirLines)
{
    const std::string file = JobFixture::Data(2000, 4), body = UuencodeBody("tower.gif", file);
    const std::size_t cut1 = body.find('\n', body.size() / 3) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string pieces[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    auto store = [&](std::initializer_list<int> order, const std::string& last) {
        for (int k : order) {
            CPartData p;
            p.bytes = k == 3 ? last : pieces[k - 1];
            if (k == 1) p.name = "tower.gif";
            ASSERT_TRUE(m_sets.Store("t", k, 3, p, 1));
        }
    };
    store({2, 3, 1}, pieces[2]);
    EXPECT_EQ(m_sets.Assemble("t", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("tower.gif")), file);
    EXPECT_EQ(Files(), 0u);

    // The last part lost its end: nothing is saved.
    std::filesystem::remove(m_out.File("tower.gif"));
    store({1, 2, 3}, pieces[2].substr(0, pieces[2].find('\n') + 1));
    EXPECT_EQ(m_sets.Assemble("t", m_out.Path() + "/", m_name), CPartSets::Outcome::Incomplete);
    EXPECT_FALSE(FileExists(m_out.File("tower.gif")));
    EXPECT_EQ(Files(), 0u);

    // A join killed midway left its folder with a temporary and a decoded
    // file in it: the next join clears it, and the folder goes.
    store({1, 2, 3}, pieces[2]);
    std::string record;
    for (const auto& e : std::filesystem::directory_iterator(m_store.Path()))
        if (e.path().extension() != ".1" && e.path().extension() != ".2" && e.path().extension() != ".3")
            record = e.path().string();
    ASSERT_FALSE(record.empty());
    std::filesystem::create_directory(record + ".uu");
    WriteFileBytes(record + ".uu/.tower.gif.Ab12Cd.part", "half");
    WriteFileBytes(record + ".uu/tower.gif", "whole but not taken");
    EXPECT_EQ(m_sets.Assemble("t", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("tower.gif")), file);
    EXPECT_EQ(Files(), 0u);
}

TEST_F(PartSetsTest, SetsOlderThanFourteenDaysAreDropped)
{
    const std::string file = JobFixture::Data(1000, 3);
    const std::time_t t0 = 1700000000;
    ASSERT_TRUE(m_sets.Store("old", 1, 2, YEncPart(file, 0, 500), t0));
    ASSERT_TRUE(m_sets.Store("new", 1, 2, YEncPart(file, 0, 500), t0 + 1000));
    // A later part does not make a set younger.
    ASSERT_TRUE(m_sets.Store("old", 1, 2, YEncPart(file, 0, 500), t0 + 500));
    EXPECT_TRUE(m_sets.DropOlderThan(t0 + CPartSets::kMaxAge, CPartSets::kMaxAge).IsEmpty());
    CStringList dropped = m_sets.DropOlderThan(t0 + CPartSets::kMaxAge + 1, CPartSets::kMaxAge);
    ASSERT_EQ(dropped.GetCount(), 1);
    EXPECT_EQ(dropped.GetHead(), "pic.jpg");
    EXPECT_EQ(Files(), 2u);
    EXPECT_EQ(m_sets.Name("new"), "pic.jpg");
}

using MultiPartPassTest = JobFixture;

CScriptedServer::Article YEncArticle(std::int64_t number, const std::string& subject, const std::string& file,
                                     int k, int n)
{
    CYEncArticle a;
    a.file = file;
    a.name = "set.jpg";
    a.part = k;
    a.total = n;
    a.begin = (k - 1) * file.size() / n;
    a.end = k * file.size() / n;
    CScriptedServer::Article article;
    article.number = number;
    article.head = "From: poster@example.invalid\r\nSubject: " + subject + "\r\nLines: 20\r\n";
    article.body = a.Build();
    return article;
}

// The And list picks single posts; parts pass it while MultiPart is on, and
// each poster's parts make a set of their own.
TEST_F(MultiPartPassTest, PartsPassTheAndListWhileMultiPartIsOn)
{
    const std::string file = JobFixture::Data(3000, 5);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
    CScriptedServer::Article other = YEncArticle(2, "set.jpg (2/2)", file, 2, 2);
    other.head = Replaced(other.head, "poster@", "someone.else@");
    m_server->AddArticle("alt.a", other);
    ActiveGroups("alt.a\r\n");
    WriteProfileString("Quillmoor", "SubjectIncl2", "1/1");
    WriteProfileString("Quillmoor", "MultiPart", "no");
    Go();
    EXPECT_EQ(CommandsStartingWith("ARTICLE").size(), 0u);

    WriteProfileString("Quillmoor", "MultiPart", "yes");
    WriteProfileInt(kHost, "alt.a", 1);
    Go();
    EXPECT_EQ(CommandsStartingWith("ARTICLE").size(), 2u);
    EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");  // a stored part counts
    EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());  // a part is no picture yet

    m_server->AddArticle("alt.a", YEncArticle(3, "set.jpg (2/2)", file, 2, 2));
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "set.jpg"), file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
    // The window hears of the picture once its set is whole.
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "set.jpg"});
}

// A single yEnc post is saved once its trailer vouches for it, and only
// then does the window hear of it; one whose first half alone came is not.
TEST_F(MultiPartPassTest, AWholeYEncPictureIsAnnouncedOnceSaved)
{
    const std::string file = JobFixture::Data(2000, 7);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg", file, 1, 2));  // no part marker: judged alone
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());

    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg", file, 1, 1));
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "set.jpg"), file);
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "set.jpg"});
}

// "Saving To" names the picture and the part; a later uuencoded part, which
// names no file, shows the name its first part gave.
TEST_F(MultiPartPassTest, SavingToShowsThePictureAndThePart)
{
    const std::string file = JobFixture::Data(3000, 6), body = UuencodeBody("owl.gif", file);
    const std::size_t cut = body.find('\n', body.size() / 2) + 1;
    for (int k : {1, 2}) {
        CScriptedServer::Article a;
        a.number = k;
        a.head = "From: poster@example.invalid\r\nSubject: owl.gif (" + std::to_string(k) + "/2)\r\nLines: 20\r\n";
        a.body = k == 1 ? body.substr(0, cut) : body.substr(cut);
        m_server->AddArticle("alt.a", a);
    }
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "owl.gif"), file);
    const std::vector<std::string> shown = m_window.TextsOf(res::IDC_SAVING_TO);
    const std::vector<std::string> expected = {m_dl + "owl.gif (part 1 of 2)", "", m_dl + "owl.gif (part 2 of 2)", ""};
    EXPECT_EQ(shown, expected);
}

// A set whose picture does not fit the download directory is kept: the
// pass ends unstored at its last part, and the next pass saves the picture
// from that part alone even once the server has expired the first. A part
// that cannot be stored is not lost either.
TEST_F(MultiPartPassTest, AFullDiskLosesNoPartOfASet)
{
    CSmallFileSystem fs(8 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    const std::string file = JobFixture::Data(40000, 7);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg (2/2)", file, 2, 2));
    ActiveGroups("alt.a\r\n");
    WriteProfile();
    WriteProfileString("Quillmoor", "DownloadDirectory", fs.Path() + "/");
    // The name is taken: the status names the picture that was to be, not
    // the file that is there and stays untouched.
    WriteFileBytes(fs.Path() + "/set.jpg", "mine");
    Go();
    EXPECT_EQ(Status(), "  Unable to write " + fs.Path() + "/set (2).jpg: " + std::strerror(ENOSPC));
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.a"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "");
    EXPECT_EQ(DirectoryNames(fs.Path()), std::vector<std::string>{"set.jpg"});
    EXPECT_EQ(ReadFileBytes(fs.Path() + "/set.jpg"), "mine");

    UseServer({});
    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg (2/2)", file, 2, 2));
    WriteProfile();
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 2);

    // A part the store cannot hold ends the pass the same way, before its
    // number is stored: it comes again.
    UseServer({});
    m_server->AddArticle("alt.b", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
    m_server->AddArticle("alt.b", YEncArticle(2, "set.jpg (2/2)", file, 2, 2));
    ActiveGroups("alt.b\r\n");
    WriteProfile();
    std::filesystem::remove("HistList");  // else the history passes the set over
    {
        CFileSizeLimit limit(file.size() / 4);
        Go();
    }
    // The store's own file, and the picture it holds up.
    const std::string status = Status(), tail = ".1 (part 1 of 2 of set.jpg): " + std::string(std::strerror(EFBIG));
    EXPECT_EQ(status.rfind("  Unable to write Parts.", 0), 0u) << status;
    EXPECT_EQ(status.substr(status.size() - std::min(status.size(), tail.size())), tail) << status;
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.b"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    // The same picture again is the file already saved, not a second copy.
    EXPECT_FALSE(FileExists(m_dl + "set (2).jpg"));
    EXPECT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
}

// A uuencoded set is decoded beside the parts store before its picture is
// saved: when that write is refused, the set is kept like one whose picture
// does not fit, the pass ends unstored at its last part, and the next pass
// saves the picture from that part alone. A later part, which names no
// file, is refused under the name its first part gave.
TEST_F(MultiPartPassTest, AUuencodedSetWhoseDecodingIsRefusedIsKept)
{
    const std::string file = JobFixture::Data(6000, 8), body = UuencodeBody("owl.gif", file);
    // A small first part, a large second: a limit between them refuses the second.
    const std::size_t cut1 = body.find('\n', body.size() / 6) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string pieces[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    ASSERT_LT(pieces[0].size(), 3000u);
    ASSERT_GT(pieces[1].size(), 3000u);
    ASSERT_LT(pieces[1].size(), 5000u);
    auto part = [&](int k) {
        CScriptedServer::Article a;
        a.number = k;
        a.head = "From: poster@example.invalid\r\nSubject: owl.gif (" + std::to_string(k) + "/3)\r\nLines: 20\r\n";
        a.body = pieces[k - 1];
        return a;
    };
    for (int k : {1, 2, 3}) m_server->AddArticle("alt.a", part(k));
    ActiveGroups("alt.a\r\n");
    auto expectRefused = [this](const std::string& tail, std::int64_t bookmark) {
        const std::string status = Status();
        EXPECT_EQ(status.rfind("  Unable to write Parts.", 0), 0u) << status;
        EXPECT_EQ(status.substr(status.size() - std::min(status.size(), tail.size())), tail) << status;
        EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
        EXPECT_EQ(Bookmark("alt.a"), bookmark);
        EXPECT_EQ(ReadFileBytes("HistList"), "");
        EXPECT_TRUE(DirectoryNames(m_dl).empty());
        for (const std::string& name : DirectoryNames("."))
            EXPECT_EQ(name.find(".uu"), std::string::npos) << name;
    };
    const std::string reason = std::strerror(EFBIG);
    {
        CFileSizeLimit limit(3000);
        Go();
    }
    expectRefused(".2 (part 2 of 3 of owl.gif): " + reason, 1);
    {
        // Every part fits; the picture they make does not.
        CFileSizeLimit limit(5000);
        Go();
    }
    expectRefused(".uu/owl.gif: " + reason, 2);

    UseServer({});
    m_server->AddArticle("alt.a", part(3));
    WriteProfile();
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "owl.gif") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "owl.gif\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 3);
}

TEST_F(MultiPartPassTest, APassDropsSetsOlderThanFourteenDays)
{
    CPartData p;
    p.name = "stale.gif";
    p.bytes = "begin 644 stale.gif\r\n";
    CPartSets sets;
    ASSERT_TRUE(sets.Store("stale", 1, 2, p, std::time(nullptr) - CPartSets::kMaxAge - 60));
    ASSERT_TRUE(sets.Store("fresh", 1, 2, p, std::time(nullptr) - CPartSets::kMaxAge + 3600));
    m_server->AddGroup("alt.a");
    ActiveGroups("alt.a\r\n");
    Go();
    const std::vector<std::string> statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "  Dropped incomplete stale.gif"), statuses.end());
    EXPECT_EQ(sets.Name("stale"), "");
    EXPECT_EQ(sets.Name("fresh"), "stale.gif");
}

// A part whose own CRC fails, or the last part of a set that fails its
// whole check, is not counted among the articles saved.
TEST_F(MultiPartPassTest, APartOrASetThatFailsItsCheckIsNotCountedAsSaved)
{
    const auto corruptData = [](std::string body) {
        std::size_t at = body.find("\r\n", body.find("=ypart")) + 2;
        while (body[at] == '=' || body[at - 1] == '=') ++at;
        body[at] = body[at] == 'A' ? 'B' : 'A';
        return body;
    };
    const auto corruptWholeCrc = [](std::string body) { return Replaced(body, " crc32=", " crc32=0"); };
    struct Case {
        const char* name;
        std::function<std::string(std::string)> spoil;  // what befalls part 2
    } cases[] = {{"a part's CRC", corruptData}, {"the set's CRC", corruptWholeCrc}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        UseServer({});
        const std::string file = JobFixture::Data(3000, 8);
        m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
        CScriptedServer::Article second = YEncArticle(2, "set.jpg (2/2)", file, 2, 2);
        second.body = c.spoil(second.body);
        m_server->AddArticle("alt.a", second);
        ActiveGroups("alt.a\r\n");
        Go();
        EXPECT_EQ(Statuses().end()[-2], "  CRC error in set.jpg");
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "1");
        EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    }
}

}  // namespace

// The saver on its own: what a reply of every kind comes to, whole or in
// pieces, and the one text each result shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "filter/PartMarker.h"
#include "job/Saver.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

using Verdict = CSaveResult::Verdict;

std::string Data(std::size_t size, char seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + (i >> 5));
    return s;
}

// An article's reply as the connection hands it on: the header, the blank
// line and the body, the doubled periods undone; cut into pieces of about
// pieceBytes, the last one complete.
std::vector<CArticleBody> Reply(const std::string& subject, const std::string& body, std::size_t pieceBytes = 0)
{
    const std::string text = "From: poster@example.invalid\r\nSubject: " + subject + "\r\n\r\n" + body;
    std::vector<CArticleBody> pieces(1);
    for (const std::string& line : ReceivedLines(DotStuff(text))) {
        if (pieceBytes && pieces.back().text.size() >= pieceBytes) pieces.emplace_back();
        pieces.back().Add(line.data(), line.size());
    }
    pieces.back().complete = true;
    return pieces;
}

CArticle ArticleFor(const std::string& subject, std::int64_t number = 7)
{
    CArticle a;
    a.number = number;
    a.subject = subject + "\r\n";
    a.from = "poster@example.invalid\r\n";
    a.bPart = FindPartMarker(a.subject, a.part);
    if (a.bPart) a.setKey = SetKeyOf(a.part, a.from);
    return a;
}

std::string YEnc(const std::string& file, const std::string& name, int part = 0, int total = 0,
                 std::size_t begin = 0, std::size_t end = 0)
{
    return CYEncArticle{file, name, {}, part, total, begin, end}.Build();
}

class SaverTest : public ::testing::Test {
protected:
    SaverTest()
    {
        m_dl = m_dir.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        m_saver.SetFolders(m_dl, "");  // the parts wait in the current directory, as the pass has them
    }
    // Hands the reply on whole, or in its pieces, and takes the result.
    CSaveResult Save(const std::string& subject, const std::string& body, std::size_t pieceBytes = 0)
    {
        std::vector<CArticleBody> pieces = Reply(subject, body, pieceBytes);
        m_saver.Begin(ArticleFor(subject), std::move(pieces[0]));
        for (std::size_t i = 1; i < pieces.size(); ++i)
            if (!m_saver.Continue(std::move(pieces[i]))) break;
        EXPECT_TRUE(m_saver.Pending());
        CSaveResult r = m_saver.Result();
        EXPECT_FALSE(m_saver.Pending());
        return r;
    }

    CWorkDir m_dir;
    std::string m_dl;
    CSaver m_saver;
};

// Every kind of reply: what it comes to, what the history records, whether
// the article counts as saved, and the status it shows.
TEST_F(SaverTest, WhatEachReplyComesTo)
{
    const std::string file = Data(3000, 3);
    const std::string longName = std::string(300, 'n') + ".jpg";
    std::string noTrailer = YEnc(file, "cut.jpg");
    noTrailer.erase(noTrailer.find("=yend"));
    const std::string crcError = Replaced(YEnc(file, "bad.jpg"), " crc32=", " crc32=0");
    std::string uuCut = UuencodeBody("half.gif", file);
    uuCut.erase(uuCut.find('\n', uuCut.size() / 2) + 1);
    struct Case {
        const char* name;
        std::string subject, body;
        Verdict verdict;
        const char* recorded;
        bool lost;
        std::string status;
        std::string saved;  // a file the download directory holds afterwards ("" none)
    };
    const Case cases[] = {
        {"uuencode", "Cat.JPG (1/1)", UuencodeBody("Cat.JPG", file), Verdict::Saved, "cat.jpg", false, "", "Cat.JPG"},
        {"yEnc", "\"y.jpg\" yEnc (1/1)", YEnc(file, "y.jpg"), Verdict::Saved, "y.jpg", false, "", "y.jpg"},
        {"a CRC that does not match", "bad.jpg", crcError, Verdict::CrcError, "", true, "CRC error in bad.jpg", ""},
        {"yEnc without its trailer", "cut.jpg", noTrailer, Verdict::Incomplete, "", true, "Incomplete cut.jpg", ""},
        {"a yEnc part under a subject that names no set", "set.jpg", YEnc(file, "set.jpg", 1, 2, 0, 1500),
         Verdict::Incomplete, "", true, "Incomplete set.jpg", ""},
        {"uuencode cut short", "half.gif", uuCut, Verdict::NotDecoded, "", true, "", ""},
        {"no picture at all", "words", "Hello.\r\n.a period first\r\n", Verdict::NoPicture, "", false, "", ""},
        {"a name no file can have", "long", YEnc(file, longName), Verdict::NotSaved, "", true,
         "Unable to save " + m_dl + longName, ""},
        {"a collection's counter over a whole picture", "Trip [03/12] - \"w.jpg\" yEnc", YEnc(file, "w.jpg"),
         Verdict::Saved, "w.jpg", false, "", "w.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        const CSaveResult r = Save(c.subject, c.body);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.number, 7);
        EXPECT_EQ(r.recorded, c.recorded);
        EXPECT_EQ(r.lost, c.lost);
        EXPECT_FALSE(r.identical);
        EXPECT_EQ(CSaver::StatusText(r), c.status);
        if (c.saved.empty()) {
            EXPECT_TRUE(DirectoryNames(m_dl).empty());
        } else {
            EXPECT_EQ(DirectoryNames(m_dl), std::vector<std::string>{c.saved});
            EXPECT_EQ(r.path, m_dl + c.saved);
            EXPECT_TRUE(ReadFileBytes(m_dl + c.saved) == file);
        }
    }
}

// A picture whose bytes are there already under its name is that picture:
// recorded, nothing written. The same name over other bytes is numbered.
TEST_F(SaverTest, APictureThatIsThereAlready)
{
    const std::string file = Data(2000, 4);
    WriteFileBytes(m_dl + "same.jpg", file);
    CSaveResult r = Save("same.jpg", UuencodeBody("same.jpg", file));
    EXPECT_EQ(r.verdict, Verdict::Saved);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.recorded, "same.jpg");
    r = Save("same.jpg", YEnc(Data(2000, 5), "same.jpg"));
    EXPECT_EQ(r.verdict, Verdict::Saved);
    EXPECT_FALSE(r.identical);
    EXPECT_EQ(r.path, m_dl + "same (2).jpg");
    EXPECT_EQ(r.recorded, "same (2).jpg");
}

// A reply too big to hold comes in pieces: the same picture as when whole,
// and one cut short leaves nothing behind.
TEST_F(SaverTest, PiecesMakeThePictureTheWholeReplyMakes)
{
    const std::string file = Data(400000, 6);
    for (const bool yEnc : {false, true}) {
        SCOPED_TRACE(yEnc ? "yEnc" : "uuencode");
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        const std::string name = yEnc ? "big.jpg" : "big.gif";
        const std::string body = yEnc ? YEnc(file, name) : UuencodeBody(name, file);
        const CSaveResult r = Save(name, body, 64 * 1024);
        EXPECT_EQ(r.verdict, Verdict::Saved);
        EXPECT_TRUE(ReadFileBytes(m_dl + name) == file);

        std::vector<CArticleBody> pieces = Reply("cut " + name, Replaced(body, name, "cut" + name), 64 * 1024);
        ASSERT_GT(pieces.size(), 2u);
        m_saver.Begin(ArticleFor("cut " + name), std::move(pieces[0]));
        EXPECT_TRUE(m_saver.Continue(std::move(pieces[1])));
        m_saver.Abandon();
        EXPECT_FALSE(m_saver.Pending());
        EXPECT_EQ(DirectoryNames(m_dl).size(), 1u) << "nothing of the picture cut short";
    }
}

// Parts wait in the parts store; the last one saves the set's picture; a
// part or a set that fails its check is not counted.
TEST_F(SaverTest, PartsOfASet)
{
    const std::string file = Data(3000, 7);
    CSaveResult r = Save("set.jpg (1/2)", YEnc(file, "set.jpg", 1, 2, 0, 1500));
    EXPECT_EQ(r.verdict, Verdict::PartStored);
    EXPECT_FALSE(r.lost);
    EXPECT_TRUE(r.hasRange);
    EXPECT_EQ(r.rangeBegin, 1);
    EXPECT_EQ(r.rangeEnd, 1500);
    EXPECT_EQ(CSaver::StatusText(r), "");
    EXPECT_EQ(m_saver.KnownName(ArticleFor("set.jpg (1/2)").setKey), "set.jpg");
    EXPECT_TRUE(DirectoryNames(m_dl).empty());

    const std::string spoilt = Replaced(YEnc(file, "set.jpg", 2, 2, 1500, 3000), " pcrc32=", " pcrc32=0");
    r = Save("set.jpg (2/2)", spoilt);
    EXPECT_EQ(r.verdict, Verdict::CrcError);
    EXPECT_TRUE(r.lost);
    EXPECT_EQ(CSaver::StatusText(r), "CRC error in set.jpg");

    r = Save("set.jpg (2/2)", YEnc(file, "set.jpg", 2, 2, 1500, 3000));
    EXPECT_EQ(r.verdict, Verdict::SetAssembled);
    EXPECT_EQ(r.path, m_dl + "set.jpg");
    EXPECT_EQ(r.recorded, "set.jpg");
    EXPECT_FALSE(r.lost);
    EXPECT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
}

// A disk that fills: the pass is told where and why.
TEST_F(SaverTest, AWriteTheDiskRefuses)
{
    CSmallFileSystem fs(16 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    m_saver.SetFolders(fs.Path() + "/", "");
    for (const bool yEnc : {false, true}) {
        SCOPED_TRACE(yEnc ? "yEnc" : "uuencode");
        const std::string file = Data(40000, 8);
        const CSaveResult r = Save("full.jpg", yEnc ? YEnc(file, "full.jpg") : UuencodeBody("full.jpg", file));
        EXPECT_EQ(r.verdict, Verdict::WriteFailed);
        EXPECT_EQ(CSaver::StatusText(r), "Unable to write " + fs.Path() + "/full.jpg: " + std::strerror(ENOSPC));
        EXPECT_TRUE(DirectoryNames(fs.Path()).empty());
    }
}

// The one place a result becomes a status text: the texts as the program
// has always shown them, and none for the rest.
TEST(SaverStatusTest, EachVerdictsText)
{
    struct Case {
        Verdict verdict;
        const char* text;
    };
    const Case cases[] = {
        {Verdict::CrcError, "CRC error in Pic.jpg"},
        {Verdict::Incomplete, "Incomplete Pic.jpg"},
        {Verdict::NotSaved, "Unable to save /dl/Pic.jpg"},
        {Verdict::WriteFailed, "Unable to write /dl/Pic.jpg: No space left on device"},
        {Verdict::NoPicture, ""},
        {Verdict::Saved, ""},
        {Verdict::NotDecoded, ""},
        {Verdict::PartStored, ""},
        {Verdict::SetAssembled, ""},
    };
    for (const Case& c : cases) {
        CSaveResult r;
        r.verdict = c.verdict;
        r.name = "Pic.jpg";
        r.path = "/dl/Pic.jpg";
        r.reason = "No space left on device";
        EXPECT_EQ(CSaver::StatusText(r), c.text) << int(c.verdict);
    }
}

}  // namespace

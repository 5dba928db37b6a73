// yEnc pictures through a real INN2: what a poster's article looks like
// after the server has stored and dot-stuffed it, and what a pass makes of
// good, damaged and cut-off ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/InnFixture.h"
#include "support/InnServer.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

// Random bytes with many of those that encode to the characters yEnc must
// escape (NUL, LF, CR, '=') or that need care at a line's edges ('.', TAB,
// blank), so that escapes fall at line starts and ends too.
std::string Picture(std::size_t size, unsigned seed)
{
    static const unsigned char kOdd[] = {214, 224, 227, 19, 4, 223, 246};
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = char(rng() % 3 ? rng() : kOdd[rng() % sizeof kOdd]);
    return s;
}

long CountLines(const std::string& body)
{
    long n = 0;
    for (char c : body) n += c == '\n';
    return n;
}

// One character of a data line changed, to another that needs no escape.
std::string Damaged(std::string article)
{
    std::size_t at = article.find("\r\n", article.find("\r\n") + 2) + 10;
    while (std::string("=\r\n.").find(article[at]) != std::string::npos) ++at;
    char c = char(article[at] + 1);
    if (std::string("=\r\n.", 5).find(c) != std::string::npos) c = char(c + 2);
    article[at] = c;
    return article;
}

class Inn2YEncTest : public InnFixture {
protected:
    void SetUp() override
    {
        InnFixture::SetUp();
        if (HasFatalFailure()) return;
        WriteProfileString("Quillmoor", "MinLines", "5");
        WriteProfileString("Quillmoor", "MaxLines", "5000");
        WriteProfileString("Quillmoor", "SubjectIncl", "jpg:gif");
        WriteProfileString("Quillmoor", "SubjectIncl2", "1/1");
        m_inn.Group(kGroup);
        WriteFileBytes("Groups.127.0.0.1", std::string(kGroup) + "\r\n");
    }

    void PostYEnc(const std::string& article, const std::string& name)
    {
        ASSERT_NE(m_inn.Post(kGroup, "\"" + name + "\" yEnc (1/1)", article, CountLines(article)), "");
    }

    static CYEncArticle Article(const std::string& name, const std::string& data, int line = 128)
    {
        CYEncArticle a;
        a.name = name;
        a.file = data;
        a.options.line = line;
        return a;
    }

    BatchRun Pass() { return RunBatch(QUILLMOOR_BATCH); }

    static constexpr const char* kGroup = "alt.test.pics.yenc";
};

TEST_F(Inn2YEncTest, SavesGoodPicturesAndNothingOfBadOnes)
{
    const std::string p128 = Picture(9000, 1), p256 = Picture(20000, 2), dots = Picture(3000, 3),
                      uu = Picture(4000, 4), bad = Picture(6000, 5), cut = Picture(5000, 6),
                      sized = Picture(5000, 7);
    PostYEnc(Article("line128.jpg", p128).Build(), "line128.jpg");
    PostYEnc(Article("line256.jpg", p256, 256).Build(), "line256.jpg");
    // Periods left unescaped at line starts: the server doubles them.
    CYEncArticle plain = Article("dots.jpg", std::string(2000, char('.' - 42)) + dots);
    plain.options.escapeLeadingDot = false;
    const std::string plainText = plain.Build();
    ASSERT_NE(plainText.find("\r\n.."), std::string::npos);
    PostYEnc(plainText, "dots.jpg");
    ASSERT_NE(m_inn.PostFile(kGroup, "uu.gif", uu), "");
    PostYEnc(Damaged(Article("bad.jpg", bad).Build()), "bad.jpg");
    const std::string whole = Article("cut.jpg", cut).Build();
    PostYEnc(whole.substr(0, whole.find("=yend")), "cut.jpg");
    PostYEnc(Replaced(Article("sized.jpg", sized).Build(), "size=5000", "size=5001"), "sized.jpg");

    BatchRun first = Pass();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "line128.jpg"), p128);
    EXPECT_EQ(ReadFileBytes(m_dl + "line256.jpg"), p256);
    EXPECT_EQ(ReadFileBytes(m_dl + "dots.jpg"), std::string(2000, char('.' - 42)) + dots);
    EXPECT_EQ(ReadFileBytes(m_dl + "uu.gif"), uu);
    for (const char* absent : {"bad.jpg", "cut.jpg", "sized.jpg"}) EXPECT_FALSE(FileExists(m_dl + absent)) << absent;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dl), {}), 4);
    for (const char* status : {"  CRC error in bad.jpg\n", "  Incomplete cut.jpg\n", "  Incomplete sized.jpg\n"})
        EXPECT_NE(first.output.find(status), std::string::npos) << status << first.output;
    EXPECT_EQ(LastLine(first.output), "  Operation complete");
    EXPECT_EQ(ReadFileBytes("HistList"), "line128.jpg\r\nline256.jpg\r\ndots.jpg\r\nuu.gif\r\n");

    // A good repost of the damaged picture is fetched and saved next time:
    // the history never heard of it.
    PostYEnc(Article("bad.jpg", bad).Build(), "bad.jpg");
    BatchRun second = Pass();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "bad.jpg"), bad);
    EXPECT_EQ(ReadFileBytes("HistList"), "line128.jpg\r\nline256.jpg\r\ndots.jpg\r\nuu.gif\r\nbad.jpg\r\n");
}

// The parts-store files left in the current directory.
std::vector<std::string> StoredParts()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("Parts.", 0) == 0) names.push_back(e.path().filename());
    return names;
}

// A 5-part yEnc set and a 3-part uuencoded one posted out of order, one part
// of the first only in a later pass; a damaged part (nothing stored, a good
// repost completes the set); a set whose size= does not match its parts.
TEST_F(Inn2YEncTest, AssemblesMultiPartSetsAcrossPasses)
{
    const std::string holiday = Picture(5 * 3000 - 700, 11), tower = Picture(6000, 12),
                      boat = Picture(4000, 13), wrong = Picture(4000, 14);
    auto yencPart = [&](const std::string& name, const std::string& file, int k, int n) {
        CYEncArticle a = Article(name, file);
        const std::size_t step = (file.size() + n - 1) / n;
        a.part = k;
        a.total = n;
        a.begin = (k - 1) * step;
        a.end = std::min(file.size(), k * step);
        return a.Build();
    };
    auto postYEnc = [&](const std::string& name, const std::string& article, int k, int n) {
        const std::string subject = "Holiday set - \"" + name + "\" yEnc (" + std::to_string(k) + "/" +
                                    std::to_string(n) + ")";
        ASSERT_NE(m_inn.Post(kGroup, subject, article, CountLines(article)), "");
    };
    // The uuencoded picture's lines in three runs: begin line in the first,
    // the end line in the last.
    const std::string uu = UuencodeBody("tower.gif", tower);
    std::vector<std::string> uuParts(3);
    {
        std::size_t lines = CountLines(uu), at = 0;
        for (std::size_t i = 0, line = 0; i < 3; ++i) {
            std::size_t until = (i + 1) * lines / 3;
            std::size_t start = at;
            for (; line < until; ++line) at = uu.find('\n', at) + 1;
            uuParts[i] = uu.substr(start, at - start);
        }
    }
    auto postUU = [&](int k) {
        ASSERT_NE(m_inn.Post(kGroup, "tower.gif [0" + std::to_string(k) + "/03]", uuParts[k - 1],
                             CountLines(uuParts[k - 1])), "");
    };

    for (int k : {3, 1, 5}) postYEnc("holiday.jpg", yencPart("holiday.jpg", holiday, k, 5), k, 5);
    postUU(2);
    postUU(3);
    postUU(1);
    postYEnc("boat.jpg", yencPart("boat.jpg", boat, 1, 2), 1, 2);
    postYEnc("boat.jpg", Damaged(yencPart("boat.jpg", boat, 2, 2)), 2, 2);
    for (int k : {1, 2})
        postYEnc("wrong.jpg", Replaced(yencPart("wrong.jpg", wrong, k, 2), "size=4000", "size=4100"), k, 2);

    BatchRun first = Pass();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "tower.gif"), tower);
    for (const char* absent : {"holiday.jpg", "boat.jpg", "wrong.jpg"}) EXPECT_FALSE(FileExists(m_dl + absent)) << absent;
    EXPECT_NE(first.output.find("  CRC error in boat.jpg\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("  Incomplete wrong.jpg\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("Saving To: " + m_dl + "holiday.jpg (part 3 of 5)"), std::string::npos)
        << first.output;
    EXPECT_EQ(ReadFileBytes("HistList"), "tower.gif\r\n");
    // What waits: the record and three parts of the holiday set, the record
    // and good part of the boat set.
    EXPECT_EQ(StoredParts().size(), 4u + 2u);

    postYEnc("holiday.jpg", yencPart("holiday.jpg", holiday, 4, 5), 4, 5);
    postYEnc("boat.jpg", yencPart("boat.jpg", boat, 2, 2), 2, 2);
    postYEnc("holiday.jpg", yencPart("holiday.jpg", holiday, 2, 5), 2, 5);
    BatchRun second = Pass();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "holiday.jpg"), holiday);
    EXPECT_EQ(ReadFileBytes(m_dl + "boat.jpg"), boat);
    EXPECT_FALSE(FileExists(m_dl + "wrong.jpg"));
    EXPECT_EQ(ReadFileBytes("HistList"), "tower.gif\r\nboat.jpg\r\nholiday.jpg\r\n");
    // Only the last article of the first pass, looked at again (the second
    // part of the set that failed), waits: its record and its part.
    EXPECT_EQ(StoredParts().size(), 2u);

    // The last part looked at again names a saved picture in quotes: the
    // history skips it, and no new set starts.
    BatchRun third = Pass();
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_NE(third.output.find("History Files Skipped: 1\n"), std::string::npos) << third.output;
    EXPECT_EQ(StoredParts().size(), 2u);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextFile.h"
#include "support/Helpers.h"
#include "support/TempDir.h"

namespace {

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(TextFileTest, ReadsCrLfAndLfAndAnUnterminatedLastLine)
{
    const LinesCase cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lf", "a\nb\n", {"a", "b"}},
        {"mixed, last unterminated", "a\r\nb\nc", {"a", "b", "c"}},
        {"empty lines kept", "\r\n\nx\r\n", {"", "", "x"}},
        {"blanks kept", " a \r\n", {" a "}},
        {"lone CR is part of the line", "a\rb\n", {"a\rb"}},
        {"CR CR LF leaves one CR", "a\r\r\n", {"a\r"}},
        {"empty file", "", {}},
        {"NUL inside a line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    CTempDir dir;
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("f"), c.bytes);
        CStringList lines;
        ASSERT_TRUE(ReadTextLines(dir.File("f"), lines));
        std::vector<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines);
    }
    CStringList none;
    EXPECT_FALSE(ReadTextLines(dir.File("missing"), none));
}

TEST(TextFileTest, RewindReadsAgainFromTheStart)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "one\ntwo\n");
    CTextFileReader r;
    ASSERT_TRUE(r.Open(dir.File("f")));
    CString line;
    while (r.ReadLine(line)) {
    }
    r.Rewind();
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_EQ(line, "one");
}

TEST(TextFileTest, WritersProduceExactBytes)
{
    CTempDir dir;
    CStringList lines;
    lines.AddTail("a");
    lines.AddTail("");
    lines.AddTail("b ");
    EXPECT_EQ(JoinCrLf(lines), "a\r\n\r\nb \r\n");

    const std::string raw("x\r\r\n\0\xff", 6);
    ASSERT_TRUE(AtomicWriteFile(dir.File("f"), raw));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), raw);
    ASSERT_TRUE(AppendToFile(dir.File("f"), "tail"));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), raw + "tail");
    ASSERT_TRUE(AppendToFile(dir.File("new"), "n"));
    EXPECT_EQ(ReadFileBytes(dir.File("new")), "n");
}

TEST(TextFileTest, FailedReplaceLeavesTheOldFileAndNoLitter)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "old");
    bool written;
    {
        CFileSizeLimit full(16);  // fails the write as a full disk would, root or not
        written = AtomicWriteFile(dir.File("f"), std::string(1000, 'n'));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFileBytes(dir.File("f")), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);  // no temporary left
    EXPECT_FALSE(AtomicWriteFile(dir.File("missing/f"), "x"));
}

TEST(TextFileTest, ReplaceKeepsTheModeOfAnExistingFile)
{
    CTempDir dir;
    WriteFileBytes(dir.File("f"), "old");
    ::chmod(dir.File("f").c_str(), 0640);
    ASSERT_TRUE(AtomicWriteFile(dir.File("f"), "new"));
    struct stat st;
    ASSERT_EQ(::stat(dir.File("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().filename(), "f");
}

}  // namespace

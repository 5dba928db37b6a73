#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "decode/ArticleDecoder.h"
#include "decode/OutputFile.h"
#include "decode/UUDecoder.h"
#include "platform/TextFile.h"
#include "support/NoProcLinks.h"
#include "support/TempDir.h"

namespace {

class UUDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dl = m_dir.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
    }

    CWorkDir m_dir;
    std::string m_dl;
};

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST_F(UUDecoderTest, MatchesGnuUudecodeByteForByte)
{
    const std::size_t sizes[] = {0, 1, 2, 44, 45, 46, 59, 90, 45 * 100 + 14, 300001};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string original = RandomBytes(size, unsigned(size));
        WriteFileBytes(m_dir.File("in.bin"), original);
        ASSERT_EQ(Shell("cd '" + m_dir.Path() + "' && uuencode in.bin pic.bin > enc && "
                      "uudecode -o ref.bin enc"), 0);
        CStringList lines;
        ASSERT_TRUE(ReadTextLines(m_dir.File("enc"), lines));
        {
            CUUDecoder d(m_dl);
            int last = 0;
            for (const CString& l : lines) last = d.ProcessLine((l + "\r\n").c_str());
            EXPECT_EQ(last, CUUDecoder::Done);
            EXPECT_TRUE(d.Commit());
            EXPECT_EQ(d.GetPath(), m_dl + "pic.bin");
            EXPECT_EQ(d.GetFileName(), "pic.bin");
        }
        EXPECT_EQ(ReadFileBytes(m_dl + "pic.bin"), ReadFileBytes(m_dir.File("ref.bin")));
        EXPECT_EQ(ReadFileBytes(m_dl + "pic.bin"), original);
        std::filesystem::remove(m_dl + "pic.bin");
    }
}

TEST_F(UUDecoderTest, BeginLines)
{
    struct Case {
        const char* line;
        int result, state;
        const char* created;  // name in the download directory, or nullptr
    };
    const Case cases[] = {
        {"begin 644 pic.jpg\r\n", 0, 1, "pic.jpg"},
        {"Begin 644 pic.jpg\r\n", 0, 0, nullptr},
        {"begin644 pic.jpg\r\n", 0, 0, nullptr},
        {"  begin 644 pic.jpg\r\n", 0, 0, nullptr},
        {"begin 644\r\n", 0, 0, nullptr},
        {"begin abc x\r\n", 0, 0, nullptr},
        {"begin 9 x\r\n", 0, 0, nullptr},
        {"begin 644 a b\r\n", 0, 1, "a"},
        {"begin 644 ../../x.jpg\r\n", 0, 1, "x.jpg"},
        {"begin 644 C:\\pics\\y.jpg\r\n", 0, 1, "y.jpg"},
        {"begin 644 d:z.jpg\r\n", 0, 1, "z.jpg"},
        {"begin 600 /etc/w.jpg\r\n", 0, 1, "w.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CUUDecoder d(m_dl);
        EXPECT_EQ(d.ProcessLine(c.line), c.result);
        EXPECT_EQ(d.State(), c.state);
        if (c.created) {
            EXPECT_EQ(d.GetPath(), m_dl + c.created);
            EXPECT_EQ(d.GetFileName(), c.created);
        } else {
            EXPECT_EQ(d.GetPath(), "");
        }
    }
    // Nothing was created anywhere but in the download directory, and
    // nothing stays of files that were begun and never finished.
    EXPECT_FALSE(FileExists(m_dir.Path() + "/x.jpg"));
    EXPECT_TRUE(DirectoryNames(m_dl).empty());
}

TEST_F(UUDecoderTest, DirectoryIsAPlainPrefix)
{
    std::filesystem::create_directories(m_dir.File("pics"));
    CUUDecoder d("pics");
    EXPECT_EQ(d.ProcessLine("begin 644 a.gif\r\n"), 0);
    EXPECT_EQ(d.ProcessLine("`\r\n"), 0);
    EXPECT_TRUE(d.Commit());
    EXPECT_EQ(d.GetPath(), "picsa.gif");
    EXPECT_EQ(d.FinalPath(), "picsa.gif");
    EXPECT_TRUE(FileExists(m_dir.File("picsa.gif")));
}

TEST_F(UUDecoderTest, FilesThatCannotBeCreatedStillShowTheirPath)
{
    const std::string longName(300, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {m_dl + "missing/", "begin 644 a.jpg\r\n"},
        {m_dl, "begin 644 " + longName + "\r\n"},
        {m_dl + std::string(1100, 'd') + "/", "begin 644 a.jpg\r\n"},
    };
    for (const auto& [dir, line] : cases) {
        SCOPED_TRACE(line.substr(0, 20));
        CUUDecoder d(dir);
        EXPECT_EQ(d.ProcessLine(line.c_str()), 1);
        EXPECT_EQ(d.State(), 3);
        EXPECT_EQ(d.GetPath().substr(0, dir.size()), dir);
        EXPECT_EQ(d.ProcessLine("anything\r\n"), 2);
    }
}

TEST_F(UUDecoderTest, DataLinesAndTheirEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // after the begin line
        std::vector<int> results;
        long long bytes;  // in the saved file; -1: no file is saved
        int state;
    };
    const std::string m60 = "M" + std::string(60, '!') + "\r\n";
    const Case cases[] = {
        {"45-byte line, end", {m60, "`\r\n", "end\r\n"}, {0, 0, 2}, 45, 3},
        {"3-byte line", {"#!!!!\r\n", " \r\n"}, {0, 0}, 3, 2},
        {"not end", {"#!!!!\r\n", "`\r\n", "End\r\n"}, {0, 0, 1}, 3, 3},
        {"CR LF fill the last group", {"#!!\r\n"}, {0}, -1, 1},
        {"one character short of that", {m60, "#!\r\n", m60}, {0, 1, 2}, -1, 3},
        {"empty line is garbled", {m60, ""}, {0, 1}, -1, 3},
        {"second begin ignored", {"`\r\n", "end\r\n", "begin 644 other\r\n"}, {0, 2, 2}, 0, 3},
        {"no zero-length line", {m60, m60}, {0, 0}, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int state;
        {
            CUUDecoder d(m_dl);
            ASSERT_EQ(d.ProcessLine("begin 644 out.bin\r\n"), 0);
            for (std::size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(d.ProcessLine(c.lines[i].c_str()), c.results[i]) << "line " << i;
            state = d.State();
            EXPECT_EQ(d.Commit(), c.bytes >= 0);
        }  // a file not committed goes with its decoder
        EXPECT_EQ(state, c.state);
        if (c.bytes >= 0) {
            EXPECT_EQ((long long)ReadFileBytes(m_dl + "out.bin").size(), c.bytes);
            std::filesystem::remove(m_dl + "out.bin");
        }
        EXPECT_TRUE(DirectoryNames(m_dl).empty());
    }
}

// A name that is taken (a file, a directory, a symlink, dangling or not)
// is never replaced nor followed: the picture gets the next free number.
// What a set's joiner takes for data among the text around it: the lines
// GNU uuencode writes, and what DataLine decodes of a line whose trailing
// blanks were lost, but no text.
TEST(UUDataLineTest, DataLinesAndTextAroundThem)
{
    const std::string full = "M" + std::string(60, '!');  // 45 bytes in 15 groups
    const struct Case {
        std::string line;
        bool data;
    } cases[] = {
        {full + "\r\n", true},
        {full + "\n", true},
        {full, true},
        {full + "X\r\n", true},               // a check character after the groups
        {full.substr(0, 59) + "\r\n", true},  // the line end stands in for two
        {full.substr(0, 60) + "\n", true},
        {full.substr(0, 58) + "\r\n", false},
        {full + "XY\r\n", false},
        {"#!!!!\r\n", true},                  // 3 bytes, one group
        {"`\r\n", true},                      // the end of the data
        {" \r\n", true},
        {"``\r\n", false},
        {"\r\n", false},
        {"", false},
        {"-- \r\n", false},
        {"BEGIN -- Cut Here -- cut here\r\n", false},
        {"END -- Cut Here -- cut here\r\n", false},
        {"poster@example.invalid\r\n", false},
        {std::string(72, '-') + "\r\n", false},  // a rule under a signature
        {std::string(72, '=') + "\r\n", false},
        {"end\r\n", false},
        {"begin 644 pic.jpg\r\n", false},
        {"M" + std::string(59, '!') + "a\r\n", false},  // not of the alphabet
        {"M" + std::string(59, '!') + "\x80\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CUUDecoder::IsDataLine(c.line.c_str(), c.line.size()), c.data);
    }
}

TEST_F(UUDecoderTest, ATakenNameGetsANumber)
{
    WriteFileBytes(m_dl + "same.bin", "old");
    WriteFileBytes(m_dir.File("target"), "target");
    std::filesystem::create_symlink(m_dir.File("target"), m_dl + "same (2).bin");
    std::filesystem::create_symlink(m_dir.File("nowhere"), m_dl + "same (3).bin");
    std::filesystem::create_directory(m_dl + "same (4).bin");
    CUUDecoder d(m_dl);
    d.ProcessLine("begin 644 same.bin\r\n");
    d.ProcessLine("#86)C\r\n");
    d.ProcessLine("`\r\n");
    ASSERT_TRUE(d.Commit());
    EXPECT_EQ(d.FinalName(), "same (5).bin");
    EXPECT_EQ(ReadFileBytes(m_dl + "same (5).bin"), "abc");
    EXPECT_EQ(ReadFileBytes(m_dl + "same.bin"), "old");
    EXPECT_EQ(ReadFileBytes(m_dir.File("target")), "target");
    EXPECT_FALSE(FileExists(m_dir.File("nowhere")));
}

// The file being written is unnamed where the file system allows, and
// else a locked ".<name>.<random>.part" beside the final one; either way
// the same names come out, a taken name is never replaced, and a file not
// committed leaves nothing.
TEST_F(UUDecoderTest, UnnamedOrNamedWhileWrittenTheSameFilesComeOut)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        COutputFile::AllowUnnamedFiles(unnamed);
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        WriteFileBytes(m_dl + "same.bin", "old");
        std::filesystem::create_symlink(m_dir.File("nowhere"), m_dl + "same (2).bin");
        CUUDecoder d(m_dl);
        d.ProcessLine("begin 644 same.bin\r\n");
        d.ProcessLine("#86)C\r\n");
        std::vector<std::string> during = DirectoryNames(m_dl);
        EXPECT_EQ(during.size(), unnamed ? 2u : 3u);
        const bool temp = std::any_of(during.begin(), during.end(), [](const std::string& n) {
            return COutputFile::IsTempName(n);
        });
        EXPECT_EQ(temp, !unnamed);
        d.ProcessLine("`\r\n");
        ASSERT_TRUE(d.Commit());
        EXPECT_EQ(d.FinalName(), "same (3).bin");
        EXPECT_EQ(ReadFileBytes(m_dl + "same (3).bin"), "abc");
        EXPECT_EQ(ReadFileBytes(m_dl + "same.bin"), "old");
        EXPECT_FALSE(FileExists(m_dir.File("nowhere")));
        {
            CUUDecoder abandoned(m_dl);
            abandoned.ProcessLine("begin 644 gone.bin\r\n");
            abandoned.ProcessLine("#86)C\r\n");
        }
        EXPECT_EQ(DirectoryNames(m_dl).size(), 3u);
        // A prefix, not a directory: the file lands beside the prefix's folder.
        std::filesystem::create_directories(m_dir.File("pics"));
        CUUDecoder prefixed(m_dir.File("pics") + (unnamed ? "u" : "n"));
        prefixed.ProcessLine("begin 644 a.gif\r\n");
        prefixed.ProcessLine("`\r\n");
        ASSERT_TRUE(prefixed.Commit());
        EXPECT_TRUE(FileExists(m_dir.File(unnamed ? "picsua.gif" : "picsna.gif")));
    }
    COutputFile::AllowUnnamedFiles(true);
}

// An unnamed file that cannot be linked under its name (no /proc of this
// process's) is saved all the same, through a named temporary, and later
// files start there.
TEST_F(UUDecoderTest, AnUnnamedFileThatCannotBeLinkedIsSavedNamed)
{
    CNoProcLinks noLinks;
    COutputFile::AllowUnnamedFiles(true);
    unsigned seed = 7;
    for (const char* name : {"moved.bin", "moved (2).bin"}) {
        SCOPED_TRACE(name);
        // Other bytes each time: the same ones would be the file already saved.
        const std::string data = RandomBytes(100000, seed++);
        WriteFileBytes(m_dir.File("in.bin"), data);
        ASSERT_EQ(Shell("cd '" + m_dir.Path() + "' && uuencode in.bin moved.bin > enc"), 0);
        CUUDecoder d(m_dl);
        CTextFileReader r;
        ASSERT_TRUE(r.Open(m_dir.File("enc")));
        CString line;
        while (r.ReadLine(line)) d.ProcessLine(line.c_str());
        // Unnamed until the link failed; the next file is named from its start.
        const std::vector<std::string> during = DirectoryNames(m_dl);
        const bool temp = std::any_of(during.begin(), during.end(),
                                      [](const std::string& n) { return COutputFile::IsTempName(n); });
        EXPECT_EQ(temp, std::string(name) != "moved.bin");
        ASSERT_TRUE(d.Commit());
        EXPECT_EQ(d.FinalName(), name);
        EXPECT_TRUE(ReadFileBytes(m_dl + name) == data);
    }
    EXPECT_EQ(DirectoryNames(m_dl), (std::vector<std::string>{"moved (2).bin", "moved.bin"}));
    COutputFile::AllowUnnamedFiles(true);
}

TEST_F(UUDecoderTest, ControlCharactersInANameBecomeUnderscores)
{
    CUUDecoder d(m_dl);
    d.ProcessLine("begin 644 a\x1b[2Jb\x07\x7f.jpg\r\n");
    EXPECT_EQ(d.GetFileName(), "a_[2Jb__.jpg");
    d.ProcessLine("`\r\n");
    ASSERT_TRUE(d.Commit());
    EXPECT_TRUE(FileExists(m_dl + "a_[2Jb__.jpg"));
}

// A full disk: the write fails, nothing is left, and the failure is told
// apart from a name the file system refuses.
TEST_F(UUDecoderTest, AFullDiskLeavesNothingAndSaysWhy)
{
    CSmallFileSystem fs(64 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    const std::string dir = fs.Path() + "/";
    CUUDecoder d(dir);
    ASSERT_EQ(d.ProcessLine("begin 644 big.bin\r\n"), 0);
    const std::string m60 = "M" + std::string(60, '!') + "\r\n";
    int result = 0;
    for (int i = 0; i < 10000 && result == 0; ++i) result = d.ProcessLine(m60.c_str());
    EXPECT_EQ(result, CUUDecoder::Failure);
    EXPECT_TRUE(d.WriteFailed());
    EXPECT_EQ(d.FailureText(), std::strerror(ENOSPC));
    EXPECT_FALSE(d.Commit());
    EXPECT_TRUE(DirectoryNames(dir).empty());

    CUUDecoder tooLong(m_dl);
    EXPECT_EQ(tooLong.ProcessLine(("begin 644 " + std::string(256, 'n') + "\r\n").c_str()), 1);
    EXPECT_FALSE(tooLong.WriteFailed());
}

}  // namespace

namespace {

// A line handed on where it lies ends at its length, not at a NUL: the name
// a begin line gives is the line's own, whatever bytes follow it.
TEST(DecidingMarkerTest, ALineInPlaceEndsAtItsLength)
{
    const std::string buffer = "begin 644 a.jpg\r\nMore bytes after the line";
    const std::size_t len = buffer.find('\n') + 1;
    CString name;
    ASSERT_TRUE(CArticleDecoder::DecidingMarker(buffer.data(), len, name));
    EXPECT_EQ(name, "a.jpg");
    const std::string unended = "begin 644 b.jpg";  // no line end, nor anything after it in the line
    ASSERT_TRUE(CArticleDecoder::DecidingMarker(unended.data(), 11, name));
    EXPECT_EQ(name, "b");
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "decode/OutputFile.h"
#include "platform/TextFile.h"
#include "support/Helpers.h"
#include "support/TempDir.h"

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dl = m_dir.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
    }
    void TearDown() override { COutputFile::AllowUnnamedFiles(true); }

    CTempDir m_dir;
    std::string m_dl;
};

// A picture fetched again (a killed pass, an article looked at twice) is
// the file that already holds its bytes, under whichever of its numbered
// names that is; a file that only shares the name or the size, or a
// symlink to the same bytes, never is.
TEST_F(OutputFileTest, TheSameBytesUnderATakenNameAreThatFile)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> existing;  // name -> bytes ("->x": a symlink to x)
        std::string finalName;
        bool identical;
    } cases[] = {
        {"nothing there", {}, "pic.jpg", false},
        {"the same bytes", {{"pic.jpg", "abcdef"}}, "pic.jpg", true},
        {"other bytes of the same size", {{"pic.jpg", "abcdeX"}}, "pic (2).jpg", false},
        {"a longer file", {{"pic.jpg", "abcdefg"}}, "pic (2).jpg", false},
        {"the same bytes as a numbered name",
         {{"pic.jpg", "other"}, {"pic (2).jpg", "abcdef"}}, "pic (2).jpg", true},
        {"a symlink to the same bytes", {{"target", "abcdef"}, {"pic.jpg", "->target"}}, "pic (2).jpg", false},
        {"an empty file", {{"pic.jpg", ""}}, "pic (2).jpg", false},
    };
    for (bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed" : ", named"));
            COutputFile::AllowUnnamedFiles(unnamed);
            std::filesystem::remove_all(m_dl);
            std::filesystem::create_directories(m_dl);
            for (const auto& [name, bytes] : c.existing) {
                if (bytes.rfind("->", 0) == 0)
                    std::filesystem::create_symlink(m_dl + bytes.substr(2), m_dl + name);
                else
                    WriteFileBytes(m_dl + name, bytes);
            }
            const std::vector<std::string> before = DirectoryNames(m_dl);
            COutputFile file;
            ASSERT_TRUE(file.Create(m_dl, "pic.jpg"));
            ASSERT_TRUE(file.Write("abc", 3));
            ASSERT_TRUE(file.Write("def", 3));
            ASSERT_TRUE(file.Commit());
            EXPECT_EQ(file.FinalName(), c.finalName);
            EXPECT_EQ(file.IsIdentical(), c.identical);
            EXPECT_EQ(ReadFileBytes(m_dl + c.finalName), "abcdef");
            std::vector<std::string> after = DirectoryNames(m_dl);
            if (c.identical) EXPECT_EQ(after, before);  // nothing written, nothing left
            else EXPECT_EQ(after.size(), before.size() + 1);
        }
    }
}

// A file of our own put in place of another: the old one goes, the new one
// is whole, and no temporary is left beside it.
TEST_F(OutputFileTest, CommitOverReplacesTheFileThere)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        COutputFile::AllowUnnamedFiles(unnamed);
        const std::string path = m_dl + "Parts.x.1";
        WriteFileBytes(path, "an older part, longer than the new one");
        COutputFile file;
        ASSERT_TRUE(file.Create(m_dl, "Parts.x.1"));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.CommitOver(path));
        EXPECT_EQ(file.FinalPath(), path);
        EXPECT_EQ(ReadFileBytes(path), "new");
        EXPECT_EQ(DirectoryNames(m_dl), std::vector<std::string>{"Parts.x.1"});
        // Nothing there yet: the file simply takes the path.
        COutputFile second;
        ASSERT_TRUE(second.Create(m_dl, "Parts.x.2"));
        ASSERT_TRUE(second.Write("two", 3));
        ASSERT_TRUE(second.CommitOver(m_dl + "Parts.x.2"));
        EXPECT_EQ(ReadFileBytes(m_dl + "Parts.x.2"), "two");
        EXPECT_EQ(DirectoryNames(m_dl), (std::vector<std::string>{"Parts.x.1", "Parts.x.2"}));
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
    }
}

}  // namespace

/*
 * Checks how group-list files are read and written, down to the exact bytes on disk. One test
 * reads an active list through a job and compares the returned count and the status text. The
 * others call the functions in groups directly, writing two lists in one call and reading them
 * back, then blocking one of the two targets to show which file has changed by then. File names
 * are relative, so a CWorkDir comes first in each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "groups/GroupFiles.h"
#include "job/ProcessGroups.h"
#include "display/ResourceIds.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"

namespace {

CStringList List(std::initializer_list<const char*> items)
{
    CStringList l;
    for (const char* i : items) l.AddTail(i);
    return l;
}

std::vector<std::string> V(const CStringList& l) { return {l.begin(), l.end()}; }

TEST(GroupFilesTest, ReadActiveGroupsOutcomes)
{
    struct Case {
        const char* bytes;  // nullptr: no file
        std::int64_t count;
        const char* status;
    };
    // Blank lines count as groups and a last line without a line end counts too: "alt.a\n\nalt.b
    // \n" gives 3, and "alt.a\r\nalt.b" gives 2.
    const Case cases[] = {
        {nullptr, 0, "  Unable to open Groups.news.a"},
        {"", 0, "  No groups found in Groups.news.a"},
        {"\r\n", 1, ""},
        {"alt.a\r\nalt.b", 2, ""},
        {"alt.a\n\nalt.b  \n", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes ? c.bytes : "(none)");
        // Declared before the window and the job, so it is destroyed after them.
        CWorkDir dir;
        if (c.bytes) WriteFileBytes("Groups.news.a", c.bytes);
        CTestWindow window;
        CProcessGroups job;
        job.Attach(&window, nullptr, {});
        EXPECT_EQ(job.ReadActiveGroups("Groups.news.a"), c.count);
        EXPECT_EQ(window.Text(res::IDC_STATUS), c.status);
    }
}

TEST(GroupFilesTest, WriteAndReadBackByteForByte)
{
    CWorkDir dir;
    CStringList active = List({"alt.pics", "", "alt.trailing  "});
    CStringList all = List({"alt.z", "", "alt.a "});
    ASSERT_EQ(groups::Write("Groups.h", active, "AllGroups.h", all), groups::WriteResult::Ok);
    EXPECT_EQ(ReadFileBytes("Groups.h"), "alt.pics\r\n\r\nalt.trailing  \r\n");
    EXPECT_EQ(ReadFileBytes("AllGroups.h"), "alt.z\r\n\r\nalt.a \r\n");
    EXPECT_EQ(V(groups::ReadActive("Groups.h")), V(active));
    // Unlike ReadActive, ReadAll drops the empty line, yet it keeps the trailing blank of "alt.a
    // ".
    EXPECT_EQ(V(groups::ReadAll("AllGroups.h")), (std::vector<std::string>{"alt.z", "alt.a "}));

    ASSERT_EQ(groups::Write("Groups.other", List({"x"}), "AllGroups.other", List({})),
              groups::WriteResult::Ok);
    EXPECT_EQ(ReadFileBytes("Groups.h"), "alt.pics\r\n\r\nalt.trailing  \r\n");
    // An empty list still succeeds and leaves a file of zero bytes.
    EXPECT_EQ(ReadFileBytes("AllGroups.other"), "");
    EXPECT_TRUE(groups::ReadAll("AllGroups.missing").IsEmpty());
}

TEST(GroupFilesTest, FailuresSayWhichFileAndKeepTheOrder)
{
    CWorkDir dir;
    WriteFileBytes("Groups.h", "old\r\n");
    WriteFileBytes("AllGroups.h", "oldall\r\n");
    // A directory in the way of the new file makes its replacement fail.
    std::filesystem::create_directory("AllGroups.blocked");
    // The group list is replaced before the second file is tried, so this failure does not roll
    // the first one back.
    EXPECT_EQ(groups::Write("Groups.h", List({"new"}), "AllGroups.blocked", List({"n"})),
              groups::WriteResult::AllGroupsFailed);
    EXPECT_EQ(ReadFileBytes("Groups.h"), "new\r\n");  // already rewritten

    std::filesystem::create_directory("Groups.blocked");
    EXPECT_EQ(groups::Write("Groups.blocked", List({"a"}), "AllGroups.h", List({"b"})),
              groups::WriteResult::GroupListFailed);
    EXPECT_EQ(ReadFileBytes("AllGroups.h"), "oldall\r\n");  // untouched
    // Both names are empty, and the result names the group list because that one is written first.
    EXPECT_EQ(groups::Write("", List({"a"}), "", List({"b"})), groups::WriteResult::GroupListFailed);
    EXPECT_STREQ(groups::kGroupListFailed, "  Unable to create GroupList");
    EXPECT_STREQ(groups::kAllGroupsFailed, "  Unable to create AllGroups");
}

}  // namespace

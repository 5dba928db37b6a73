/*
 * Runs a job's history through its files: loading with a backup, saving, activity logging and a
 * save that fails midway. The fixture attaches a job to a test window without starting a thread,
 * so the calls run directly in the test. Results are read from the list, the status text and the
 * bytes on disk.
 */
#include <gtest/gtest.h>

#include "history/HistoryFiles.h"
#include "job/ProcessGroups.h"
#include "display/ResourceIds.h"
#include "support/Helpers.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"

namespace {

class HistoryTest : public ::testing::Test {
protected:
    HistoryTest() { m_job.Attach(&m_window, nullptr, {}); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const auto& e : m_job.History()) out.push_back(e.name);
        return out;
    }
    // Members are destroyed in reverse order, so the job goes before the window it is attached to,
    // and the directory goes last.
    CWorkDir m_dir;
    CTestWindow m_window;
    CProcessGroups m_job;
};

TEST_F(HistoryTest, FirstRunWithoutAFile)
{
    m_job.LoadHistoryFile("HistList");
    EXPECT_EQ(m_window.Text(res::IDC_STATUS), "  Unable to open HistList");
    EXPECT_TRUE(m_job.History().IsEmpty());
    EXPECT_FALSE(FileExists("~HistList"));
    m_job.History().AddTail("cat.jpg");
    m_job.SaveHistoryList();
    EXPECT_EQ(ReadFileBytes("HistList"), "cat.jpg\r\n");
}

TEST_F(HistoryTest, LoadKeepsTheLast20000LinesAndBacksUpAll)
{
    std::string file, backup;
    // Five lines over the limit: pic0 to pic4 fall out of the list, but the backup still holds
    // them, with line ends made uniform.
    for (int i = 0; i < 20005; ++i) {
        std::string name = "pic" + std::to_string(i) + ".jpg";
        file += name + (i % 2 ? "\n" : "\r\n");  // either line end is read
        backup += name + "\r\n";
    }
    WriteFileBytes("HistList", file);
    m_job.LoadHistoryFile("HistList");
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 20000u);
    EXPECT_EQ(names.front(), "pic5.jpg");
    EXPECT_EQ(names.back(), "pic20004.jpg");
    EXPECT_EQ(ReadFileBytes("~HistList"), backup);
    EXPECT_EQ(m_window.Text(res::IDC_STATUS), "");
}

TEST_F(HistoryTest, SaveWritesLongEntriesOnlyAndKeepsDuplicates)
{
    // Entries of three characters or fewer are left out, so "a.b", "x" and "" vanish while both
    // "abcd" lines stay in order.
    for (const char* n : {"a.b", "abcd", "x", "", "cat.jpg", "abcd", "dog.gif"})
        m_job.History().AddTail(n);
    m_job.SaveHistoryList();
    EXPECT_EQ(ReadFileBytes("HistList"), "abcd\r\ncat.jpg\r\nabcd\r\ndog.gif\r\n");
    // Short entries read back from a file stay in the list but are not saved.
    WriteFileBytes("HistList", "a.b\r\nlast.jpg");
    m_job.History().RemoveAll();
    m_job.LoadHistoryFile("HistList");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.b", "last.jpg"}));
}

TEST_F(HistoryTest, ActivityLogRecordsAreExactBytes)
{
    m_job.LogHistoryActivity("PIC001.JPG", "PIC001.JPG (1/1)\r\n");
    m_job.LogHistoryActivity(" PIC001.JPG", "NICE ONE - PIC001.JPG\r\n");
    // Both parts are lower-cased, and the leading blank of the matched text is kept. The subject
    // brings its own \r\n, yet the record ends in \r\r\n.
    EXPECT_EQ(ReadFileBytes("HistLog.txt"),
              "pic001.jpg -- pic001.jpg (1/1)\r\r\n"
              " pic001.jpg -- nice one - pic001.jpg\r\r\n");
}

TEST_F(HistoryTest, AFailedSaveLeavesThePreviousFileWhole)
{
    m_job.History().AddTail("first.jpg");
    m_job.SaveHistoryList();
    for (int i = 0; i < 2000; ++i) m_job.History().AddTail("picture" + std::to_string(i) + ".jpg");

    {
        // The 2000 names need well over 1024 bytes, so the save runs out of room partway; the
        // braces end the limit before the checks.
        CFileSizeLimit full(1024);
        m_job.SaveHistoryList();
    }

    EXPECT_EQ(m_window.Text(res::IDC_STATUS), "  Unable to open HistList");
    EXPECT_EQ(ReadFileBytes("HistList"), "first.jpg\r\n");
}

}  // namespace

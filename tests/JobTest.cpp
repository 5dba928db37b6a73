// The job object: its thread, its settings snapshot, its flags and its
// single end message.
#include <gtest/gtest.h>

#include "job/ProcessGroups.h"
#include "display/ResourceIds.h"
#include "support/JobFixture.h"

namespace {

using JobTest = JobFixture;

std::vector<std::string> V(const CStringList& l) { return {l.begin(), l.end()}; }

TEST_F(JobTest, SnapshotOfTheFilterSettings)
{
    struct Case {
        const char* logHistAct;  // nullptr: absent
        int expectedLog;
    };
    const Case cases[] = {{"yes", 1}, {"Yes", 0}, {"yes ", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logHistAct ? c.logHistAct : "(absent)");
        CWorkDir dir;  // a profile of its own, and no group list: the pass ends at once
        if (c.logHistAct) WriteProfileString("Quillmoor", "LogHistAct", c.logHistAct);
        WriteProfileString("Quillmoor", "SubjectIncl", "jpg:gif");
        WriteProfileString("Quillmoor", "SubjectExcl", "a::b");
        CTestWindow window;
        CProcessGroups job;
        job.CreateThread(&window);
        ASSERT_TRUE(window.WaitForPosted(WM_JOB_DONE));
        job.Join();
        const CJobSettings& s = job.Settings();
        EXPECT_EQ(s.logHistAct, c.expectedLog != 0);
        EXPECT_EQ(s.minLines, 500);
        EXPECT_EQ(s.maxLines, 3000);
        EXPECT_EQ(V(s.subjectIncl), (std::vector<std::string>{"jpg", "gif"}));
        EXPECT_EQ(V(s.subjectIncl2), std::vector<std::string>{""});
        EXPECT_EQ(V(s.subjectExcl), (std::vector<std::string>{"a", "", "b"}));
        EXPECT_EQ(window.Text(res::IDC_STATUS), "  Unable to open Groups.");
    }
}

// A stop made before the thread began is kept (a window closed right after
// Go must not wait for a whole pass); a catch-up is forgotten.
TEST_F(JobTest, ClearsTheDisplayInOrderAndForgetsAnEarlierCatchUp)
{
    m_beforeStart = [](CProcessGroups& job) {
        job.SetCatchUp(-1);
        job.RequestStop();
    };
    Go();  // no group list
    EXPECT_EQ(m_job->CatchUpFlag(), 0);
    EXPECT_EQ(m_job->StopFlag(), 1);
    std::vector<std::string> log = m_window.Log();
    const std::vector<std::string> expected = {
        "text 1032 0", "text 1030 0", "text 1035 0", "text 1031 0", "text 1023 0", "text 1029 0",
        "range 1036 6553600", "step 1036 1", "pos 1036 0", "text 1039 ",
        "range 1037 6553600", "step 1037 1", "pos 1037 0", "text 1040 ",
        "range 1038 6553600", "step 1038 1", "pos 1038 0", "text 1041 ",
    };
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + long(expected.size())), expected);
    EXPECT_EQ(log.back(), "post 1225");
}

TEST_F(JobTest, StopTwiceIsStopOnceAndTheEndIsPostedOnce)
{
    for (int i = 1; i <= 40; ++i) m_server->AddArticle("alt.big", Picture(i, "p" + std::to_string(i) + ".jpg", Data(200, char(i))));
    m_server->SetHook([this](CScriptedServer::Conn&, const std::string& cmd) {
        if (cmd == "STAT 5") {
            m_job->RequestStop();
            m_job->RequestStop();
        }
        return false;
    });
    ActiveGroups("alt.big\r\nalt.never\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(Bookmark("alt.big"), 4);  // the stop came during article 5's fetch
    EXPECT_EQ(CommandsStartingWith("GROUP").size(), 1u);
}

TEST_F(JobTest, DestroyedRightAfterItStartedItStillEndsOnce)
{
    ActiveGroups("alt.none\r\n");
    WriteProfile();
    CProcessGroups* job = CProcessGroups::BeginThread(&m_window);
    delete job;  // waits for its thread
    EXPECT_EQ(m_window.CountPosted(WM_JOB_DONE), 1u);
}

}  // namespace

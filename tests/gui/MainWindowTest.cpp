#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "gui/GuiSupport.h"
#include "display/ResourceIds.h"
#include "support/JobFixture.h"
#include "ui/MainDlg.h"
#include "display/ProgressDisplay.h"
#include "ui/DownloaderApp.h"
#include "ui/SetupDlg.h"

#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class MainWindowTest : public JobFixture {
protected:
    bool Enabled(CMainDlg& d, int id) { return d.Controls().Item(id)->isEnabled(); }
    bool IsDefault(CMainDlg& d, int id) { return d.Controls().Get<QPushButton>(id)->isDefault(); }
    QString Text(CMainDlg& d, int id) { return d.Controls().Get<QLabel>(id)->text(); }

    // The buttons of the idle and the running state.
    void ExpectState(CMainDlg& d, bool running)
    {
        EXPECT_EQ(d.IsIdle(), !running);
        EXPECT_EQ(Enabled(d, res::IDC_GO), !running);
        EXPECT_EQ(IsDefault(d, res::IDC_GO), !running);
        EXPECT_EQ(Enabled(d, res::IDC_STOP), running);
        EXPECT_EQ(IsDefault(d, res::IDC_STOP), running);
        EXPECT_EQ(Enabled(d, res::IDC_CATCHUP), running);
        EXPECT_EQ(Enabled(d, res::IDC_GROUPS), !running);
        EXPECT_EQ(Enabled(d, res::IDC_SETUP), !running);
        EXPECT_EQ(Enabled(d, res::IDC_CLOSE), !running);
    }
    void ExpectIdle(CMainDlg& d) { ExpectState(d, false); }
    void ExpectRunning(CMainDlg& d) { ExpectState(d, true); }
    // A server whose GROUP reply waits until released, so that a test can
    // look at the running window.
    void HoldGroupReply()
    {
        m_server->SetHook([this](CScriptedServer::Conn&, const std::string& cmd) {
            if (cmd.compare(0, 6, "GROUP ") == 0)
                while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        });
    }
    std::atomic<bool> m_release{false};
    // Declared after the window: lets the held reply go before the window
    // waits for its job at the end of a test, whatever happened before.
    struct CRelease {
        std::atomic<bool>& flag;
        ~CRelease() { flag = true; }
    };
};

TEST_F(MainWindowTest, ButtonsThroughAJob)
{
    m_server->AddArticle("alt.pics", Picture(1, "cat.jpg", Data(400, 1)));
    HoldGroupReply();
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    CRelease release{m_release};
    d.show();
    ExpectIdle(d);
    EXPECT_EQ(d.windowTitle(), "Quillmoor V1.1c - [127.0.0.1]");
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Ready...");
    Screenshot(&d, "main-idle");

    QTest::mouseClick(d.Controls().Item(res::IDC_GO), Qt::LeftButton);
    ExpectRunning(d);
    ASSERT_TRUE(WaitUntil([&] { return Text(d, res::IDC_STATUS) == "  Unable to open HistList"; }));
    QTest::keyClick(&d, Qt::Key_Escape);  // ignored while running
    EXPECT_TRUE(d.isVisible());
    m_release = true;
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    ExpectIdle(d);
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(Text(d, res::IDC_ARTICLES_SAVED), "1");
    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), Data(400, 1));
    Screenshot(&d, "main-after-job");
    QTest::keyClick(&d, Qt::Key_Escape);  // idle: Escape closes
    EXPECT_FALSE(d.isVisible());
}

// The close command during a pass stops it, also in a wait for a server
// that holds its reply, and the window closes once the pass has ended.
TEST_F(MainWindowTest, CloseDuringAPassStopsItAndClosesWhenItHasEnded)
{
    m_server->AddArticle("alt.pics", Picture(1, "cat.jpg", Data(400, 1)));
    HoldGroupReply();  // released only when the test ends
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    CRelease release{m_release};
    d.show();
    QTest::mouseClick(d.Controls().Item(res::IDC_GO), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !m_server->Commands().empty(); }));  // waiting for GROUP
    EXPECT_FALSE(d.close());  // not yet: the pass is ending
    EXPECT_EQ(d.Job()->StopFlag(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }));
    EXPECT_TRUE(d.IsIdle());
    EXPECT_FALSE(FileExists(m_dl + "cat.jpg"));
}

// What a killed pass left behind goes when the window opens, before any
// pass; what is not of our naming stays.
TEST_F(MainWindowTest, OpeningRemovesStaleTemporaries)
{
    WriteProfile();
    const std::string stale[] = {m_dl + ".cat.jpg.Ab12Cd.part", "HistList.tmp.Xy34Zw"};
    const std::string kept = m_dl + ".cat.jpg.part";
    for (const std::string& p : stale) WriteFileBytes(p, "x");
    WriteFileBytes(kept, "x");
    CMainDlg d;
    for (const std::string& p : stale) EXPECT_FALSE(FileExists(p)) << p;
    EXPECT_TRUE(FileExists(kept));
}

TEST_F(MainWindowTest, GoWithoutAHostRefuses)
{
    CMainDlg d;
    TakeMessageBoxes();
    d.OnGo();
    EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"No news server specified -- run 'Setup'"});
    ExpectIdle(d);
    EXPECT_EQ(d.windowTitle(), "Quillmoor V1.1c - []");
}

TEST_F(MainWindowTest, StopAsksAndCatchUpFlips)
{
    for (int i = 1; i <= 5; ++i) m_server->AddArticle("alt.pics", Picture(i, "p.jpg", "x"));
    HoldGroupReply();
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    CRelease release{m_release};
    d.OnGo();
    ASSERT_TRUE(WaitUntil([&] { return !CommandsStartingWith("GROUP").empty(); }));  // waiting for GROUP
    auto* box = d.Controls().Get<QCheckBox>(res::IDC_CATCHUP);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(d.Job()->CatchUpFlag(), -1);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(d.Job()->CatchUpFlag(), 0);
    QTest::mouseClick(box, Qt::LeftButton);

    QTest::mouseClick(d.Controls().Item(res::IDC_STOP), Qt::LeftButton);
    EXPECT_EQ(d.Job()->StopFlag(), 1);
    ExpectRunning(d);  // until the job says it has ended
    m_release = true;
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    ExpectIdle(d);
    // The stop ended the wait for the GROUP reply at once: the group was
    // never walked, and its bookmark is not written.
    EXPECT_EQ(GetProfileInt(kHost, "alt.pics", -1), -1);

    // The box keeps its mark into the next job, which starts with catch-up
    // off; the first click flips the box and passes the flipped value.
    EXPECT_TRUE(box->isChecked());
    d.OnGo();
    EXPECT_EQ(d.Job()->CatchUpFlag(), 0);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(d.Job()->CatchUpFlag(), 0);
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
}

TEST_F(MainWindowTest, DestroyedUnderARunningJobItServesTheJobUntilItEnds)
{
    for (int i = 1; i <= 200; ++i) m_server->AddArticle("alt.pics", Picture(i, "p" + std::to_string(i) + ".jpg", Data(900, char(i))));
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    {
        CMainDlg d;
        d.OnGo();
        ASSERT_TRUE(WaitUntil([&] { return !m_server->Commands().empty(); }));  // the walk is under way
        // From here no event is processed: the job is soon blocked in a
        // display call, and the window's end must serve it rather than wait
        // on it, and ask it to stop.
    }
    EXPECT_LT(CommandsStartingWith("STAT").size(), 200u);  // it stopped well before the end
}

TEST_F(MainWindowTest, ElapsedTimeClock)
{
    EXPECT_EQ(CMainDlg::ClockText(0), " 0:00:00");
    EXPECT_EQ(CMainDlg::ClockText(3665), " 1:01:05");
    EXPECT_EQ(CMainDlg::ClockText(25 * 3600), " 1:00:00");
    EXPECT_EQ(CMainDlg::ClockText(10 * 3600 + 59), "10:00:59");
    CMainDlg d;
    EXPECT_EQ(Text(d, res::IDC_CLOCK), "");
    d.m_timeJobStart = CTime(CTime::GetCurrentTime().GetTime() - 3665);
    d.OnTimer();
    EXPECT_EQ(Text(d, res::IDC_CLOCK), " 1:01:05");
}

TEST_F(MainWindowTest, CaptionFollowsSetupOkButNotCancel)
{
    WriteProfileString("Quillmoor", "NNTPHost", "news.one");
    CMainDlg d;
    EXPECT_EQ(d.windowTitle(), "Quillmoor V1.1c - [news.one]");
    WhenModalOpens([](QWidget* w) {
        auto* setup = qobject_cast<CSetupDlg*>(w);
        setup->HostBox()->setEditText("news.two");
        setup->reject();
    });
    d.OnSetup();
    EXPECT_EQ(d.windowTitle(), "Quillmoor V1.1c - [news.one]");
    WhenModalOpens([](QWidget* w) {
        auto* setup = qobject_cast<CSetupDlg*>(w);
        setup->HostBox()->setEditText("news.two");
        Screenshot(setup, "setup");
        setup->accept();
    });
    d.OnSetup();
    EXPECT_EQ(d.windowTitle(), "Quillmoor V1.1c - [news.two]");
}

TEST_F(MainWindowTest, DisplayOperationsFromAWorkerReachTheControls)
{
    CMainDlg d;
    CProgressDisplay display(d.WindowCalls());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        display.SetStatusText("Operation complete");
        display.SetSubjectText("cat.jpg (1/1)");
        display.SetFromText("some\x1b[2Jone@example.invalid\x07");
        display.SetBytesTransferred(1234567);
        display.SetArticlesScanned(12);
        display.SetArticlesSaved(3);
        display.SetHistorySkipped(2);
        display.SetByteRate(1, 10, 1005);
        display.SetProgress(1, 3, 8, false);
        display.SetProgress(2, 3000, 2500, false);
        d.WindowCalls()->SetDlgItemText(res::IDC_SAVING_TO, "/pics/caf\xe9.jpg");
        EXPECT_EQ(d.WindowCalls()->GetDlgItemText(res::IDC_SAVING_TO), "/pics/caf\xe9.jpg");
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(Text(d, res::IDC_SUBJECT), "cat.jpg (1/1)");
    // A poster's control characters are shown escaped, never raw.
    EXPECT_EQ(Text(d, res::IDC_FROM), "some\\x1b[2Jone@example.invalid\\x07");
    EXPECT_EQ(Text(d, res::IDC_BYTES_TRANSFERRED), "1,234,567");
    EXPECT_EQ(Text(d, res::IDC_ARTICLES_SCANNED), "12");
    EXPECT_EQ(Text(d, res::IDC_ARTICLES_SAVED), "3");
    EXPECT_EQ(Text(d, res::IDC_HISTORY_SKIPPED), "2");
    EXPECT_EQ(Text(d, res::IDC_BINARY_BYTES_PER_SEC), "100");
    EXPECT_EQ(Text(d, res::IDC_ARTICLE_BAR_TEXT), "3 of 8 (37%)");
    EXPECT_EQ(d.Controls().Get<QProgressBar>(res::IDC_ARTICLE_BAR)->value(), 37);
    EXPECT_EQ(Text(d, res::IDC_LINES_BAR_TEXT), "3000 of 2500 (120%)");
    EXPECT_EQ(d.Controls().Get<QProgressBar>(res::IDC_LINES_BAR)->value(), 100);
    d.show();
    Screenshot(&d, "main-display");
}

TEST_F(MainWindowTest, AboutBoxOpensFromTheWindow)
{
    CMainDlg d;
    bool seen = false;
    WhenModalOpens([&](QWidget* w) {
        seen = w->windowTitle() == "About Quillmoor";
        Screenshot(w, "about");
        qobject_cast<QDialog*>(w)->accept();
    });
    d.OnAbout();
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

TEST(DownloaderAppTest, ASocketLayerThatCannotStartEndsTheProgramWithItsMessage)
{
    // With no file descriptor left to give, no socket can be made.
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    int highest = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit none = old;
    none.rlim_cur = rlim_t(highest + 1);
    std::vector<int> fillers;
    ::setrlimit(RLIMIT_NOFILE, &none);
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    TakeMessageBoxes();
    CDownloaderApp app;
    int status = app.InitInstance();
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Windows sockets initialization failed."});
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    EXPECT_TRUE(CDownloaderApp::SocketLayerStarts());
}

}  // namespace

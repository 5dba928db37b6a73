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
#include "ui/AboutDlg.h"
#include "ui/DownloaderApp.h"
#include "ui/GalleryView.h"
#include "ui/PictureStripModel.h"
#include "ui/PictureViewer.h"
#include "ui/SetupDlg.h"
#include "ui/SimilarDlg.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QListView>
#include <QUrl>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <utime.h>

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
            if (cmd.compare(0, 6, "GROUP ") == 0) {
                m_held = true;
                while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                m_held = false;
            }
            return false;
        });
    }
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_held{false};  // a GROUP reply is being held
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
    // Go has disabled itself: the focus is on Stop, where Space stops.
    EXPECT_EQ(d.focusWidget(), d.Controls().Item(res::IDC_STOP));
    ASSERT_TRUE(WaitUntil([&] { return Text(d, res::IDC_STATUS) == "  Unable to open HistList"; }));
    QTest::keyClick(&d, Qt::Key_Escape);  // ignored while running
    EXPECT_TRUE(d.isVisible());
    m_release = true;
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    ExpectIdle(d);
    EXPECT_EQ(d.focusWidget(), d.Controls().Item(res::IDC_GO));
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(Text(d, res::IDC_ARTICLES_SAVED), "1");
    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), Data(400, 1));
    Screenshot(&d, "main-after-job");
    QTest::keyClick(&d, Qt::Key_Escape);  // idle: Escape closes
    EXPECT_FALSE(d.isVisible());
}

// The close command during a pass stops it, also in a wait for a server
// that holds its reply, says so, and the window closes once the pass has
// ended.
TEST_F(MainWindowTest, CloseDuringAPassStopsItAndClosesWhenItHasEnded)
{
    m_server->AddArticle("alt.pics", Picture(1, "cat.jpg", Data(400, 1)));
    HoldGroupReply();
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    CRelease release{m_release};
    d.show();
    QTest::mouseClick(d.Controls().Item(res::IDC_GO), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_held.load(); }));  // waiting for GROUP
    EXPECT_FALSE(d.close());  // not yet: the pass is ending
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Text(d, res::IDC_STATUS), CMainDlg::kStoppingText);
    EXPECT_EQ(d.Job()->StopFlag(), 1);
    ExpectRunning(d);         // until the job says it has ended
    EXPECT_FALSE(d.close());  // asked again: still waiting
    EXPECT_TRUE(d.isVisible());
    Screenshot(&d, "main-stopping");
    m_release = true;
    ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }));
    EXPECT_TRUE(d.IsIdle());
    EXPECT_EQ(d.result(), QDialog::Rejected);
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

TEST_F(MainWindowTest, TheClockShowsAPassShorterThanATick)
{
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    d.OnGo();
    // Started, as far as the clock knows, an hour, a minute and five
    // seconds ago; the pass itself ends at once.
    d.m_timeJobStart = CTime(d.m_timeJobStart.GetTime() - 3665);
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    EXPECT_TRUE(Text(d, res::IDC_CLOCK).startsWith(" 1:01:0")) << Text(d, res::IDC_CLOCK).toStdString();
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

// The gallery's Similar button opens the similar pictures of the download
// directory.
TEST_F(MainWindowTest, SimilarOpensTheDownloadDirectorysGroups)
{
    const std::string dl = m_dir.Path() + "/similar/";
    std::filesystem::create_directories(dl);
    WriteProfileString("Quillmoor", "DownloadDirectory", dl);
    CMainDlg d;
    bool opened = false;
    WhenModalOpens([&opened](QWidget* w) {
        opened = qobject_cast<CSimilarDlg*>(w) != nullptr;
        qobject_cast<QDialog*>(w)->reject();
    });
    d.SimilarButton()->click();
    EXPECT_TRUE(opened);
}

TEST_F(MainWindowTest, DisplayOperationsFromAWorkerReachTheControls)
{
    CMainDlg d;
    CProgressDisplay display(d.WindowCalls());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        display.SetStatusText("Operation complete");
        // Header values as the job has them, with their line end, and a
        // poster's control characters.
        display.SetSubjectText("cat.jpg (1/1)\r\n");
        display.SetFromText("some\x1b[2Jone@example.invalid\x07\r\n");
        display.SetBytesTransferred(1234567);
        display.SetArticlesScanned(12);
        display.SetArticlesSaved(3);
        display.SetHistorySkipped(2);
        display.SetByteRate(1, 10, 1005);
        display.SetProgress(1, 3, 8, false);
        display.SetProgress(2, 3000, 2500, false);
        d.WindowCalls()->SetDlgItemText(res::IDC_SAVING_TO, "/pics/caf\xe9.jpg");
        EXPECT_EQ(d.WindowCalls()->GetDlgItemText(res::IDC_SAVING_TO), "/pics/caf\xe9.jpg");
        EXPECT_EQ(d.WindowCalls()->GetDlgItemText(res::IDC_FROM), "some\x1b[2Jone@example.invalid\x07\r\n");
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(Text(d, res::IDC_SUBJECT), "cat.jpg (1/1)");
    // The line end is not shown (it would push the text up and cut it); a
    // poster's control characters are shown escaped, never raw.
    EXPECT_EQ(Text(d, res::IDC_FROM), "some\\x1b[2Jone@example.invalid\\x07");
    // Each line of the panel holds its text whole: none would be cut.
    for (int id : {res::IDC_SUBJECT, res::IDC_FROM, res::IDC_SAVING_TO}) {
        auto* label = d.Controls().Get<QLabel>(id);
        EXPECT_LE(label->sizeHint().height(), label->height()) << id;
    }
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

// Records what the window asks the desktop to open.
class CUrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(MainWindowTest, SavedPicturesComeFirstAndOpenInOurViewerOrTheDesktops)
{
    auto picture = [&](const std::string& name, QColor color, int age) {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(color);
        const QString path = QString::fromStdString(m_dl + name);
        EXPECT_TRUE(image.save(path));
        const time_t when = ::time(nullptr) - age;
        utimbuf times{when, when};
        ::utime(QFile::encodeName(path).constData(), &times);
        return path;
    };
    const QString older = picture("older.png", Qt::darkBlue, 200);
    const QString old = picture("old.png", Qt::darkRed, 100);
    WriteFileBytes(m_dl + "HistLog.txt", "old.png -- old.png (1/1)\r\n");  // no picture: not shown
    WriteProfile();
    CMainDlg d;
    d.show();
    CPictureStripModel* strip = d.Strip();
    ASSERT_TRUE(WaitUntil([&] { return strip->rowCount() == 2 && strip->PendingWork() == 0; }));
    EXPECT_EQ(strip->PathAt(0), old);
    EXPECT_EQ(strip->PathAt(1), older);

    const QString saved = picture("new.png", Qt::darkGreen, 0);
    std::thread job([&] { d.WindowCalls()->PostText(WM_PICTURE_SAVED, saved.toStdString()); });
    job.join();
    ASSERT_TRUE(WaitUntil([&] { return strip->rowCount() == 3 && strip->PendingWork() == 0; }));
    EXPECT_EQ(strip->PathAt(0), saved);
    Screenshot(&d, "main-strip");

    CUrlRecorder opened;
    QDesktopServices::setUrlHandler("file", &opened, "Open");
    QListView* view = d.StripView();
    view->setFocus();
    view->setCurrentIndex(strip->index(0));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_NE(d.Viewer(), nullptr);
    EXPECT_TRUE(d.Viewer()->isVisible());
    EXPECT_EQ(d.Viewer()->CurrentPath(), saved);
    EXPECT_TRUE(opened.urls.empty());  // our own viewer, not the desktop's
    EXPECT_TRUE(d.IsIdle());  // Enter opened the picture and started no pass
    EXPECT_EQ(d.Job(), nullptr);
    QTest::keyClick(d.Viewer(), Qt::Key_Escape);
    EXPECT_FALSE(d.Viewer()->isVisible());

    const QPoint second = view->visualRect(strip->index(1)).center();
    ASSERT_EQ(view->indexAt(second), strip->index(1));
    // As Qt 6 delivers a double-click: press, release, press, double-click,
    // release (QTest's own leaves out the second press).
    QWidget* port = view->viewport();
    QTest::mouseClick(port, Qt::LeftButton, {}, second);
    QTest::mousePress(port, Qt::LeftButton, {}, second);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, second, port->mapToGlobal(second), Qt::LeftButton,
                            Qt::LeftButton, {});
    QApplication::sendEvent(port, &doubleClick);
    QTest::mouseRelease(port, Qt::LeftButton, {}, second);
    EXPECT_TRUE(d.Viewer()->isVisible());
    EXPECT_EQ(d.Viewer()->CurrentPath(), old);
    d.Viewer()->close();

    // Open With: the desktop's viewer, for whoever prefers it.
    view->setCurrentIndex(strip->index(1));
    QTest::mouseClick(d.OpenWithButton(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls.back(), QUrl::fromLocalFile(old));
    QTest::mouseClick(d.OpenFolderButton(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(QDir::cleanPath(opened.urls.back().toLocalFile()), QDir::cleanPath(QString::fromStdString(m_dl)));
    QDesktopServices::unsetUrlHandler("file");

    // Without a launcher on the machine, the window says so.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(m_dir.Path()));
    TakeMessageBoxes();
    QTest::mouseClick(d.OpenWithButton(), Qt::LeftButton);
    QTest::mouseClick(d.OpenFolderButton(), Qt::LeftButton);
    qputenv("PATH", path);
    const std::vector<std::string> boxes = TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("old.png: no program to open it with was found"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("xdg-open"), std::string::npos) << boxes[1];
}

// The controls keep their places at the top; the gallery below them takes
// what the window has beyond them. The main window can be resized and
// maximized; its dialogs keep one size.
TEST_F(MainWindowTest, TheControlsKeepTheirPlacesAndOnlyTheMainWindowGrows)
{
    CMainDlg d;
    const CDialogUnits& u = d.Controls().Units();
    EXPECT_EQ(d.Controls().Item(res::IDC_GO)->geometry(), u.ToPixels(365, 12, 47, 14));
    EXPECT_EQ(d.Controls().Item(res::IDC_STATUS)->geometry(), u.ToPixels(8, 265, 350, 11));
    EXPECT_EQ(d.ControlsPanel()->size(), u.ToPixels(0, 0, 421, 279).size());
    for (auto [id, w] : d.Controls().Items()) EXPECT_EQ(w->parentWidget(), d.ControlsPanel()) << id;
    EXPECT_NE(d.minimumSize(), d.maximumSize());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);

    d.show();
    // The resize and the layouts it asks for, all done.
    auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    d.resize(800, 600);
    settle();
    const QRect gallery = d.StripView()->geometry();
    EXPECT_GE(d.StripView()->mapTo(&d, QPoint(0, 0)).y(), d.ControlsPanel()->height());
    const int narrow = d.StripView()->Columns();
    d.resize(1600, 1200);
    settle();
    EXPECT_GT(d.StripView()->width(), 1500);
    EXPECT_GT(d.StripView()->Columns(), narrow + 4);
    EXPECT_GT(d.StripView()->height(), gallery.height() + 300);
    EXPECT_EQ(d.Controls().Item(res::IDC_GO)->geometry(), u.ToPixels(365, 12, 47, 14));
    d.showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return d.isMaximized(); }));

    // Setup grows with its list of fill servers (tested with Setup).
    CAboutDlg about;
    for (QDialog* w : {static_cast<QDialog*>(&about)}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        EXPECT_EQ(w->minimumSize(), w->maximumSize());
        EXPECT_EQ(w->size(), w->minimumSize());
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    }
}

// The size and place come back at the next start where they fit the
// screen, and not where they would not.
TEST_F(MainWindowTest, SizeAndPlaceAreRememberedWhereTheyFitTheScreen)
{
    WriteProfile();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect wanted(screen.x() + 30, screen.y() + 20, 500, 400);
    {
        CMainDlg d;
        d.show();
        d.setGeometry(wanted);
        ASSERT_TRUE(WaitUntil([&] { return d.geometry() == wanted; }));
        d.close();
    }
    EXPECT_EQ(GetProfileString("Quillmoor", CMainDlg::kGeometryKey, ""),
              QStringLiteral("%1,%2,500,400").arg(wanted.x()).arg(wanted.y()).toStdString());
    {
        CMainDlg d;
        EXPECT_EQ(d.geometry(), wanted);
        d.show();
        d.showMaximized();
        ASSERT_TRUE(WaitUntil([&] { return d.isMaximized(); }));
        d.close();
    }
    EXPECT_EQ(GetProfileString("Quillmoor", CMainDlg::kGeometryKey, ""),
              QStringLiteral("%1,%2,500,400,maximized").arg(wanted.x()).arg(wanted.y()).toStdString());
    {
        CMainDlg d;
        EXPECT_EQ(d.normalGeometry(), wanted);
        EXPECT_TRUE(d.windowState() & Qt::WindowMaximized);
    }

    // Off every screen, larger than the screen, or not understood: the
    // window opens at its own size, within the screen.
    const std::string stored[] = {
        std::to_string(screen.right() + 100) + ",40,500,400",
        "0,0," + std::to_string(screen.width() * 2) + ",400",
        "10,10,-5,400",
        "garbage",
    };
    for (const std::string& value : stored) {
        SCOPED_TRACE(value);
        WriteProfileString("Quillmoor", CMainDlg::kGeometryKey, value);
        CMainDlg d;
        d.show();
        EXPECT_TRUE(screen.contains(d.geometry())) << d.geometry().x() << "," << d.geometry().y() << " "
                                                   << d.width() << "x" << d.height();
        EXPECT_FALSE(d.isMaximized());
    }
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

#include "MainWindowTest.moc"

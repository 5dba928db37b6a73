// The program under a real X server with a window manager (Xvfb and
// openbox), driven from outside with xdotool as a user would drive it:
// what the window manager is told (captions, which windows may be resized,
// the close command), the main window maximized, resized and back where it
// was at the next start, the gallery and the viewer, a host picked with the mouse and with the keys, a port Setup
// refuses, Go with the pictures arriving in the strip, Space right after
// Go, and Groups -> Refresh -> >> -> OK. Clicks land where the same
// dialogs, built offscreen in this process with the same fonts, have their
// controls. Screenshots go to build/screenshots/x11-*.png.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <cmath>
#include <random>
#include <QListView>

#include "display/ResourceIds.h"
#include "platform/Profile.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/GroupSelectDlg.h"
#include "ui/GalleryView.h"
#include "ui/MainDlg.h"
#include "ui/SetupDlg.h"
#include "x11/X11Session.h"

namespace {

const char kMainPattern[] = "^Quillmoor V1\\.1c - \\[127\\.0\\.0\\.1\\]$";

std::string Png(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Pixels of this colour in the picture, each channel within tolerance.
int Count(const QImage& image, QColor color, int tolerance = 0)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - color.red()) <= tolerance && std::abs(qGreen(p) - color.green()) <= tolerance &&
                std::abs(qBlue(p) - color.blue()) <= tolerance)
                ++n;
        }
    return n;
}

CScriptedServer::Article Picture(std::int64_t number, const std::string& file, const std::string& data)
{
    CScriptedServer::Article a;
    a.number = number;
    a.head = "From: poster@example.invalid\r\nSubject: " + file + " (1/1)\r\nLines: 50\r\n";
    a.body = UuencodeBody(file, data);
    return a;
}

QPoint Center(QWidget* w, QWidget* window) { return w->mapTo(window, w->rect().center()); }

class X11Test : public ::testing::Test {
protected:
    X11Test()
    {
        m_dl = m_dir.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        ::mkdir((m_dir.Path() + "/run").c_str(), 0700);
        m_shots = QUILLMOOR_SCREENSHOTS;
        std::filesystem::create_directories(m_shots);
    }

    void WriteSettings()
    {
        if (!m_server.Port()) m_server.Start();
        WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
        WriteProfileString("Quillmoor", "NNTPPort", std::to_string(m_server.Port()));
        WriteProfileString("Quillmoor", "DownloadDirectory", m_dl);
        WriteProfileString("Quillmoor", "MinLines", "1");
    }

    // Starts the program on the display; its main window's id.
    std::string StartProgram()
    {
        m_program = CChild({QUILLMOOR_EXE},
                           m_x.Environment({"QT_QPA_PLATFORM=xcb", "HOME=" + m_dir.Path(),
                                            "XDG_CONFIG_HOME=" + m_dir.Path(), "XDG_CACHE_HOME=" + m_dir.Path() + "/cache",
                                            "XDG_RUNTIME_DIR=" + m_dir.Path() + "/run"}),
                           m_dir.Path());
        std::string main = m_x.WaitForWindow(kMainPattern);
        if (!main.empty()) m_x.Focus(main);
        return main;
    }

    // The caption the window manager shows, exactly.
    std::string Caption(const std::string& window)
    {
        std::string p = m_x.Property(window, "_NET_WM_NAME");
        std::size_t q = p.find('"');
        return q == std::string::npos ? p : p.substr(q + 1, p.rfind('"') - q - 1);
    }

    // Told to the window manager as one size, so it offers neither resizing
    // nor maximizing; or, resizable, as a window with a smallest size.
    void ExpectFixedSize(const std::string& window, bool resizable = false)
    {
        if (resizable) {
            const std::string hints = m_x.Property(window, "WM_NORMAL_HINTS");
            EXPECT_NE(hints.find("minimum size: "), std::string::npos) << hints;
            const std::string actions = m_x.Property(window, "_NET_WM_ALLOWED_ACTIONS");
            EXPECT_NE(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
            return;
        }
        const std::string hints = m_x.Property(window, "WM_NORMAL_HINTS");
        auto size = [&](const char* what) {
            std::size_t at = hints.find(what);
            return at == std::string::npos ? std::string("none") : hints.substr(at + std::strlen(what), hints.find('\n', at) - at - std::strlen(what));
        };
        EXPECT_NE(size("minimum size: "), "none") << hints;
        EXPECT_EQ(size("minimum size: "), size("maximum size: ")) << hints;
        const std::string actions = m_x.Property(window, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
        EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
        EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    }

    // The main window may be resized and maximized.
    void ExpectResizable(const std::string& window)
    {
        const std::string actions = m_x.Property(window, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_NE(actions.find("_NET_WM_ACTION_MAXIMIZE_HORZ"), std::string::npos) << actions;
        EXPECT_NE(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    }

    void HoldGroupReply()
    {
        m_server.SetHook([this](CScriptedServer::Conn&, const std::string& cmd) {
            if (cmd.compare(0, 6, "GROUP ") == 0) {
                m_held = true;
                while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return false;
        });
    }

    std::string Shot(const std::string& window, const std::string& name, QImage* image = nullptr)
    {
        std::string path = m_shots + "/x11-" + name + ".png";
        QImage shot = m_x.Screenshot(window, path);
        if (image) *image = shot;
        return path;
    }

    CWorkDir m_dir;
    std::string m_dl;
    std::string m_shots;
    CX11Session m_x;
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_held{false};
    CScriptedServer m_server;  // after the flags its hook reads
    struct CRelease {
        std::atomic<bool>& flag;
        ~CRelease() { flag = true; }
    } m_releaseAtEnd{m_release};
    CChild m_program;  // ended first
};

TEST_F(X11Test, CaptionsAndSizesAsTheWindowManagerHasThem)
{
    WriteSettings();
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(Caption(main), "Quillmoor V1.1c - [127.0.0.1]");
    ExpectResizable(main);
    struct Case {
        const char* keys;
        const char* pattern;
        const char* caption;
        bool resizable;  // its lists grow with it
    };
    const Case dialogs[] = {
        {"alt+s", "^Quillmoor Setup$", "Quillmoor Setup", true},
        {"alt+g", "^Quillmoor Group Select$", "Quillmoor Group Select", true},
        {"F1", "^About Quillmoor$", "About Quillmoor", false},
    };
    for (const Case& c : dialogs) {
        SCOPED_TRACE(c.caption);
        m_x.Focus(main);
        m_x.Key(c.keys);
        const std::string w = m_x.WaitForWindow(c.pattern);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(Caption(w), c.caption);
        ExpectFixedSize(w, c.resizable);
        m_x.Key("Escape");
        ASSERT_TRUE(m_x.WaitForNoWindow(c.pattern));
    }
}

TEST_F(X11Test, AHostPickedFromTheOpenListWithTheMouseOrTheKeysMovesToTheTop)
{
    WriteSettings();
    // Where Setup's controls and its open list stand, from the same dialog
    // built here.
    QPoint arrow, ok, pick;
    {
        CSetupDlg setup;
        setup.show();
        CCloseupComboBox* box = setup.HostBox();
        arrow = box->mapTo(&setup, QPoint(box->width() - 6, box->height() / 2));
        ok = Center(setup.Controls().Item(res::IDOK), &setup);
        box->insertItem(0, "localhost");  // as the list will be once localhost is stored
        box->showPopup();
        QAbstractItemView* view = box->view();
        const QPoint inView = view->visualRect(box->model()->index(1, 0)).center();
        pick = view->viewport()->mapToGlobal(inView) - setup.mapToGlobal(QPoint(0, 0));
        box->hidePopup();
    }
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());

    m_x.Key("alt+s");
    std::string setup = m_x.WaitForWindow("^Quillmoor Setup$");
    ASSERT_FALSE(setup.empty());
    m_x.Key("ctrl+a");
    m_x.Type("localhost");
    m_x.Click(m_x.Geometry(setup).topLeft() + ok);
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor Setup$"));
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "localhost");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost2", ""), "127.0.0.1");
    ASSERT_FALSE(m_x.WaitForWindow("^Quillmoor V1\\.1c - \\[localhost\\]$").empty());

    m_x.Focus(main);
    m_x.Key("alt+s");
    setup = m_x.WaitForWindow("^Quillmoor Setup$");
    ASSERT_FALSE(setup.empty());
    const QPoint origin = m_x.Geometry(setup).topLeft();
    m_x.Click(origin + arrow);
    // The list ignores a click that comes quicker than a double-click after
    // the one that opened it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_x.Click(origin + pick);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot(setup, "setup-picked");
    m_x.Click(origin + ok);
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor Setup$"));
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "127.0.0.1");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost2", ""), "localhost");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost3", "(none)"), "(none)");

    // The same with the keys: Alt+Down opens the list, Down and Enter pick
    // its second entry.
    ASSERT_FALSE(m_x.WaitForWindow(kMainPattern).empty());
    m_x.Focus(main);
    m_x.Key("alt+s");
    setup = m_x.WaitForWindow("^Quillmoor Setup$");
    ASSERT_FALSE(setup.empty());
    m_x.Key("alt+Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_x.Key("Down");
    m_x.Key("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot(setup, "setup-picked-with-keys");
    m_x.Click(m_x.Geometry(setup).topLeft() + ok);
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor Setup$"));
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "localhost");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost2", ""), "127.0.0.1");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost3", "(none)"), "(none)");
}

// A port that cannot work is refused on OK with a box of the program's own
// caption; Setup stays open to mend it and nothing is stored.
TEST_F(X11Test, SetupRefusesAPortThatCannotWorkWithABoxAndStaysOpen)
{
    WriteSettings();
    const std::string port = GetProfileString("Quillmoor", "NNTPPort", "");
    QPoint ok;
    {
        CSetupDlg setup;
        ok = Center(setup.Controls().Item(res::IDOK), &setup);
    }
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    m_x.Key("alt+s");
    const std::string setup = m_x.WaitForWindow("^Quillmoor Setup$");
    ASSERT_FALSE(setup.empty());
    m_x.Key("alt+p");
    m_x.Key("ctrl+a");
    m_x.Type("abc");
    m_x.Click(m_x.Geometry(setup).topLeft() + ok);
    const std::string box = m_x.WaitForWindow("^Quillmoor$");
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(Caption(box), "Quillmoor");
    Shot(box, "setup-refused");
    m_x.Key("Return");
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor$"));
    EXPECT_EQ(m_x.Windows("^Quillmoor Setup$").size(), 1u);
    m_x.Key("Escape");
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor Setup$"));
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPort", ""), port);
}

TEST_F(X11Test, GoBringsThePicturesIntoTheStrip)
{
    const QColor colors[] = {QColor(255, 0, 0), QColor(0, 200, 0), QColor(0, 0, 255)};
    const char* names[] = {"red.png", "green.png", "blue.png"};
    for (int i = 0; i < 3; ++i)
        m_server.AddArticle("alt.pics", Picture(i + 1, names[i], Png(200, 150, colors[i])));
    WriteFileBytes("Groups.127.0.0.1", "alt.pics\r\n");
    WriteSettings();
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    QImage before;
    Shot(main, "main-before-pass", &before);
    for (QColor c : colors) EXPECT_EQ(Count(before, c), 0);

    m_x.Key("Return");  // Go, the default button
    QImage after;
    const bool shown = CX11Session::WaitUntil([&] {
        Shot(main, "main-after-pass", &after);
        for (QColor c : colors)
            if (Count(after, c) < 60 * 40) return false;
        return true;
    });
    EXPECT_TRUE(shown) << "the strip does not show the three pictures; see x11-main-after-pass.png";
    for (const char* name : names) EXPECT_TRUE(FileExists(m_dl + name)) << name;
    // Their thumbnails are where the desktop looks for them.
    EXPECT_EQ(QDir(QString::fromStdString(m_dir.Path() + "/cache/thumbnails/normal")).entryList({"*.png"}).size(), 3);
}

// The window manager's close during a pass stops it, also in a wait for a
// server that never answers, and the window closes once the pass has
// ended; the program exits as after Close.
TEST_F(X11Test, TheCloseCommandDuringAPassStopsItAndTheWindowClosesAtItsEnd)
{
    m_server.AddArticle("alt.pics", Picture(1, "p.png", Png(20, 20, Qt::red)));
    WriteFileBytes("Groups.127.0.0.1", "alt.pics\r\n");
    HoldGroupReply();  // released only when the test ends
    WriteSettings();
    WriteProfileString("Quillmoor", "NNTPTimeout", "86400");  // only the stop can end the wait
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    m_x.Key("Return");
    ASSERT_TRUE(CX11Session::WaitUntil([&] { return m_held.load(); }));
    m_x.Focus(main);
    m_x.Key("alt+F4");  // openbox's close: the window manager asks the window to close
    EXPECT_TRUE(m_x.WaitForNoWindow(kMainPattern));
    EXPECT_EQ(m_program.Wait(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(FileExists(m_dl + "p.png"));
    for (const std::string& c : m_server.Commands()) EXPECT_NE(c, "ARTICLE");
}

// Go disables itself; the focus goes to Stop, so Space stops the pass
// rather than open About.
TEST_F(X11Test, SpaceRightAfterGoPressesStop)
{
    m_server.AddArticle("alt.pics", Picture(1, "p.png", Png(20, 20, Qt::red)));
    WriteFileBytes("Groups.127.0.0.1", "alt.pics\r\n");
    HoldGroupReply();
    WriteSettings();
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    m_x.Key("Return");
    ASSERT_TRUE(CX11Session::WaitUntil([&] { return m_held.load(); }));
    m_x.Key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_x.Windows("^About Quillmoor$").empty());
    m_release = true;
    // Stopped before its first article: the pass ends without fetching it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(m_x.Windows("^About Quillmoor$").empty());
    EXPECT_FALSE(FileExists(m_dl + "p.png"));
    for (const std::string& c : m_server.Commands()) EXPECT_NE(c, "ARTICLE");
    Shot(main, "main-stopped-with-space");
}

// Pictures that look like photographs for the screenshots: a sky of one
// hue over a hill of another, a sun, and noise.
void WritePhotos(const std::string& dir, int count)
{
    std::mt19937 rng(5);
    const time_t now = ::time(nullptr);
    for (int i = 0; i < count; ++i) {
        const int w = 480 + int(rng() % 3) * 80, h = 360;
        QImage image(w, h, QImage::Format_RGB32);
        const int sky = int(rng() % 360), land = int(rng() % 360);
        const int sunX = int(rng() % unsigned(w)), sunY = int(rng() % unsigned(h / 2)), hill = h / 2 + int(rng() % 80);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const double ridge = hill + 30 * std::sin(x / 60.0 + i);
                QColor c = y < ridge ? QColor::fromHsv(sky, 120 + y * 100 / h, 250 - y * 80 / h)
                                     : QColor::fromHsv(land, 180, 160 - (y - int(ridge)) * 80 / h);
                const int dx = x - sunX, dy = y - sunY;
                if (y < ridge && dx * dx + dy * dy < 900) c = QColor(255, 240, 200);
                const int n = int(rng() % 9) - 4;
                line[x] = qRgb(std::clamp(c.red() + n, 0, 255), std::clamp(c.green() + n, 0, 255),
                               std::clamp(c.blue() + n, 0, 255));
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "/img%03d.jpg", i + 1);
        image.save(QString::fromStdString(dir + name), "JPEG", 85);
        const time_t when = now - (count - i) * 60;
        utimbuf times{when, when};
        ::utime((dir + name).c_str(), &times);
    }
}

// Maximized from the title bar, as a user would, and back; resized; and
// after Close, the next start opens at the size and place it had.
TEST_F(X11Test, TheMainWindowGrowsAndComesBackWhereItWas)
{
    WritePhotos(m_dl, 24);
    WriteFileBytes(m_dl + "HistLog.txt", "not a picture\r\n");
    WriteSettings();
    std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    ExpectResizable(main);
    const QRect normal = m_x.Geometry(main);
    const QRect screen(0, 0, 1280, 1024);
    EXPECT_TRUE(screen.contains(normal)) << normal.x() << "," << normal.y() << " " << normal.width() << "x"
                                         << normal.height();

    const QPoint title(normal.center().x(), normal.top() - 8);
    m_x.DoubleClick(title);
    ASSERT_TRUE(CX11Session::WaitUntil([&] { return m_x.Geometry(main).width() >= 1200; }));
    EXPECT_NE(m_x.Property(main, "_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot(main, "gallery-maximized");
    const QRect maximized = m_x.Geometry(main);
    m_x.DoubleClick(QPoint(maximized.center().x(), maximized.top() - 8));
    ASSERT_TRUE(CX11Session::WaitUntil([&] { return m_x.Geometry(main) == normal; }));

    m_x.Run("xdotool windowsize --sync " + main + " 1000 760");
    ASSERT_TRUE(CX11Session::WaitUntil([&] { return m_x.Geometry(main).size() == QSize(1000, 760); }));
    const QRect resized = m_x.Geometry(main);
    m_x.Focus(main);
    m_x.Key("alt+F4");
    EXPECT_EQ(m_program.Wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(GetProfileString("Quillmoor", "MainWindowGeometry", ""),
              std::to_string(resized.x()) + "," + std::to_string(resized.y()) + ",1000,760");

    main = StartProgram();
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(m_x.Geometry(main), resized);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot(main, "gallery");

    // A double-click on the first picture opens it in the viewer; Right
    // shows the next, Escape goes back.
    QPoint first;
    {
        CMainDlg offscreen;
        offscreen.resize(resized.size());
        offscreen.show();
        QListView* view = offscreen.StripView();
        QCoreApplication::processEvents();
        first = view->viewport()->mapTo(&offscreen, QPoint(view->gridSize().width() / 2, view->gridSize().height() / 3));
    }
    m_x.DoubleClick(resized.topLeft() + first);
    const std::string viewer = m_x.WaitForWindow("^img024\\.jpg \\(1 of 24\\) - Quillmoor$");
    ASSERT_FALSE(viewer.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shot(viewer, "viewer");
    m_x.Key("Right");
    EXPECT_FALSE(m_x.WaitForWindow("^img023\\.jpg \\(2 of 24\\) - Quillmoor$").empty());
    m_x.Key("Escape");
    EXPECT_TRUE(m_x.WaitForNoWindow("^img0.*"));
    EXPECT_EQ(m_x.Windows(kMainPattern).size(), 1u);
}

// Remembered on a screen that is not there now: the window opens on the
// screen, at its own size.
TEST_F(X11Test, AWindowRememberedOffTheScreenOpensOnIt)
{
    WriteSettings();
    WriteProfileString("Quillmoor", "MainWindowGeometry", "3000,2000,900,700");
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    const QRect at = m_x.Geometry(main);
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x"
                                                     << at.height();
    EXPECT_NE(at.size(), QSize(900, 700));
}

TEST_F(X11Test, GroupsRefreshAddAndOk)
{
    m_server.SetListLines({"alt.pictures.one 1 1 y", "comp.misc 1 1 y", "alt.pictures.two 1 1 y"});
    WriteSettings();
    WriteProfileString("Quillmoor", "GroupIncl", "pictures");
    QPoint refresh, add, ok;
    QColor selected;
    {
        CGroupSelectDlg offscreen;
        selected = offscreen.AllGroups()->palette().color(QPalette::Highlight);
        refresh = Center(offscreen.Controls().Item(res::IDC_REFRESH), &offscreen);
        add = Center(offscreen.Controls().Item(res::IDC_ADDGROUP), &offscreen);
        ok = Center(offscreen.Controls().Item(res::IDOK), &offscreen);
    }
    const std::string main = StartProgram();
    ASSERT_FALSE(main.empty());
    m_x.Key("alt+g");
    const std::string groups = m_x.WaitForWindow("^Quillmoor Group Select$");
    ASSERT_FALSE(groups.empty());
    const QPoint origin = m_x.Geometry(groups).topLeft();
    m_x.Click(origin + refresh);
    ASSERT_TRUE(CX11Session::WaitUntil([&] {
        for (const std::string& c : m_server.Commands())
            if (c == "LIST") return true;
        return false;
    }));
    // The refresh has ended when its first name is selected.
    QImage shot;
    ASSERT_TRUE(CX11Session::WaitUntil([&] {
        Shot(groups, "group-select-refreshed", &shot);
        return Count(shot, selected, 8) > 2000;  // a whole row, not a focus frame
    }));
    m_x.Click(origin + add);  // the first entry is selected after a refresh
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shot(groups, "group-select-added");
    m_x.Click(origin + ok);
    ASSERT_TRUE(m_x.WaitForNoWindow("^Quillmoor Group Select$"));
    EXPECT_EQ(ReadFileBytes("Groups.127.0.0.1"), "alt.pictures.one\r\n");
    EXPECT_EQ(ReadFileBytes("AllGroups.127.0.0.1"), "alt.pictures.two\r\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // This process only lays out the same dialogs to know where to click.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QByteArray runtime = QDir::tempPath().toUtf8() + "/quillmoor-x11-XXXXXX";
    if (::mkdtemp(runtime.data())) qputenv("XDG_RUNTIME_DIR", runtime);
    int status;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    QDir(QString::fromLocal8Bit(runtime)).removeRecursively();
    return status;
}

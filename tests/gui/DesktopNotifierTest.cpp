/*
 * Checks the desktop notice about saved pictures, from its wording alone up to passes run in a
 * real main window. Where a bus is needed, a test starts a dbus-daemon in a temporary directory
 * and hands CDesktopNotifier a connection to it. In the window test a fake service on one
 * connection records the Notify calls that the window's notifier sends over another. The order
 * there matters: the bus, then the fake object and its service name, then the window with its
 * notifier replaced, and only then a pass.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QImage>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "gui/GuiSupport.h"
#include "support/JobFixture.h"
#include "ui/DesktopNotifier.h"
#include "ui/MainDlg.h"
#include "ui/PictureStripModel.h"

namespace {

// A session bus of our own (dbus-daemon, with nothing to start on demand),
// so that no test speaks to the desktop of whoever runs it.
class CPrivateBus {
public:
    // Each early return leaves m_address empty, which is how Running() learns of the failure.
    CPrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return;
        // With unix:dir the daemon picks a socket name inside the temporary directory, so the
        // address is known only once the daemon prints it.
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                QFile::encodeName(m_dir.path()) +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                "</policy></busconfig>\n");
        f.close();
        // --nofork keeps the daemon the direct child of m_daemon, so that terminate() reaches it;
        // --print-address=1 sends the address to its standard output, read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted()) return;
        // Output may arrive in pieces, so wait for a whole line; the loop also ends when 20
        // seconds bring nothing or the daemon exits.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(20000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~CPrivateBus()
    {
        // Qt keeps connections by name for the whole process, so each one opened here is dropped
        // before its daemon goes.
        for (const QString& name : m_names) QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    bool Running() const { return !m_address.isEmpty(); }
    QDBusConnection Connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    // Holds the configuration and the socket. Declared before m_daemon, it is destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// Stands in for the desktop's notification service.
class CFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app, icon, summary, body;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Notice> notices;

public slots:
    // The parameter types form the D-Bus signature that callers must match, so even the unnamed
    // ones have to stay.
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout)
    {
        notices.push_back({app, icon, summary, body, hints, timeout});
        // Ids run 1, 2, 3: the notification specification does not allow 0.
        return uint(notices.size());
    }
};

TEST(DesktopNotifierTest, TheNoticeNamesTheCountAndTheDirectoryFromHome)
{
    struct Case {
        int count;
        const char* directory;
        const char* text;
    };
    // The home is passed as "/home/me/". A trailing slash is dropped except from "/" itself, and
    // "/home/meg" must not match although it begins with "/home/me".
    const Case cases[] = {
        {12, "/home/me/Pictures/usenet/", "12 pictures saved to ~/Pictures/usenet"},
        {1, "/home/me/Pictures/usenet", "1 picture saved to ~/Pictures/usenet"},
        {3, "/home/me/", "3 pictures saved to ~"},
        {2, "/home/meg/pics/", "2 pictures saved to /home/meg/pics"},  // another home
        {4, "/", "4 pictures saved to /"},
        {5, "pics/", "5 pictures saved to pics"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDesktopNotifier::PicturesSavedText(c.count, c.directory, "/home/me/"), c.text) << c.directory;
}

TEST(DesktopNotifierTest, WithoutABusOrAServiceNothingHappens)
{
    // Discards boxes recorded earlier, so that the last check sees only this test's.
    TakeMessageBoxes();
    CDesktopNotifier noBus{QDBusConnection(QStringLiteral("no such connection"))};
    EXPECT_FALSE(noBus.PicturesSaved(3, "/tmp/pics/"));

    CPrivateBus bus;
    ASSERT_TRUE(bus.Running()) << "no dbus-daemon (scripts/setup installs it)";
    CDesktopNotifier noService{bus.Connect(QStringLiteral("quillmoor-test-alone"))};
    EXPECT_TRUE(noService.PicturesSaved(3, "/tmp/pics/"));  // sent, and nobody there
    EXPECT_TRUE(TakeMessageBoxes().empty());
}

class MainWindowNoticeTest : public JobFixture {};

// A tiny picture of its own for each n: the gallery shows only what reads as one.
std::string TinyPng(int n)
{
    QImage image(4, 4, QImage::Format_RGB32);
    // 17 is odd, so the red value alone differs for every n from 0 to 255; n = 13 gives (221, 21,
    // 181).
    image.fill(QColor(n * 17 % 256, n * 41 % 256, n * 73 % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST_F(MainWindowNoticeTest, APassThatSavedPicturesEndsWithANotice)
{
    CPrivateBus bus;
    ASSERT_TRUE(bus.Running()) << "no dbus-daemon (scripts/setup installs it)";
    QDBusConnection service = bus.Connect(QStringLiteral("quillmoor-test-service"));
    CFakeNotifications fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    // Claimed after the object is registered, so that no call finds the name without the object.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    for (int i = 1; i <= 12; ++i)
        m_server->AddArticle("alt.pics", Picture(i, "p" + std::to_string(i) + ".png", TinyPng(i)));
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    d.Notifier() = CDesktopNotifier(bus.Connect(QStringLiteral("quillmoor-test-window")));
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto pass = [&] {
        d.OnGo();
        ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    };
    // m_dl ends in a slash, which the notice leaves out.
    const QString shown = QString::fromStdString(m_dl).chopped(1);  // not under $HOME
    pass();
    ASSERT_TRUE(WaitUntil([&] { return fake.notices.size() == 1; }));
    EXPECT_EQ(fake.notices[0].summary, "12 pictures saved to " + shown);
    EXPECT_EQ(fake.notices[0].app, "Quillmoor");
    EXPECT_EQ(fake.notices[0].hints.value("desktop-entry").toString(), "org.quillmoor.Quillmoor");
    // The job's own messages brought each saved file into the gallery,
    // which checks each off the window's thread.
    EXPECT_TRUE(WaitUntil([&] { return d.Strip()->rowCount() == 12 && d.Strip()->PendingWork() == 0; }));
    // Repeats the count alone, so that a failure prints the number of rows reached.
    EXPECT_EQ(d.Strip()->rowCount(), 12);

    // The first twelve articles are still on the server, so a count of 1 shows that only newly
    // saved pictures are counted.
    m_server->AddArticle("alt.pics", Picture(13, "p13.png", TinyPng(13)));
    pass();  // counted afresh
    ASSERT_TRUE(WaitUntil([&] { return fake.notices.size() == 2; }));
    EXPECT_EQ(fake.notices[1].summary, "1 picture saved to " + shown);

    pass();  // nothing new: no notice
    // A missing notice gives nothing to wait for, so a late one gets 200 ms to arrive.
    QTest::qWait(200);
    EXPECT_EQ(fake.notices.size(), 2u);
}

}  // namespace

#include "DesktopNotifierTest.moc"

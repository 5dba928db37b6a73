/*
 * Starts the GUI test program and gives its tests their shared helpers. main sets up the
 * environment, builds the one QApplication and routes message box texts into g_boxes, which
 * TakeMessageBoxes hands over and empties. The waiting helpers run Qt's event loop, so they need
 * that application alive.
 */
#include "gui/GuiSupport.h"

#include <QDir>
#include <cstdlib>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "ui/MessageBox.h"

namespace {
std::vector<std::string> g_boxes;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // Reached only when pred has just failed, so a condition that already holds succeeds even
        // with a timeout of 0.
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

std::vector<std::string> TakeMessageBoxes()
{
    std::vector<std::string> out;
    out.swap(g_boxes);
    return out;
}

void WhenModalOpens(const std::function<void(QWidget*)>& action)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before action runs: action may spin a nested event loop, as Screenshot does,
            // and another tick there would run it again.
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start(10);
}

void Screenshot(QWidget* window, const std::string& name)
{
    // Let held repaints and pending layout happen first.
    QEventLoop settle;
    QTimer::singleShot(80, &settle, &QEventLoop::quit);
    settle.exec();
    QDir().mkpath(QStringLiteral(QUILLMOOR_SCREENSHOTS));
    window->grab().save(QStringLiteral(QUILLMOOR_SCREENSHOTS) + "/" + QString::fromStdString(name) + ".png");
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Private runtime and cache directories: thumbnails the windows make go
    // there, not into the user's cache. No session bus either, unless a
    // test starts one of its own.
    QByteArray runtime = QDir::tempPath().toUtf8() + "/quillmoor-gui-XXXXXX";
    // mkdtemp replaces the X's in place, so runtime then names the real directory for the removal
    // at the end.
    if (::mkdtemp(runtime.data())) qputenv("XDG_RUNTIME_DIR", runtime);
    QByteArray cache = QDir::tempPath().toUtf8() + "/quillmoor-cache-XXXXXX";
    if (::mkdtemp(cache.data())) qputenv("XDG_CACHE_HOME", cache);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    int status;
    {
        // The inner scope destroys the application before its directories are removed.
        QApplication app(argc, argv);
        SetMessageBoxHook([](const QString& text) { g_boxes.push_back(text.toStdString()); });
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    QDir(QString::fromLocal8Bit(runtime)).removeRecursively();
    QDir(QString::fromLocal8Bit(cache)).removeRecursively();
    return status;
}

// Tells the desktop's notification service (org.freedesktop.Notifications
// on the session bus) what a pass brought. Where no such service runs, or
// no session bus, nothing happens and nobody is told.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

class CDesktopNotifier {
public:
    // Without a bus, the session bus, looked up at the first notice.
    CDesktopNotifier() = default;
    explicit CDesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

    // "12 pictures saved to ~/Pictures/usenet": the directory without its
    // final separator, the home directory shown as "~".
    static QString PicturesSavedText(int count, const QString& directory, const QString& home);
    // Sends that notice; false when there was no bus to send it on. Never
    // waits for the service.
    bool PicturesSaved(int count, const QString& directory);

private:
    std::optional<QDBusConnection> m_bus;
};

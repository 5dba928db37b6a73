/*
 * Words a notice about saved pictures and puts it on the session bus as a Notify call, without
 * waiting for a reply.
 */
#include "ui/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDir>
#include <QStringList>
#include <QVariantMap>

QString CDesktopNotifier::PicturesSavedText(int count, const QString& directory, const QString& home)
{
    QString shown = directory;
    while (shown.size() > 1 && shown.endsWith('/')) shown.chop(1);
    QString h = home;
    while (h.size() > 1 && h.endsWith('/')) h.chop(1);
    // The slash after h keeps a mere common beginning from matching: with home /home/u,
    // /home/u/pics becomes ~/pics, but /home/user stays. A home of "/" is not shortened.
    if (h.size() > 1 && (shown == h || shown.startsWith(h + '/'))) shown = '~' + shown.mid(h.size());
    return QStringLiteral("%1 %2 saved to %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"), shown);
}

bool CDesktopNotifier::PicturesSaved(int count, const QString& directory)
{
    // Looked up once and then kept, even if the connection failed.
    if (!m_bus) m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected()) return false;
    // A true result means the message was queued, not that a notice was shown.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Quillmoor") << 0u << QStringLiteral("org.quillmoor.Quillmoor")
         << PicturesSavedText(count, directory, QDir::homePath()) << QString() << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("org.quillmoor.Quillmoor")}} << -1;
    // The answer, or the bus's "no such service", is of no use to us.
    return m_bus->send(call);
}

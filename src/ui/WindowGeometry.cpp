/*
 * Carries a window's geometry to profile text and back, with no state of its own between calls.
 * Save sends the normal rectangle through Format; Restore reads it by Parse and takes it only if
 * one screen holds it whole and it meets the window's minimum size, otherwise it sizes by Fitted.
 * The minimum size must therefore be set before Restore is called.
 */
#include "ui/WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include "platform/Profile.h"

namespace {
const char kSection[] = "Quillmoor";
const char kMaximized[] = "maximized";
// What a window manager's title bar and borders take around a client
// area, at most; the frame is not known before the window is shown.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
}  // namespace

CString CWindowGeometry::Format(const Stored& s)
{
    QString text = QStringLiteral("%1,%2,%3,%4").arg(s.rect.x()).arg(s.rect.y()).arg(s.rect.width()).arg(s.rect.height());
    if (s.bMaximized) text += QStringLiteral(",") + kMaximized;
    return text.toStdString();
}

bool CWindowGeometry::Parse(const CString& text, Stored& s)
{
    const QStringList parts = QString::fromStdString(text).split(',');
    if (parts.size() != 4 && parts.size() != 5) return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    if (v[2] <= 0 || v[3] <= 0) return false;
    if (parts.size() == 5 && parts[4].trimmed() != kMaximized) return false;
    // Written only after every check, so a refused text leaves the caller's s untouched.
    s.rect = QRect(v[0], v[1], v[2], v[3]);
    s.bMaximized = parts.size() == 5;
    return true;
}

QScreen* CWindowGeometry::ScreenHolding(const QRect& rect)
{
    // A rectangle straddling two monitors is held by neither and counts as not fitting.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(rect)) return screen;
    return nullptr;
}

QSize CWindowGeometry::Fitted(QSize size, const QScreen* screen)
{
    if (!screen) return size;
    const QSize room = screen->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    // With 1920x1040 available, room is 1904x992, so 2000x900 becomes 1904x900. The lower bound
    // keeps a tiny screen from giving a zero or negative size.
    return size.boundedTo(room).expandedTo(QSize(1, 1));
}

bool CWindowGeometry::Restore(QWidget* window, const CString& key, QSize defaultSize)
{
    Stored s;
    if (Parse(GetProfileString(kSection, key, ""), s) && ScreenHolding(s.rect) &&
        s.rect.width() >= window->minimumWidth() && s.rect.height() >= window->minimumHeight()) {
        window->setGeometry(s.rect);
        // Set after the geometry, which stays as the size to return to from maximized.
        if (s.bMaximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return true;
    }
    // Placed where the window manager (or a dialog's own rule) puts it.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // The minimum size is applied last, so it wins even over the screen's room.
    window->resize(Fitted(defaultSize, screen).expandedTo(window->minimumSize()));
    return false;
}

void CWindowGeometry::Save(const QWidget* window, const CString& key)
{
    Stored s;
    // Full screen is stored as maximized and comes back as that.
    s.bMaximized = window->isMaximized() || window->isFullScreen();
    s.rect = s.bMaximized ? window->normalGeometry() : window->geometry();
    if (!s.rect.isValid()) return;  // maximized from the start: no normal size known
    WriteProfileString(kSection, key, Format(s));
}

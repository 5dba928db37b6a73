// A window's size and place remembered in the profile ([Quillmoor], one key
// per window) and given back the next time it opens, but only where it
// fits a screen as the screens are now: a window remembered on a monitor
// since unplugged, or larger than a screen at today's scale factor, opens
// at its default size instead, shrunk to the screen it opens on.
// Stored as "x,y,width,height" of the window's normal (not maximized)
// client area, then ",maximized" when it was.
#pragma once

#include <QRect>
#include <QString>

#include "platform/String.h"

class QScreen;
class QWidget;

class CWindowGeometry {
public:
    struct Stored {
        QRect rect;
        bool bMaximized = false;
    };

    // Before the window is first shown: its remembered geometry where it
    // fits, otherwise defaultSize shrunk to the available area of the screen
    // it will open on. True when the remembered one was taken.
    static bool Restore(QWidget* window, const CString& key, QSize defaultSize);
    // Writes the window's normal geometry and whether it is maximized.
    static void Save(const QWidget* window, const CString& key);

    static CString Format(const Stored& s);
    static bool Parse(const CString& text, Stored& s);
    // The screen whose available area holds rect whole; null when none does.
    static QScreen* ScreenHolding(const QRect& rect);
    // size shrunk to fit within the available area of screen, room left for
    // a window manager's frame.
    static QSize Fitted(QSize size, const QScreen* screen);
};

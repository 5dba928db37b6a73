// The job tells the main window of each file it has saved with a posted
// WM_PICTURE_SAVED: wParam 0, lParam a CString* with the file's path,
// allocated with new by the sender and deleted by the window (also when
// the window is going away). Plain C++, no toolkit.
#pragma once

#include "platform/String.h"
#include "platform/WindowCalls.h"

constexpr unsigned WM_PICTURE_SAVED = WM_USER + 210;

inline void PostPictureSaved(IWindowCalls* window, const CString& path)
{
    window->PostMessage(WM_PICTURE_SAVED, 0, reinterpret_cast<LPARAM>(new CString(path)));
}

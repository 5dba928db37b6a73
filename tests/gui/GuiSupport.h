// Real widgets under Qt's offscreen platform: one QApplication for the
// test program, waits that run a real event loop, message boxes recorded
// instead of shown, and screenshots of windows.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Runs the event loop until pred holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
// Message boxes shown since the last call.
std::vector<std::string> TakeMessageBoxes();
// Runs action on the modal dialog that opens next, from within its loop.
void WhenModalOpens(const std::function<void(QWidget*)>& action);
// Saves the window's picture as screenshots/<name>.png under the build dir.
void Screenshot(QWidget* window, const std::string& name);

// Failures show Qt's strings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

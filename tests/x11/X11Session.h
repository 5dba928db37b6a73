// A private X display for tests of what only a window manager shows: Xvfb
// on a display number it picks itself, openbox on it, a session bus of its
// own (so that the program finds one, as on a desktop, without reaching the
// bus of whoever runs the tests), and the program started there as a user
// would start it. Every process is started here
// and ended here, by its own id; nothing else on the machine is touched.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A child process, ended (TERM, then KILL) when the object goes.
class CChild {
public:
    CChild() = default;
    CChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd = "",
           int passFd = -1);
    ~CChild();
    CChild(CChild&& other) noexcept : m_pid(other.m_pid), m_status(other.m_status) { other.m_pid = -1; }
    CChild& operator=(CChild&& other) noexcept;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits for its end; its exit status, or -1 when it is still running.
    int Wait(std::chrono::milliseconds timeout);
    void Stop();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

class CX11Session {
public:
    // Starts Xvfb and openbox; a test fails (never skips) when either
    // cannot start.
    CX11Session();
    ~CX11Session();

    const std::string& Display() const { return m_display; }
    // The environment for a program on this display, with extra settings.
    std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const;

    // A command's standard output ("" when it failed); runs on this display.
    std::string Run(const std::string& command) const;
    // Visible windows whose name matches the regular expression exactly.
    std::vector<std::string> Windows(const std::string& namePattern) const;
    // Waits for one such window; "" after the time-out.
    std::string WaitForWindow(const std::string& namePattern,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool WaitForNoWindow(const std::string& namePattern,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::string Property(const std::string& window, const std::string& name) const;
    // The window's client area on the screen.
    QRect Geometry(const std::string& window) const;

    void Focus(const std::string& window) const;
    void Key(const std::string& keys) const;  // xdotool key names: "alt+s", "Return"
    void Type(const std::string& text) const;
    void Click(QPoint screen) const;
    void DoubleClick(QPoint screen) const;
    // The window with its frame, saved as PNG and returned.
    QImage Screenshot(const std::string& window, const std::string& path) const;

    static bool WaitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::string m_display;
    std::string m_bus;
    CChild m_xvfb;
    CChild m_wm;
    CChild m_busDaemon;
};

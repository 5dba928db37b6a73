/*
 * Starts a private X display, session bus and window manager for tests of the real program, then
 * drives and inspects its windows with command-line tools. CChild owns one process, from fork
 * until its exit status is collected. CX11Session starts Xvfb first, because the display number it
 * reports goes into the environment of the window manager and into each command Run executes.
 * Start-up problems are reported as test failures, not exceptions. Since the tools act on windows
 * asynchronously, tests wait by polling through WaitUntil.
 */
#include "x11/X11Session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

CChild::CChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
               int passFd)
{
    // Built before the fork, because allocating in the child of a process with several threads
    // could hang on a lock another thread held. The pointers refer to the strings in argv and env,
    // which outlive their use.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // If the fork fails m_pid is -1, and Running then reports false.
    m_pid = ::fork();
    if (m_pid == 0) {
        // Its own process group, so that an end reaches what it starts too.
        ::setpgid(0, 0);
        // The child can report trouble only through its exit status: 126 when the directory cannot
        // be entered, 127 when the program cannot be executed.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        // The program finds the descriptor at 3 whatever its number was here. If it is 3 already
        // it must be left alone, since the close would lose it.
        if (passFd >= 0 && passFd != 3) {
            ::dup2(passFd, 3);
            ::close(passFd);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

CChild& CChild::operator=(CChild&& other) noexcept
{
    if (this != &other) {
        // Ends the process held so far before taking over the other's. The other object is left
        // with -1, so its destructor does not stop the process that has moved here.
        Stop();
        m_pid = other.m_pid;
        m_status = other.m_status;
        other.m_pid = -1;
    }
    return *this;
}

CChild::~CChild() { Stop(); }

bool CChild::Running()
{
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // Follows the shell's convention for a process ended by a signal: SIGTERM (15) gives 128 +
        // 15 = 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once waitpid has collected the process the system may reuse its number, so it is
        // forgotten and cannot be signalled later.
        m_pid = -1;
        return false;
    }
    return true;
}

int CChild::Wait(std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        // -1 is no possible exit status, so Stop can tell a time-out from an end.
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void CChild::Stop()
{
    // Also collects a child that has ended by itself. One still running gets SIGTERM, then SIGKILL
    // after five seconds; the negative number addresses the whole process group made in the
    // constructor.
    if (!Running()) return;
    ::kill(-m_pid, SIGTERM);
    if (Wait(std::chrono::seconds(5)) >= 0) return;
    ::kill(-m_pid, SIGKILL);
    Wait(std::chrono::seconds(5));
}

namespace {

std::vector<std::string> BaseEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // rfind from position 0 is a test for a prefix, and the "=" in it keeps variables whose
        // names merely begin alike.
        std::string s(*e);
        // The program under test finds its display, its bus and its files
        // only where the test puts them.
        if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
            s.rfind("QT_QPA_PLATFORM=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(s);
    }
    return env;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    // Nothing is special to the shell between single quotes except the quote itself, so that one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

CX11Session::CX11Session()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    // Xvfb picks a free display and writes its number to fd 3.
    m_xvfb = CChild({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset"},
                    BaseEnvironment(), "", fds[1]);
    ::close(fds[1]);
    // The write end was closed on this side, so if Xvfb dies the read meets end of file instead of
    // blocking, and number stays empty. Otherwise the read blocks until the number is there: "99"
    // and a newline make display ":99".
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start (is the xvfb package installed? scripts/setup installs it)";
        return;
    }
    m_display = ":" + number;

    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    // --nofork keeps the daemon in the process CChild started, so that Stop reaches it. Its
    // address arrives through descriptor 3, as the display number did.
    m_busDaemon = CChild({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                         BaseEnvironment(), "", fds[1]);
    ::close(fds[1]);
    while (::read(fds[0], &c, 1) == 1 && c != '\n') m_bus += c;
    ::close(fds[0]);
    if (m_bus.empty()) ADD_FAILURE() << "dbus-daemon did not start (scripts/setup installs it)";

    m_wm = CChild({"/usr/bin/openbox", "--sm-disable"}, Environment());
    // A window manager that follows the EWMH standard puts this property on the root window, so a
    // window ID in it shows that openbox has taken over.
    if (!WaitUntil([&] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        ADD_FAILURE() << "openbox did not start on " << m_display;
}

CX11Session::~CX11Session()
{
    // The window manager ends while its display still exists; Xvfb goes last.
    m_wm.Stop();
    m_busDaemon.Stop();
    m_xvfb.Stop();
}

std::vector<std::string> CX11Session::Environment(const std::vector<std::string>& extra) const
{
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("DISPLAY=" + m_display);
    if (!m_bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus);
    for (const std::string& e : extra) env.push_back(e);
    return env;
}

std::string CX11Session::Run(const std::string& command) const
{
    std::string out;
    // The assignment holds for the one command behind it, so command should be a single program
    // call, not several joined by the shell.
    FILE* p = ::popen(("DISPLAY=" + m_display + " " + command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A command that fails gives an empty string whatever it printed, so callers see failure as
    // nothing found.
    if (::pclose(p) != 0) return std::string();
    return out;
}

std::vector<std::string> CX11Session::Windows(const std::string& namePattern) const
{
    std::istringstream in(Run("xdotool search --onlyvisible --name " + Quote(namePattern)));
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

std::string CX11Session::WaitForWindow(const std::string& namePattern, std::chrono::milliseconds timeout) const
{
    std::string found;
    WaitUntil(
        [&] {
            std::vector<std::string> ids = Windows(namePattern);
            // Only a single match counts. While none or several windows match, polling goes on,
            // and a time-out returns an empty string.
            if (ids.size() == 1) found = ids.front();
            return !found.empty();
        },
        timeout);
    return found;
}

bool CX11Session::WaitForNoWindow(const std::string& namePattern, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Windows(namePattern).empty(); }, timeout);
}

std::string CX11Session::Property(const std::string& window, const std::string& name) const
{
    return Run("xprop -id " + window + " " + name);
}

// From xwininfo: xdotool counts the frame's offset twice under a
// reparenting window manager.
QRect CX11Session::Geometry(const std::string& window) const
{
    std::istringstream in(Run("xwininfo -id " + window));
    int x = 0, y = 0, w = 0, h = 0;
    for (std::string line; std::getline(in, line);) {
        // Each line is tried against all four patterns, and only a matching one stores its number;
        // the leading space in a pattern skips any indentation. If xwininfo fails there are no
        // lines and the result is an empty rectangle at 0, 0.
        std::sscanf(line.c_str(), " Absolute upper-left X: %d", &x);
        std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &y);
        std::sscanf(line.c_str(), " Width: %d", &w);
        std::sscanf(line.c_str(), " Height: %d", &h);
    }
    return QRect(x, y, w, h);
}

// --sync returns only once the window has the focus, so that keys sent next reach it.
void CX11Session::Focus(const std::string& window) const { Run("xdotool windowfocus --sync " + window); }

// keys is left unquoted, so "Tab Return" sends two keys; Type quotes its text to keep it one
// argument.
void CX11Session::Key(const std::string& keys) const { Run("xdotool key --clearmodifiers " + keys); }

void CX11Session::Type(const std::string& text) const { Run("xdotool type --delay 20 " + Quote(text)); }

void CX11Session::Click(QPoint screen) const
{
    // mousemove --sync waits for the pointer to move, which it never does
    // when it stands there already (a second click on the same button).
    const std::string here = "x:" + std::to_string(screen.x()) + " y:" + std::to_string(screen.y()) + " ";
    // The space that ends here matters: "x:10 y:5 " does not match a pointer at "x:10 y:50 ".
    if (Run("xdotool getmouselocation").compare(0, here.size(), here) != 0)
        Run("xdotool mousemove --sync " + std::to_string(screen.x()) + " " + std::to_string(screen.y()));
    Run("xdotool click 1");
}

void CX11Session::DoubleClick(QPoint screen) const
{
    Run("xdotool mousemove --sync " + std::to_string(screen.x()) + " " + std::to_string(screen.y()));
    // One command sends both clicks 80 ms apart, close enough to count as a double click.
    Run("xdotool click --repeat 2 --delay 80 1");
}

QImage CX11Session::Screenshot(const std::string& window, const std::string& path) const
{
    // import waits for a click to choose a window when the one named has
    // gone; a test that shoots a window as it closes must not hang on that.
    Run("timeout 10 import -frame -window " + window + " " + Quote("png:" + path));
    // The image is null when the file cannot be read, which is how a failed shot shows.
    return QImage(QString::fromStdString(path));
}

bool CX11Session::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a timeout of
    // zero. Its own running time counts too, and a slow check can carry the call past the timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

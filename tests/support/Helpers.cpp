/*
 * Loopback sockets, a file size cap and child process runs, built straight on POSIX calls. A
 * client writes with SendAll and reads through a CLineReader on the descriptor ConnectLoopback
 * returned, which stays the caller's to close.
 */
#include "support/Helpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int ConnectLoopback(unsigned port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Binds with port 0, so the kernel picks an unused one, then reads it back. Nothing reserves it
// after the close, so another process may take it first.
unsigned FreeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void SendAll(int fd, const std::string& bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            // A signal came before any byte went out, so the same offset is tried again.
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += std::size_t(n);
    }
}

std::string CLineReader::ReadLine()
{
    for (;;) {
        // One receive may bring several lines or part of one: with "a\nb" pending, this call
        // returns "a\n" and "b" waits for its end.
        std::size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl + 1);
            m_pending.erase(0, nl + 1);
            return line;
        }
        ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n <= 0) return std::string();
        m_pending.append(m_buffer.data(), std::size_t(n));
    }
}

CFileSizeLimit::CFileSizeLimit(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit small = m_old;
    // Only the soft limit changes; the hard one stays, so the destructor can raise the soft limit
    // back without privilege.
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
}

CFileSizeLimit::~CFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

BatchRun RunBatch(const std::string& batch, const std::string& args)
{
    BatchRun r;
    FILE* p = ::popen((batch + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    // A batch killed by a signal has no exit status and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string LastLine(const std::string& text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    // Without an LF rfind gives npos, and npos + 1 wraps to 0, so a single line comes back whole.
    return t.substr(t.rfind('\n') + 1);
}

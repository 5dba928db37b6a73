// Small helpers shared by tests and benchmarks.
#pragma once

#include <string>
#include <sys/resource.h>

// A blocking TCP connection to 127.0.0.1:port (Nagle off); exits the
// program when nothing listens there.
int ConnectLoopback(unsigned port);
// A port on 127.0.0.1 that was free a moment ago.
unsigned FreeLoopbackPort();

// Sends all of bytes on a blocking socket (less when the peer has gone).
void SendAll(int fd, const std::string& bytes);

// Lines from a blocking socket, read in blocks of the given size and split
// at LF (kept): what a plain client does.
class CLineReader {
public:
    CLineReader(int fd, std::size_t block) : m_fd(fd), m_buffer(block, '\0') {}
    // The next line, "" once the peer has closed.
    std::string ReadLine();

private:
    int m_fd;
    std::string m_buffer;  // one receive
    std::string m_pending;
};

// Limits the size of files this process writes while it lives, so that a
// write fails as on a full disk (SIGXFSZ is ignored from then on).
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes);
    ~CFileSizeLimit();
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
};

// quillmoor-batch run in the current directory, its output (stdout and
// stderr) and exit status.
struct BatchRun {
    int status = -1;
    std::string output;
};
BatchRun RunBatch(const std::string& batch, const std::string& args = "");
std::string LastLine(const std::string& text);

#include "platform/TextFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileLock.h"

bool CTextFileReader::Open(const CString& path)
{
    Close();
    m_pFile = std::fopen(path.c_str(), "rb");
    return m_pFile != nullptr;
}

bool CTextFileReader::ReadLine(CString& line)
{
    if (!m_pFile) return false;
    ssize_t n = ::getline(&m_pBuf, &m_nBufSize, m_pFile);
    if (n < 0) return false;
    std::size_t len = static_cast<std::size_t>(n);
    if (len > 0 && m_pBuf[len - 1] == '\n') {
        --len;
        if (len > 0 && m_pBuf[len - 1] == '\r') --len;
    }
    line.assign(m_pBuf, len);
    return true;
}

void CTextFileReader::Rewind()
{
    if (m_pFile) std::rewind(m_pFile);
}

void CTextFileReader::Close()
{
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
    std::free(m_pBuf);
    m_pBuf = nullptr;
    m_nBufSize = 0;
}

bool ReadTextLines(const CString& path, CStringList& lines)
{
    CTextFileReader reader;
    if (!reader.Open(path)) return false;
    CString line;
    while (reader.ReadLine(line)) lines.AddTail(line);
    return true;
}

CString JoinCrLf(const CStringList& lines)
{
    CString out;
    for (const CString& s : lines) {
        out += s;
        out += "\r\n";
    }
    return out;
}

bool ReadWholeFile(const CString& path, CString& bytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

namespace {

// The file a rewrite of path replaces: path itself, or, where path is a
// symlink, the file at the end of its links (a dangling link names the file
// to make). A relative link counts from its own directory. False, with
// errno set, when the links do not end.
bool RewriteTarget(const CString& path, CString& target)
{
    target = path;
    for (int hop = 0; hop < 40; ++hop) {  // the kernel's own bound on links in a path
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (std::size_t(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        const CString to(link, std::size_t(n));
        const std::size_t slash = target.rfind('/');
        target = to[0] == '/' || slash == CString::npos ? to : target.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool AtomicWriteFile(const CString& path, const CString& bytes, unsigned mode, bool bSync)
{
    // A link stays a link (a dotfile manager's, or a file kept on another
    // disk): the file it leads to is the one replaced, from beside it.
    CString target;
    if (!RewriteTarget(path, target)) return false;

    // The temporary file stays locked until it has been renamed or removed:
    // a cleaner at another process's start then leaves it alone.
    CString tmpl;
    const CString pattern = AtomicTempPattern(target);
    int fd = CreateLockedFile(
        [&] { return pattern.substr(0, pattern.size() - 6) + RandomNameChars(6); }, 0600, tmpl);
    if (fd < 0) return false;

    struct stat st;
    mode_t finalMode;
    if (::stat(target.c_str(), &st) == 0) {
        // Never more open than asked: a file of secrets made by hand with
        // the usual umask becomes its owner's alone.
        finalMode = st.st_mode & 07777 & (static_cast<mode_t>(mode) | 07000);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        finalMode = static_cast<mode_t>(mode) & ~mask;
    }

    bool ok = ::fchmod(fd, finalMode) == 0 && WriteAll(fd, bytes.c_str(), bytes.size()) &&
              (!bSync || ::fsync(fd) == 0);
    // A close can still report a failed write (a network file system does):
    // it is checked before the rename, on a second descriptor of the file,
    // so that the lock, which goes with the last one, lasts until then.
    const int keep = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (keep < 0) ok = false;
    if (::close(fd) != 0) ok = false;
    fd = keep;
    if (ok && ::rename(tmpl.c_str(), target.c_str()) == 0) {
        ::close(fd);
        return true;
    }
    const int error = errno;  // the caller may say why
    ::unlink(tmpl.c_str());
    if (fd >= 0) ::close(fd);
    errno = error;
    return false;
}

bool AppendToFile(const CString& path, const CString& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.c_str(), bytes.size());
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool MakePrivateDirs(const CString& dir)
{
    if (dir.empty()) return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t slash = dir.find_last_of('/');
    if (slash != CString::npos && slash > 0 && !MakePrivateDirs(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

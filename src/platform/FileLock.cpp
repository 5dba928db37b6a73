/*
 * Uses flock locks to tell a file in use from an abandoned one. CreateLockedFile hands out a new
 * file whose descriptor carries the lock, and RemoveStaleFiles deletes a file only after getting
 * that lock without waiting. The lock lasts as long as the open descriptor, so closing it is the
 * release. The name functions build and recognise the temporary pattern.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <dirent.h>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Does not wait; errno stays as flock left it, and TryLock reads it to tell Busy from NoFile.
bool LockNow(int fd)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool LockWaiting(int fd)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

constexpr char kTempTag[] = ".tmp.";
constexpr std::size_t kTempRandom = 6;

bool IsRandomPart(const CString& s)
{
    if (s.size() != kTempRandom) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

CFileLock::Result CFileLock::TryLock(const CString& path)
{
    Unlock();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return NoFile;
    if (!LockNow(fd)) {
        // Read before close, which may overwrite errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Busy : NoFile;
    }
    m_fd = fd;
    return Locked;
}

void CFileLock::Unlock()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int CreateLockedFile(const std::function<CString()>& newName, unsigned mode, CString& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = newName();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd < 0) {
            // Only a taken name is worth another try; other errors go straight to the caller.
            if (errno == EEXIST) continue;
            return -1;
        }
        // A file system without locks (NFS with no lock manager) gives the
        // file unlocked: a cleaner cannot lock it there either, so it
        // leaves it alone.
        if (!LockWaiting(fd)) return fd;
        // A cleaner that found the file before we locked it has removed it
        // by now (it holds the lock while it does): ours is then nameless.
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

int RemoveStaleFiles(const CString& dir, const std::function<bool(const CString& name)>& ours)
{
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    // From here d owns dfd: closedir closes it, so openat and unlinkat may use it until the loop
    // ends.
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return 0;
    }
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        CString name = e->d_name;
        if (name == "." || name == ".." || !ours(name)) continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
        int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // The lock is held from before the unlink until close, so a writer waiting in
        // CreateLockedFile wakes to a link count of 0 and takes a new name.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0 && LockNow(fd) &&
            ::unlinkat(dfd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

CString RandomNameChars(std::size_t n)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so calls need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
    CString s(n, 'x');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

CString AtomicTempPattern(const CString& path) { return path + kTempTag + CString(kTempRandom, 'X'); }

bool IsAtomicTempOf(const CString& name, const CString& targetName)
{
    const std::size_t tag = sizeof kTempTag - 1;
    if (name.size() != targetName.size() + tag + kTempRandom) return false;
    return name.compare(0, targetName.size(), targetName) == 0 &&
           name.compare(targetName.size(), tag, kTempTag) == 0 &&
           IsRandomPart(name.substr(targetName.size() + tag));
}

bool AtomicTempTarget(const CString& name, CString& target)
{
    // 5 + 6 = 11: "a.ini.tmp.Ab3xY9" has 16 characters, which leaves "a.ini" as target. A name of
    // 11 or fewer has no room for a target and is refused; with a longer one target is overwritten
    // even when the result is false.
    const std::size_t tail = sizeof kTempTag - 1 + kTempRandom;
    if (name.size() <= tail) return false;
    target = name.substr(0, name.size() - tail);
    return IsAtomicTempOf(name, target);
}

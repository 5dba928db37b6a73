#include "decode/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileLock.h"
#include "platform/TextFile.h"

namespace {

constexpr char kTempSuffix[] = ".part";
constexpr std::size_t kRandom = 6;
// The poster's name in a temporary name is cut to this: the temporary name
// must fit where the final one fits.
constexpr std::size_t kTempNameChars = 100;
constexpr int kMaxNumber = 9999;

bool IsRandomChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsNameError(int err)
{
    return err == ENAMETOOLONG || err == EILSEQ || err == EINVAL || err == EEXIST || err == EISDIR;
}

// An unnamed file is given its name through its descriptor's entry in
// /proc, which a container may lack.
CString ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool ReadExactlyAt(int fd, unsigned char* data, std::size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, data, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        n -= std::size_t(got);
        at += got;
    }
    return true;
}

bool UnnamedFilesWork()
{
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}

}  // namespace

std::atomic<bool> COutputFile::s_bUnnamedAllowed{true};
thread_local IContentCheck* COutputFile::t_pCheck = nullptr;

COutputFile::CContentCheckScope::CContentCheckScope(IContentCheck* check) : m_pBefore(t_pCheck)
{
    t_pCheck = check;
}

COutputFile::CContentCheckScope::~CContentCheckScope() { t_pCheck = m_pBefore; }

COutputFile::~COutputFile()
{
    Abandon();
    EVP_MD_CTX_free(m_pSha);
}

void COutputFile::Hash(const void* data, std::size_t n)
{
    if (m_bHash && m_pSha && n > 0) EVP_DigestUpdate(m_pSha, data, n);
}

bool COutputFile::HeldElsewhere(unsigned char* sha256)
{
    if (!m_bHash || !m_pSha || !t_pCheck) return false;
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(m_pSha, sha256, &n) != 1) {
        EVP_MD_CTX_free(m_pSha);  // no hash, so no check either
        m_pSha = nullptr;
        return false;
    }
    CString held;
    if (!t_pCheck->Held(m_nSize, sha256, m_strName, held) || held.empty()) return false;
    // Nothing of it is written: the picture is the file already held.
    Abandon();
    m_bCommitted = true;
    m_bIdentical = true;
    m_strFinalName = held;
    m_strFinalPath = m_strDirectory + held;
    return true;
}

CString COutputFile::SafeName(const CString& name)
{
    CString safe = name;
    for (char& c : safe) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    if (IsTempName(safe)) safe[0] = '_';
    return safe;
}

bool COutputFile::IsTempName(const CString& n)
{
    const std::size_t suffix = sizeof kTempSuffix - 1;
    if (n.size() < 2 + 1 + kRandom + suffix || n[0] != '.') return false;
    if (n.compare(n.size() - suffix, suffix, kTempSuffix) != 0) return false;
    std::size_t dot = n.size() - suffix - kRandom - 1;
    if (n[dot] != '.') return false;
    for (std::size_t i = dot + 1; i < dot + 1 + kRandom; ++i)
        if (!IsRandomChar(n[i])) return false;
    return true;
}

CString COutputFile::NumberedName(const CString& name, int n)
{
    std::size_t dot = name.rfind('.');
    CString number = " (" + std::to_string(n) + ")";
    if (dot == CString::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

int COutputFile::RemoveStale(const CString& directory)
{
    return RemoveStaleFiles(directory, [](const CString& n) { return IsTempName(n); });
}

CString COutputFile::IntendedPath() const
{
    if (m_bCommitted) return m_strFinalPath;
    if (!m_strTriedPath.empty()) return m_strTriedPath;
    if (m_strName.empty()) return "";
    struct stat st;
    for (int n = 1; n <= kMaxNumber; ++n) {
        const CString path = m_strDirectory + (n == 1 ? m_strName : NumberedName(m_strName, n));
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return m_strDirectory + m_strName;
}

CString COutputFile::ErrorText() const { return std::strerror(m_nError); }

bool COutputFile::NameRefused() const { return IsNameError(m_nError); }

bool COutputFile::Fail(int err)
{
    m_nError = err;
    Abandon();
    return false;
}

bool COutputFile::Create(const CString& directory, const CString& name)
{
    Abandon();
    m_bCommitted = false;
    m_bIdentical = false;
    m_nSize = 0;
    m_nError = 0;
    m_strFinalName.clear();
    m_strFinalPath.clear();
    m_strTriedPath.clear();
    m_strName.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != CString::npos) {
        m_nError = EINVAL;
        return false;
    }
    m_strDirectory = directory;
    m_strName = name;
    // An unnamed file first, where the file system makes one: nothing of it
    // can be left behind, and it needs neither a name nor a lock.
    if (UnnamedFilesWork() && s_bUnnamedAllowed.load(std::memory_order_relaxed)) {
        // In the directory the final name will be in: directory is a
        // prefix of the path, which need not end in a separator.
        const CString path = directory + name;
        const std::size_t slash = path.rfind('/');
        const CString where = slash == CString::npos ? CString(".") : path.substr(0, slash + 1);
        m_fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0) m_bUnnamed = true;
    }
    if (m_fd < 0 && !CreateNamed()) {
        m_nError = errno;
        return false;
    }
    if (!m_pBuffer) m_pBuffer.reset(new unsigned char[kBufferSize]);
    m_nBuffered = 0;
    if (m_bHash) {
        if (!m_pSha) m_pSha = EVP_MD_CTX_new();
        if (m_pSha && EVP_DigestInit_ex(m_pSha, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(m_pSha);
            m_pSha = nullptr;
        }
    }
    return true;
}

// A fresh name of the temporary pattern beside the final one.
CString COutputFile::TempPathCandidate() const
{
    // Cut where a UTF-8 character begins: a file system that checks names
    // would refuse half of one.
    std::size_t keep = std::min(m_strName.size(), kTempNameChars);
    while (keep > 0 && keep < m_strName.size() && (static_cast<unsigned char>(m_strName[keep]) & 0xC0) == 0x80)
        --keep;
    return m_strDirectory + "." + m_strName.substr(0, keep) + "." + RandomNameChars(kRandom) + kTempSuffix;
}

bool COutputFile::CreateNamed()
{
    const int fd = CreateLockedFile([&] { return TempPathCandidate(); }, 0666, m_strTempPath);
    if (fd < 0) {
        m_strTempPath.clear();
        return false;
    }
    m_fd = fd;
    return true;
}

// An unnamed file that could not be linked (a /proc not this process's, a
// file system that makes unnamed files but no links to them): its bytes
// move to a named temporary, and later files start there.
bool COutputFile::MoveToNamed()
{
    s_bUnnamedAllowed = false;
    const int unnamed = m_fd;
    m_fd = -1;
    m_bUnnamed = false;
    bool ok = CreateNamed();
    for (off_t at = 0; ok;) {
        const ssize_t n = ::pread(unnamed, m_pBuffer.get(), kBufferSize, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(m_fd, m_pBuffer.get(), std::size_t(n));
        at += n;
    }
    const int err = errno;
    ::close(unnamed);
    errno = err;
    return ok;
}

bool COutputFile::Write(const void* data, std::size_t n)
{
    if (m_fd < 0) return false;
    m_nSize += std::int64_t(n);
    if (m_nBuffered + n > kBufferSize && !Flush()) return false;
    if (n > kBufferSize) {
        Hash(data, n);
        return WriteAll(m_fd, data, n) || Fail(errno);
    }
    std::memcpy(m_pBuffer.get() + m_nBuffered, data, n);
    m_nBuffered += n;
    return true;
}

bool COutputFile::Flush()
{
    if (m_fd < 0) return false;
    // Hashed a buffer at a time: a line at a time would cost a call each.
    Hash(m_pBuffer.get(), m_nBuffered);
    if (!WriteAll(m_fd, m_pBuffer.get(), m_nBuffered)) return Fail(errno);
    m_nBuffered = 0;
    return true;
}

// One attempt at finalPath. taken: the name exists (a file, a directory or
// a symlink, dangling or not), so the next number is to be tried.
bool COutputFile::LinkFinal(const CString& finalPath, bool& taken)
{
    taken = false;
    if (m_bUnnamed) {
        // A link never replaces a name, nor follows one that is a symlink.
        if (::linkat(AT_FDCWD, ProcFdPath(m_fd).c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        taken = errno == EEXIST;
        if (taken || IsNameError(errno)) return false;
        if (!MoveToNamed()) return false;
    }
    if (::renameat2(AT_FDCWD, m_strTempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without that kind of rename: a hard link never
    // replaces anything either.
    if (::link(m_strTempPath.c_str(), finalPath.c_str()) == 0) {
        ::unlink(m_strTempPath.c_str());
        return true;
    }
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    // Nor hard links: claim the name with a new empty file of our own, then
    // move ours over that.
    int claim = ::open(finalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) {
        taken = errno == EEXIST;
        return false;
    }
    ::close(claim);
    if (::rename(m_strTempPath.c_str(), finalPath.c_str()) == 0) return true;
    int err = errno;
    ::unlink(finalPath.c_str());
    errno = err;
    return false;
}

bool COutputFile::Commit()
{
    if (m_fd < 0 || !Flush()) return false;
    // Every byte has been handed to the file system without an error before
    // the file gets its name. No fsync: one per picture doubled the time of
    // a pass of small pictures, and the history beside them is not synced
    // either; a power cut may still cost the last pictures of a pass.
    unsigned char sha[32];
    if (HeldElsewhere(sha)) return true;
    IContentCheck* const check = m_bHash && m_pSha ? t_pCheck : nullptr;
    for (int n = 1; n <= kMaxNumber; ++n) {
        CString name = n == 1 ? m_strName : NumberedName(m_strName, n);
        CString path = m_strDirectory + name;
        bool taken = false;
        if (LinkFinal(path, taken)) {
            m_strTempPath.clear();
            // The lock was held until the file had its name; a failure the
            // close reports means its bytes may not all be there.
            if (::close(m_fd) != 0) {
                m_fd = -1;
                m_bUnnamed = false;
                int err = errno;
                ::unlink(path.c_str());
                m_nError = err;
                m_strTriedPath = path;
                return false;
            }
            m_fd = -1;
            m_bUnnamed = false;
            m_bCommitted = true;
            m_strFinalName = name;
            m_strFinalPath = path;
            if (check) check->Saved(m_nSize, sha, name);
            return true;
        }
        if (!taken) {
            const int err = errno;
            m_strTriedPath = path;
            return Fail(err);
        }
        // The same picture fetched again (a pass killed before its history
        // was saved, an article looked at twice) is the file already there.
        if (SameBytesAs(path)) {
            Abandon();
            m_bCommitted = true;
            m_bIdentical = true;
            m_strFinalName = name;
            m_strFinalPath = path;
            if (check) check->Saved(m_nSize, sha, name);
            return true;
        }
    }
    return Fail(EEXIST);
}

// Whether path is a plain file (not followed through a symlink) holding
// exactly the bytes written: the size first, then the bytes.
bool COutputFile::SameBytesAs(const CString& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == m_nSize;
    if (same) {
        std::unique_ptr<unsigned char[]> theirs(new unsigned char[kBufferSize]);
        for (off_t at = 0; same && at < m_nSize;) {
            const std::size_t want = std::size_t(std::min<std::int64_t>(m_nSize - at, std::int64_t(kBufferSize)));
            if (!ReadExactlyAt(m_fd, m_pBuffer.get(), want, at) || !ReadExactlyAt(fd, theirs.get(), want, at)) {
                same = false;
                break;
            }
            same = std::memcmp(m_pBuffer.get(), theirs.get(), want) == 0;
            at += off_t(want);
        }
    }
    ::close(fd);
    return same;
}

bool COutputFile::CommitOver(const CString& path)
{
    if (m_fd < 0 || !Flush()) return false;
    if (m_bUnnamed) {
        // Where nothing holds the path yet (a part stored the first time),
        // a link is all it takes.
        if (::linkat(AT_FDCWD, ProcFdPath(m_fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return Committed(path);
        // Else it is given a name of the temporary pattern first: a link
        // never replaces, a rename does.
        for (;;) {
            const CString temp = TempPathCandidate();
            if (::linkat(AT_FDCWD, ProcFdPath(m_fd).c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_strTempPath = temp;
                m_bUnnamed = false;
                break;
            }
            if (errno == EEXIST) continue;
            if (IsNameError(errno) || !MoveToNamed()) return Fail(errno);
            break;
        }
    }
    if (::rename(m_strTempPath.c_str(), path.c_str()) != 0) {
        m_strTriedPath = path;
        return Fail(errno);
    }
    return Committed(path);
}

bool COutputFile::Committed(const CString& path)
{
    m_strTempPath.clear();
    m_bUnnamed = false;
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        m_nError = err;
        m_strTriedPath = path;
        return false;
    }
    m_bCommitted = true;
    m_strFinalPath = path;
    const std::size_t slash = path.rfind('/');
    m_strFinalName = slash == CString::npos ? path : path.substr(slash + 1);
    return true;
}

void COutputFile::Abandon()
{
    if (m_fd < 0) return;
    if (!m_strTempPath.empty()) ::unlink(m_strTempPath.c_str());
    ::close(m_fd);  // an unnamed file goes with its last descriptor
    m_fd = -1;
    m_bUnnamed = false;
    m_strTempPath.clear();
    m_nBuffered = 0;
}

#include "decode/PartSets.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string.h>  // memrchr
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "decode/Crc32.h"
#include "decode/UUDecoder.h"
#include "platform/FileLock.h"
#include "platform/TextFile.h"

namespace {

// A record's header is six lines; a key longer than this is no key of ours.
// Above the longest line a server may send, so that any subject's key fits.
constexpr std::size_t kMaxHeader = 4 * 1024 * 1024;
// The last line of a record is found in this much of its end: a part's line
// is under a hundred characters.
constexpr std::size_t kTail = 256;
// Parts are read for assembly through one buffer of this size.
constexpr std::size_t kReadBuffer = 128 * 1024;
// A uuencoded part's line longer than this is text: no data line, nor a
// begin line the decoder could take, is anywhere near it.
constexpr std::size_t kMaxLine = 4096;

// Up to n bytes at at; fewer only at the end of the file.
bool ReadAt(int fd, char* data, std::size_t n, off_t at, std::size_t& got)
{
    for (;;) {
        const ssize_t r = ::pread(fd, data, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        got = std::size_t(r);
        return true;
    }
}

bool ReadSome(int fd, char* data, std::size_t n, std::size_t& got)
{
    for (;;) {
        const ssize_t r = ::read(fd, data, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        got = std::size_t(r);
        return true;
    }
}

// One line of [begin, end), without its line end.
CString Trimmed(const char* begin, const char* end)
{
    while (end > begin && (end[-1] == '\n' || end[-1] == '\r')) --end;
    return CString(begin, end);
}

bool ParseInt(const char*& p, const char* end, std::int64_t& value)
{
    while (p < end && *p == ' ') ++p;
    const char* start = p;
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::int64_t v = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 18) v = v * 10 + (*p++ - '0');
    if (p == digits || (p < end && *p != ' ')) {
        p = start;
        return false;
    }
    value = negative ? -v : v;
    return true;
}

bool ParseHex(const char*& p, const char* end, std::uint32_t& value)
{
    while (p < end && *p == ' ') ++p;
    std::uint32_t v = 0;
    const char* digits = p;
    for (; p < end && *p != ' ' && p - digits < 8; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | std::uint32_t(d);
    }
    if (p == digits || (p < end && *p != ' ')) return false;
    value = v;
    return true;
}

bool AtEnd(const char* p, const char* end)
{
    while (p < end && *p == ' ') ++p;
    return p == end;
}

CString Hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(v));
    return text;
}

// A file of the store read through: its size and CRC-32 come out as it is
// read.
class CPartReader {
public:
    explicit CPartReader(const CString& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CPartReader()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    CPartReader(const CPartReader&) = delete;
    CPartReader& operator=(const CPartReader&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The next bytes into buffer; got is 0 at the end. False on an error.
    // Fewer bytes than asked for are the last of a plain file: no read is
    // spent on finding the end.
    bool Read(char* buffer, std::size_t size, std::size_t& got)
    {
        got = 0;
        if (m_bEnd) return true;
        if (!ReadSome(m_fd, buffer, size, got)) return false;
        m_bEnd = got < size;
        m_crc = Crc32(m_crc, buffer, got);
        m_size += std::int64_t(got);
        return true;
    }
    std::int64_t Size() const { return m_size; }
    std::uint32_t Crc() const { return m_crc; }

private:
    int m_fd;
    bool m_bEnd = false;
    std::int64_t m_size = 0;
    std::uint32_t m_crc = 0;
};

// The lines of a uuencoded set's parts, in order, for the uudecoder: only
// the begin line, the data lines and what ends the data reach it. Text
// before, between and after (a greeting, a blank line, "cut here" lines, a
// signature) is passed over, so that it neither ends the data nor becomes
// part of it.
class CUULineFeed {
public:
    explicit CUULineFeed(CUUDecoder& decoder) : m_decoder(decoder) { m_line.reserve(kMaxLine + 1); }

    // The bytes of the parts, in order: a line may go on in the next part.
    void Feed(const char* data, std::size_t n)
    {
        while (n > 0 && !Done()) {
            const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
            const std::size_t take = lf ? std::size_t(lf - data) + 1 : n;
            if (!m_bOverlong && m_line.size() + take <= kMaxLine) {
                m_line.append(data, take);
            } else {
                m_bOverlong = true;
                m_line.clear();
            }
            if (lf) EndLine();
            data += take;
            n -= take;
        }
    }
    // The next bytes are another part's. A line that goes on into it is
    // still the part's before.
    void NextPart()
    {
        if (m_line.empty() && !m_bOverlong) StartPart();
        else m_bPartAfterLine = true;
    }
    // No more parts: a last line without its line end counts too.
    void Finish()
    {
        if (!m_line.empty() || m_bOverlong) EndLine();
    }
    // The decoder has all the data, or has failed.
    bool Done() const { return m_bFailed || m_decoder.State() >= CUUDecoder::ExpectingEnd; }

private:
    void StartPart()
    {
        m_bPartHadData = false;
        m_bPartHadText = false;
        m_bPartAfterLine = false;
    }
    void EndLine()
    {
        if (!m_bOverlong) Line();
        else if (m_bPartHadData) m_bPartHadText = true;
        m_line.clear();
        m_bOverlong = false;
        if (m_bPartAfterLine) StartPart();
    }
    void Line()
    {
        // Before the begin line the decoder itself passes text over.
        if (m_decoder.State() == CUUDecoder::Decoding) {
            // Text before a part's data and after it (a signature, "cut
            // here") is the poster's; text between two data lines of one
            // part is a data line damaged on the way, and uuencode has no
            // check that would catch what it lost.
            if (!CUUDecoder::IsDataLine(m_line.data(), m_line.size())) {
                if (m_bPartHadData) m_bPartHadText = true;
                return;
            }
            if (m_bPartHadText) {
                m_bFailed = true;
                return;
            }
            m_bPartHadData = true;
        }
        if (m_decoder.ProcessLine(m_line.c_str(), m_line.size()) == CUUDecoder::Failure) m_bFailed = true;
    }

    CUUDecoder& m_decoder;
    CString m_line;
    bool m_bOverlong = false;
    bool m_bFailed = false;
    bool m_bPartHadData = false;   // this part has given a data line
    bool m_bPartHadText = false;   // ... and text after it
    bool m_bPartAfterLine = false;  // the next part begins after the current line
};

}  // namespace

// A set's files are named by a hash of its key, which may hold any
// character; the record keeps the key itself, so a collision is noticed.
CString CPartSets::Id(const CString& key)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// The header: key, n, created, name, file size, file CRC ("-" when none);
// the file's size and CRC as the parts stored before the appended lines
// declared them (an older version kept them only here).
bool CPartSets::ReadHeader(int fd, CSet& set)
{
    set = CSet{};
    CString text;
    const char* lines[7] = {};
    std::size_t ends[6] = {};
    int found = 0;
    std::size_t scanned = 0;
    char chunk[4096];
    while (found < 6) {
        std::size_t got = 0;
        if (text.size() >= kMaxHeader || !ReadAt(fd, chunk, sizeof chunk, off_t(text.size()), got) || got == 0)
            return false;
        text.append(chunk, got);
        for (; scanned < text.size() && found < 6; ++scanned)
            if (text[scanned] == '\n') ends[found++] = scanned + 1;
    }
    lines[0] = text.data();
    for (int i = 0; i < 6; ++i) lines[i + 1] = text.data() + ends[i];
    set.key = Trimmed(lines[0], lines[1]);
    const CString n = Trimmed(lines[1], lines[2]), created = Trimmed(lines[2], lines[3]);
    set.name = Trimmed(lines[3], lines[4]);
    const CString size = Trimmed(lines[4], lines[5]), crc = Trimmed(lines[5], lines[6]);
    std::int64_t value = 0;
    const char* p = n.data();
    if (!ParseInt(p, n.data() + n.size(), value) || value < 1 || value > 1000000) return false;
    set.n = int(value);
    p = created.data();
    if (!ParseInt(p, created.data() + created.size(), set.created)) return false;
    p = size.data();
    if (!ParseInt(p, size.data() + size.size(), set.fileSize)) return false;
    p = crc.data();
    set.hasFileCrc = crc != "-";
    if (set.hasFileCrc && !ParseHex(p, crc.data() + crc.size(), set.fileCrc)) return false;
    set.headerBytes = std::int64_t(ends[5]);
    return true;
}

namespace {

// A part's line: "k y|u begin size crc", and when it was appended also
// "lines fileSize fileCrc|-". False for anything else (a line torn by a
// crash, say), which is then no part.
bool ParsePartLine(const char* p, const char* end, int n, bool& appended, int& k, bool& yenc,
                   std::int64_t& begin, std::int64_t& size, std::uint32_t& crc, int& lines,
                   std::int64_t& fileSize, bool& hasFileCrc, std::uint32_t& fileCrc)
{
    while (end > p && (end[-1] == '\n' || end[-1] == '\r')) --end;
    std::int64_t value = 0;
    if (!ParseInt(p, end, value) || value < 1 || value > n) return false;
    k = int(value);
    while (p < end && *p == ' ') ++p;
    if (end - p < 2 || (p[0] != 'y' && p[0] != 'u') || p[1] != ' ') return false;
    yenc = p[0] == 'y';
    p += 1;
    if (!ParseInt(p, end, begin) || !ParseInt(p, end, size) || size < 0 || !ParseHex(p, end, crc)) return false;
    appended = !AtEnd(p, end);
    if (!appended) return true;
    if (!ParseInt(p, end, value) || value < 1 || value > 1 << 30 || !ParseInt(p, end, fileSize)) return false;
    lines = int(value);
    while (p < end && *p == ' ') ++p;
    hasFileCrc = !(end - p >= 1 && p[0] == '-' && AtEnd(p + 1, end));
    if (!hasFileCrc) return true;
    return ParseHex(p, end, fileCrc) && AtEnd(p, end);
}

}  // namespace

// The last whole line of the record, when it is a part's line appended one
// by one: what a part costs is then independent of the set's size. torn: the
// record does not end in a line end (a crash cut its last line short).
bool CPartSets::ReadLast(int fd, const CSet& set, CStored& last, bool& torn)
{
    torn = false;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const std::int64_t size = st.st_size;
    if (size <= set.headerBytes) return false;
    const std::int64_t from = std::max(set.headerBytes, size - std::int64_t(kTail));
    char text[kTail];
    std::size_t got = 0;
    if (!ReadAt(fd, text, std::size_t(size - from), off_t(from), got) || got == 0) return false;
    torn = text[got - 1] != '\n';
    const char* end = static_cast<const char*>(::memrchr(text, '\n', got));
    if (!end) return false;
    const char* begin = static_cast<const char*>(::memrchr(text, '\n', std::size_t(end - text)));
    if (begin) {
        ++begin;
    } else if (from == set.headerBytes) {
        begin = text;
    } else {
        return false;
    }
    last = CStored{};
    return ParsePartLine(begin, end + 1, set.n, last.appended, last.k, last.yenc, last.begin, last.size, last.crc,
                         last.lines, last.fileSize, last.hasFileCrc, last.fileCrc) &&
           last.appended;
}

bool CPartSets::ReadParts(int fd, CSet& set)
{
    set.parts.clear();
    CString text;
    std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    for (off_t at = off_t(set.headerBytes);;) {
        std::size_t got = 0;
        if (!ReadAt(fd, buffer.get(), kReadBuffer, at, got)) return false;
        text.append(buffer.get(), got);
        at += off_t(got);
        if (got < kReadBuffer) break;
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        if (lf == CString::npos) break;  // torn: not a part
        CStored p;
        if (ParsePartLine(text.data() + at, text.data() + lf + 1, set.n, p.appended, p.k, p.yenc, p.begin, p.size,
                          p.crc, p.lines, p.fileSize, p.hasFileCrc, p.fileCrc))
            set.parts.push_back(p);
        at = lf + 1;
    }
    return true;
}

bool CPartSets::ReadRecord(const CString& id, CSet& set) const
{
    const int fd = ::open(RecordPath(id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadHeader(fd, set) && ReadParts(fd, set);
    ::close(fd);
    return ok;
}

// Each part stored, once: the last line for it, in the order of k.
std::vector<CPartSets::CStored> CPartSets::Latest(const CSet& set)
{
    std::vector<CStored> parts = set.parts;
    std::stable_sort(parts.begin(), parts.end(), [](const CStored& a, const CStored& b) { return a.k < b.k; });
    std::vector<CStored> latest;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (i + 1 == parts.size() || parts[i + 1].k != parts[i].k) latest.push_back(parts[i]);
    return latest;
}

// What the parts declared of the whole file: the size the last yEnc part
// gave, and the CRC the last part that gave one gave.
void CPartSets::Declared(const CSet& set, std::int64_t& fileSize, bool& hasFileCrc, std::uint32_t& fileCrc)
{
    fileSize = set.fileSize;
    hasFileCrc = set.hasFileCrc;
    fileCrc = set.fileCrc;
    for (const CStored& p : set.parts) {
        if (!p.appended || !p.yenc) continue;
        fileSize = p.fileSize;
        if (p.hasFileCrc) {
            hasFileCrc = true;
            fileCrc = p.fileCrc;
        }
    }
}

namespace {

CString HeaderText(const CString& key, int n, std::int64_t created, const CString& name, std::int64_t fileSize,
                   bool hasFileCrc, std::uint32_t fileCrc)
{
    return key + "\r\n" + std::to_string(n) + "\r\n" + std::to_string(created) + "\r\n" + name + "\r\n" +
           std::to_string(fileSize) + "\r\n" + (hasFileCrc ? Hex(fileCrc) : CString("-")) + "\r\n";
}

}  // namespace

CString CPartSets::LineText(const CStored& p)
{
    CString line = std::to_string(p.k) + (p.yenc ? " y " : " u ") + std::to_string(p.begin) + " " +
                   std::to_string(p.size) + " " + Hex(p.crc);
    if (p.appended)
        line += " " + std::to_string(p.lines) + " " + std::to_string(p.fileSize) + " " +
                (p.hasFileCrc ? Hex(p.fileCrc) : CString("-"));
    return line + "\r\n";
}

// The whole record anew, through a temporary file: the header and every
// line as it stands.
bool CPartSets::WriteRecord(const CString& id, const CSet& set) const
{
    CString text = HeaderText(set.key, set.n, set.created, set.name, set.fileSize, set.hasFileCrc, set.fileCrc);
    for (const CStored& p : set.parts) text += LineText(p);
    return AtomicWriteFile(RecordPath(id), text, 0666, /*bSync=*/false);
}

// Not synced: a part lost in a crash of the machine fails its size or CRC
// check at assembly, and the set starts again.
bool CPartSets::WritePart(const CString& id, const CPartData& part, CStored& stored) const
{
    const CString path = PartPath(id, stored.k);
    if (part.pFile) {
        stored.size = part.size;
        stored.crc = part.crc;
        if (part.pFile->CommitOver(path)) return true;
        errno = part.pFile->Error() ? part.pFile->Error() : EIO;
        return false;
    }
    stored.size = std::int64_t(part.bytes.size());
    stored.crc = Crc32(0, part.bytes.data(), part.bytes.size());
    // A new part's file is written in place: until its line is in the
    // record, a file cut short by a crash is no part, and it is replaced
    // when the part comes again.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST && AtomicWriteFile(path, part.bytes, 0666, /*bSync=*/false);
    bool ok = WriteAll(fd, part.bytes.data(), part.bytes.size());
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return true;
    ::unlink(path.c_str());
    errno = error;
    return false;
}

bool CPartSets::BeginPart(COutputFile& file) const
{
    // A part's data is never a picture of its own: only the set's is hashed.
    file.HashAsWritten(false);
    return file.Create(m_strFolder.empty() ? CString("./") : m_strFolder, kIncomingFile);
}

void CPartSets::RemoveFile(const CString& name) const
{
    const CString path = m_strFolder + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // What an older version decoded beside the store: the folder is the
        // set's alone.
        RemoveStaleFiles(path + "/", [](const CString&) { return true; });
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Every part a set of n may have, whether its record lists it or not, and
// the folder an older version decoded uuencoded sets in.
void CPartSets::Remove(const CString& id, int n) const
{
    for (int k = 1; k <= n; ++k) ::unlink(PartPath(id, k).c_str());
    RemoveFile("Parts." + id + ".uu");
    ::unlink(RecordPath(id).c_str());
}

bool CPartSets::Store(const CString& key, int k, int n, const CPartData& part, std::time_t now,
                      CString* pFailedPath)
{
    m_last = {};
    const CString id = Id(key);
    CSet set;
    CStored last;
    bool fresh = false, hasLast = false, torn = false;
    int fd = ::open(RecordPath(id).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd >= 0 && ReadHeader(fd, set) && set.key == key && set.n == n) {
        hasLast = ReadLast(fd, set, last, torn);
    } else {
        const bool readable = fd >= 0 && set.n > 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (IsDone(key, PartSignature(k, part), now)) {
            if (part.pFile) part.pFile->Abandon();
            return true;
        }
        // The same posts counted otherwise, another set of the same id, or
        // a record that cannot be read: what was there goes, and the set
        // starts again.
        if (readable) {
            Remove(id, set.n);
        } else {
            ::unlink(RecordPath(id).c_str());
        }
        set = CSet{};
        set.key = key;
        set.n = n;
        set.created = now;
        fresh = true;
    }
    CStored stored;
    stored.k = k;
    stored.yenc = part.yenc;
    stored.begin = part.begin;
    stored.appended = true;
    if (part.yenc) {
        stored.fileSize = part.fileSize;
        stored.hasFileCrc = part.hasFileCrc;
        stored.fileCrc = part.fileCrc;
    }
    if (!WritePart(id, part, stored)) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (pFailedPath) *pFailedPath = PartPath(id, k);
        errno = error;
        return false;
    }
    // yEnc names the file in every part, uuencode in the first only.
    CString name = set.name;
    if (!part.name.empty() && (name.empty() || k == 1)) name = part.name;
    const bool rewrite = fresh || name != set.name;
    // The record's lines are read only when its last line does not tell
    // how many there are (an older version's record, a line torn by a crash).
    bool ok = true, read = false;
    if (fresh) {
        stored.lines = 1;
    } else if (hasLast) {
        stored.lines = last.lines + 1;
    } else {
        ok = ReadParts(fd, set);
        stored.lines = int(set.parts.size()) + 1;
        read = true;
    }
    if (ok && rewrite) {
        // Rarely: the set's first part, or the part that names a uuencoded
        // file arriving after others.
        if (!fresh && !read) ok = ReadParts(fd, set);
        stored.lines = int(set.parts.size()) + 1;
        set.parts.push_back(stored);
        Declared(set, set.fileSize, set.hasFileCrc, set.fileCrc);
        set.name = name;
        ok = ok && WriteRecord(id, set);
    } else if (ok) {
        const CString line = (torn ? "\r\n" : "") + LineText(stored);
        ok = WriteAll(fd, line.data(), line.size());
    }
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok) {
        m_last = {key, stored.lines, n};
        return true;
    }
    if (pFailedPath) *pFailedPath = RecordPath(id);
    errno = error ? error : EIO;
    return false;
}

CString CPartSets::Name(const CString& key) const
{
    const int fd = ::open(RecordPath(Id(key)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CString();
    CSet set;
    const bool ok = ReadHeader(fd, set) && set.key == key;
    ::close(fd);
    return ok ? set.name : CString();
}

// The parts in file order must cover the file exactly once; each must still
// hold the bytes its CRC was taken of (its own pcrc32 was checked before it
// was stored). They go straight into the picture, which gets its name only
// once every check has passed.
CPartSets::Outcome CPartSets::JoinYEnc(const CString& id, const CSet& set, std::vector<CStored> parts,
                                       const CString& directory, CJoin& join) const
{
    std::int64_t fileSize = 0;
    bool hasFileCrc = false;
    std::uint32_t fileCrc = 0;
    Declared(set, fileSize, hasFileCrc, fileCrc);
    std::sort(parts.begin(), parts.end(), [](const CStored& a, const CStored& b) { return a.begin < b.begin; });
    std::int64_t next = 1;
    for (const CStored& p : parts) {
        if (!p.yenc || p.begin != next) return Outcome::Incomplete;
        next += p.size;
    }
    if (next - 1 != fileSize || join.name.empty()) return Outcome::Incomplete;

    COutputFile file;
    auto refused = [&] {
        if (file.NameRefused()) return Outcome::NotSaved;
        join.error = file.Error();
        join.failedPath = file.IntendedPath();
        if (join.failedPath.empty()) join.failedPath = directory + join.name;
        return Outcome::WriteFailed;
    };
    if (!file.Create(directory, join.name)) return refused();
    std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    std::uint32_t whole = 0;
    for (const CStored& p : parts) {
        CPartReader reader(PartPath(id, p.k));
        if (!reader.IsOpen()) return Outcome::Incomplete;
        for (;;) {
            std::size_t got = 0;
            if (!reader.Read(buffer.get(), kReadBuffer, got) || reader.Size() > p.size) return Outcome::Incomplete;
            if (got == 0) break;
            if (!file.Write(buffer.get(), got)) return refused();
        }
        if (reader.Size() != p.size) return Outcome::Incomplete;
        if (reader.Crc() != p.crc) return Outcome::CrcError;
        whole = Crc32Combine(whole, p.crc, std::uint64_t(p.size));
    }
    if (hasFileCrc && whole != fileCrc) return Outcome::CrcError;
    if (!file.Commit()) return refused();
    join.name = file.FinalName();
    join.identical = file.IsIdentical();
    return Outcome::Saved;
}

// The body lines of all parts in order, through the uudecoder, straight into
// the picture; the decoder must reach the end of the data, and every part
// must still hold what was stored. A write the disk refuses is the disk's
// fault, not the set's: join then tells what was refused.
CPartSets::Outcome CPartSets::JoinUU(const CString& id, const std::vector<CStored>& parts,
                                     const CString& directory, CJoin& join) const
{
    const CString dir = directory.empty() ? CString("./") : directory;
    CUUDecoder decoder(dir);
    CUULineFeed feed(decoder);
    std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    Outcome outcome = Outcome::Saved;
    for (const CStored& p : parts) {
        if (p.yenc) return Outcome::Incomplete;
        feed.NextPart();
        CPartReader reader(PartPath(id, p.k));
        if (!reader.IsOpen()) return Outcome::Incomplete;
        for (;;) {
            std::size_t got = 0;
            if (!reader.Read(buffer.get(), kReadBuffer, got)) return Outcome::Incomplete;
            if (got == 0) break;
            feed.Feed(buffer.get(), got);
        }
        if (reader.Size() != p.size) return Outcome::Incomplete;
        if (reader.Crc() != p.crc) outcome = Outcome::CrcError;
    }
    feed.Finish();
    // A part that changed fails the set whatever the disk did.
    if (outcome != Outcome::Saved) return outcome;
    if (decoder.WriteFailed()) {
        join.error = decoder.FailureError();
        join.failedPath = decoder.FailurePath();
        return Outcome::WriteFailed;
    }
    if (!decoder.IsComplete()) return Outcome::Incomplete;
    if (!decoder.Commit()) {
        if (!decoder.WriteFailed()) return Outcome::NotSaved;
        join.error = decoder.FailureError();
        join.failedPath = decoder.FailurePath();
        return Outcome::WriteFailed;
    }
    join.name = decoder.FinalName();
    join.identical = decoder.IsIdentical();
    return Outcome::Saved;
}

CPartSets::Outcome CPartSets::Assemble(const CString& key, const CString& directory, CString& name, int* pError,
                                       CString* pFailedPath, bool* pIdentical)
{
    if (pError) *pError = 0;
    if (pFailedPath) pFailedPath->clear();
    if (pIdentical) *pIdentical = false;
    // Right after a part of the set was stored, its lines say enough.
    if (key == m_last.key && m_last.lines < m_last.n) return Outcome::Waiting;
    const CString id = Id(key);
    CSet set;
    const int fd = ::open(RecordPath(id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome::Waiting;
    CStored last;
    bool torn = false;
    bool ours = ReadHeader(fd, set) && set.key == key;
    // Fewer lines than parts: some part is surely missing. The whole record
    // is read only once they may all be there.
    if (ours && ReadLast(fd, set, last, torn) && last.lines < set.n) ours = false;
    const bool read = ours && ReadParts(fd, set);
    ::close(fd);
    if (!read) return Outcome::Waiting;
    name = set.name;
    const std::vector<CStored> parts = Latest(set);
    if (int(parts.size()) < set.n) return Outcome::Waiting;

    CJoin join;
    join.name = set.name;
    const Outcome outcome =
        parts.front().yenc ? JoinYEnc(id, set, parts, directory, join) : JoinUU(id, parts, directory, join);
    if (outcome == Outcome::WriteFailed) {
        // The set stays: its last part, fetched again, saves the picture.
        if (pError) *pError = join.error;
        if (pFailedPath) *pFailedPath = join.failedPath;
        return outcome;
    }
    if (outcome == Outcome::Saved) {
        name = join.name;
        if (pIdentical) *pIdentical = join.identical;
        // Its newest part is looked at again in the next pass: that must
        // not start the set anew.
        MarkDone(key, parts, std::time(nullptr));
    }
    m_last = {};
    Remove(id, set.n);
    return outcome;
}

// What tells a part of an assembled set from a part of another set under
// the same key (a poster's generic subject): "<k>:<size>:<crc>".
CString CPartSets::Signature(int k, std::int64_t size, std::uint32_t crc)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d:%" PRId64 ":%08x", k, size, unsigned(crc));
    return text;
}

CString CPartSets::PartSignature(int k, const CPartData& part)
{
    return part.pFile ? Signature(k, part.size, part.crc)
                      : Signature(k, std::int64_t(part.bytes.size()), Crc32(0, part.bytes.data(), part.bytes.size()));
}

// The assembled sets: one line "<when> <signatures> <key>" each, the
// oldest first; the signatures of its parts joined by ",".
bool CPartSets::ReadDone(std::vector<CDone>& done) const
{
    CTextFileReader reader;
    if (!reader.Open(DonePath())) return false;
    CString line;
    while (reader.ReadLine(line)) {
        const std::size_t blank = line.find(' ');
        if (blank == CString::npos) continue;
        const std::size_t second = line.find(' ', blank + 1);
        if (second == CString::npos) continue;
        const char* p = line.data();
        CDone d;
        if (!ParseInt(p, line.data() + blank, d.when)) continue;
        d.signatures = line.substr(blank + 1, second - blank - 1);
        d.key = line.substr(second + 1);
        done.push_back(std::move(d));
    }
    return true;
}

bool CPartSets::WriteDone(const std::vector<CDone>& done) const
{
    if (done.empty()) return ::unlink(DonePath().c_str()) == 0 || errno == ENOENT;
    CString text;
    for (const CDone& d : done) text += std::to_string(d.when) + " " + d.signatures + " " + d.key + "\r\n";
    // Lost, it costs at most a set started again by a part seen twice.
    return AtomicWriteFile(DonePath(), text, 0666, /*bSync=*/false);
}

// A part of an assembled set looked at again: the same key, and the same
// bytes as the part of that number it was assembled from.
bool CPartSets::IsDone(const CString& key, const CString& mine, std::time_t now) const
{
    std::vector<CDone> done;
    ReadDone(done);
    for (const CDone& d : done) {
        if (d.key != key || std::int64_t(now) - d.when > kMaxAge) continue;
        for (std::size_t at = 0; at <= d.signatures.size();) {
            std::size_t comma = d.signatures.find(',', at);
            if (comma == CString::npos) comma = d.signatures.size();
            if (d.signatures.compare(at, comma - at, mine) == 0) return true;
            at = comma + 1;
        }
    }
    return false;
}

void CPartSets::MarkDone(const CString& key, const std::vector<CStored>& parts, std::time_t now) const
{
    std::vector<CDone> done, kept;
    ReadDone(done);
    for (CDone& d : done)
        if (d.key != key && std::int64_t(now) - d.when <= kMaxAge) kept.push_back(std::move(d));
    CDone mine;
    mine.when = now;
    mine.key = key;
    for (const CStored& p : parts) {
        if (!mine.signatures.empty()) mine.signatures += ',';
        mine.signatures += Signature(p.k, p.size, p.crc);
    }
    kept.push_back(std::move(mine));
    WriteDone(kept);
}

void CPartSets::PruneDone(std::time_t now) const
{
    std::vector<CDone> done, kept;
    if (!ReadDone(done)) return;
    for (CDone& d : done)
        if (std::int64_t(now) - d.when <= kMaxAge) kept.push_back(std::move(d));
    if (kept.size() != done.size()) WriteDone(kept);
}

namespace {

bool IsSetId(const CString& name, std::size_t at)
{
    if (name.size() < at + 16) return false;
    for (std::size_t i = at; i < at + 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return name.size() == at + 16 || name[at + 16] == '.';
}

}  // namespace

CStringList CPartSets::DropOlderThan(std::time_t now, std::int64_t maxAge)
{
    CStringList dropped;
    const CString folder = m_strFolder.empty() ? CString(".") : m_strFolder;
    // What killed writes left: a part's file never handed over, and the
    // temporaries of the store's rewrites. Their writers hold them locked.
    const CString incoming = CString(".") + kIncomingFile + ".";
    RemoveStaleFiles(m_strFolder, [&](const CString& name) {
        CString target;
        if (name.compare(0, incoming.size(), incoming) == 0) return COutputFile::IsTempName(name);
        return AtomicTempTarget(name, target) &&
               (target == kDoneFile || (target.compare(0, 6, "Parts.") == 0 && IsSetId(target, 6)));
    });
    PruneDone(now);

    // Every file of every set, by the set's id.
    std::map<CString, std::vector<CString>> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return dropped;
    while (dirent* e = ::readdir(dir)) {
        const CString entry = e->d_name;
        if (entry.compare(0, 6, "Parts.") == 0 && IsSetId(entry, 6)) files[entry.substr(6, 16)].push_back(entry);
    }
    ::closedir(dir);
    const auto old = [&](const CString& name) {
        struct stat st;
        return ::lstat((m_strFolder + name).c_str(), &st) == 0 && std::int64_t(now) - st.st_mtime > maxAge;
    };
    for (const auto& [id, names] : files) {
        CSet set;
        const bool readable = ReadRecord(id, set);
        if (readable && std::int64_t(now) - set.created > maxAge) {
            for (const CString& name : names) RemoveFile(name);
            dropped.AddTail(set.name.empty() ? set.key : set.name);
            continue;
        }
        // A file the record does not list (or a set's files whose record is
        // gone or cannot be read) would stay for ever: it goes once it is as
        // old as a set may get.
        std::vector<int> listed;
        if (readable)
            for (const CStored& p : set.parts) listed.push_back(p.k);
        std::sort(listed.begin(), listed.end());
        const CString record = "Parts." + id;
        for (const CString& name : names) {
            if (readable && name == record) continue;
            if (readable && name.size() > record.size() + 1) {
                const CString tail = name.substr(record.size() + 1);
                if (tail.find_first_not_of("0123456789") == CString::npos && tail.size() < 8 &&
                    std::binary_search(listed.begin(), listed.end(), std::atoi(tail.c_str())))
                    continue;
            }
            if (old(name)) RemoveFile(name);
        }
    }
    return dropped;
}

#include "platform/Profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/TextFile.h"

namespace profile_format {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpecial(char c)
{
    return c == '\\' || c == '=' || c == '[' || c == ']' || c == ';' || c == '#';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

CString TrimBlanks(const CString& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Position of the first '=' that is not part of an escape pair, or npos.
std::size_t FindUnescapedEquals(const CString& s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '=') {
            return i;
        }
    }
    return CString::npos;
}

// True when the last character of s is a ']' that is not escaped.
bool EndsWithUnescapedBracket(const CString& s)
{
    if (s.empty() || s.back() != ']') return false;
    std::size_t backslashes = 0;
    for (std::size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++backslashes;
    return backslashes % 2 == 0;
}

enum class Kind { Other, Section, Entry };

struct Line {
    CString raw;
    Kind kind = Kind::Other;
    CString name;  // section name or key, unescaped
    CString value; // entry value, unescaped
};

Line Classify(const CString& raw)
{
    Line line;
    line.raw = raw;
    CString t = TrimBlanks(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#') return line;
    if (t[0] == '[') {
        if (EndsWithUnescapedBracket(t) && t.size() >= 2) {
            line.kind = Kind::Section;
            line.name = Unescape(t.substr(1, t.size() - 2));
        }
        return line;
    }
    std::size_t eq = FindUnescapedEquals(t);
    if (eq == CString::npos) return line;
    line.kind = Kind::Entry;
    line.name = Unescape(TrimBlanks(t.substr(0, eq)));
    line.value = Unescape(TrimBlanks(t.substr(eq + 1)));
    return line;
}

std::vector<Line> Parse(const CString& contents)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < contents.size()) {
        std::size_t nl = contents.find('\n', pos);
        std::size_t end = nl == CString::npos ? contents.size() : nl;
        // The raw text keeps a CR before the LF, so that a rewrite gives the
        // line back with the same end; only its meaning is read without it.
        Line line = Classify(contents.substr(pos, end - pos - (end > pos && contents[end - 1] == '\r')));
        line.raw = contents.substr(pos, end - pos);
        lines.push_back(std::move(line));
        pos = nl == CString::npos ? contents.size() : nl + 1;
    }
    return lines;
}

// Index of the entry for key in any block of section, or -1; firstBlockEnd
// receives the index after the last entry of the section's first block (or
// after its header), or -1 when the section is absent.
long FindEntry(const std::vector<Line>& lines, const CString& section, const CString& key,
               long* firstBlockEnd = nullptr)
{
    bool inSection = false;
    long blockEnd = -1;
    bool firstBlockDone = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.kind == Kind::Section) {
            if (inSection) firstBlockDone = true;
            inSection = l.name == section;
            if (inSection && !firstBlockDone && blockEnd < 0) blockEnd = long(i) + 1;
            continue;
        }
        if (!inSection || l.kind != Kind::Entry) continue;
        if (!firstBlockDone) blockEnd = long(i) + 1;
        if (l.name == key) return long(i);
    }
    if (firstBlockEnd) *firstBlockEnd = blockEnd;
    return -1;
}

}  // namespace

CString Escape(const CString& text)
{
    std::size_t lead = 0;
    while (lead < text.size() && IsBlank(text[lead])) ++lead;
    std::size_t trail = text.size();
    while (trail > lead && IsBlank(text[trail - 1])) --trail;

    static const char hex[] = "0123456789abcdef";
    CString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool edgeBlank = IsBlank(c) && (i < lead || i >= trail);
        if (IsSpecial(c)) {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n' || edgeBlank) {
            unsigned char u = static_cast<unsigned char>(c);
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

CString Unescape(const CString& text)
{
    CString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (IsSpecial(n)) {
                out += n;
                ++i;
                continue;
            }
            if (n == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
                HexValue(text[i + 3]) >= 0) {
                out += char(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::int64_t LeadingNumber(const CString& text)
{
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Accumulate as a negative number so that INT64_MIN fits; saturate beyond.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int d = text[i] - '0';
        if (value < (INT64_MIN + d) / 10) {
            value = INT64_MIN;
        } else {
            value = value * 10 - d;
        }
    }
    if (negative) return value;
    return value == INT64_MIN ? INT64_MAX : -value;
}

bool Lookup(const CString& contents, const CString& section, const CString& key, CString& value)
{
    std::vector<Line> lines = Parse(contents);
    long i = FindEntry(lines, section, key);
    if (i < 0) return false;
    value = lines[std::size_t(i)].value;
    return true;
}

CString WithValue(const CString& contents, const CString& section, const CString& key,
                  const CString& value)
{
    std::vector<Line> lines = Parse(contents);
    Line entry;
    entry.raw = Escape(key) + "=" + Escape(value);
    entry.kind = Kind::Entry;
    entry.name = key;
    entry.value = value;

    long blockEnd = -1;
    long i = FindEntry(lines, section, key, &blockEnd);
    if (i >= 0) {
        lines[std::size_t(i)] = entry;
    } else if (blockEnd >= 0) {
        lines.insert(lines.begin() + blockEnd, entry);
    } else {
        if (!lines.empty() && !TrimBlanks(lines.back().raw).empty()) lines.push_back(Line{});
        Line header;
        header.raw = "[" + Escape(section) + "]";
        lines.push_back(header);
        lines.push_back(entry);
    }

    CString out;
    for (const Line& l : lines) {
        out += l.raw;
        out += '\n';
    }
    return out;
}

}  // namespace profile_format

namespace {

std::mutex g_profileMutex;

// Serializes writers of other processes too (the window and the console
// front end may run at once); the lock file sits beside the profile. Where
// the profile is a link it stays beside the link: every writer names the
// profile by that path, and the directory the link leads into (a dotfile
// manager's) gets no lock file of ours.
class CInterProcessLock {
public:
    explicit CInterProcessLock(const CString& path)
    {
        m_fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CInterProcessLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd = -1;
};

}  // namespace

CString GetProfilePath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    CString base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = CString(home ? home : "") + "/.config";
    }
    return base + "/quillmoor/Quillmoor.ini";
}

CString GetProfileString(const CString& section, const CString& key, const CString& def)
{
    CString contents;
    if (!ReadWholeFile(GetProfilePath(), contents)) return def;
    CString value;
    return profile_format::Lookup(contents, section, key, value) ? value : def;
}

std::int64_t GetProfileInt(const CString& section, const CString& key, std::int64_t def)
{
    CString contents;
    if (!ReadWholeFile(GetProfilePath(), contents)) return def;
    CString value;
    if (!profile_format::Lookup(contents, section, key, value)) return def;
    return profile_format::LeadingNumber(value);
}

bool WriteProfileString(const CString& section, const CString& key, const CString& value)
{
    std::lock_guard<std::mutex> lock(g_profileMutex);
    CString path = GetProfilePath();
    if (!MakePrivateDirs(path.substr(0, path.find_last_of('/')))) return false;
    CInterProcessLock fileLock(path);
    CString contents;
    if (!ReadWholeFile(path, contents)) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return false;  // there, but unreadable: keep it
        contents.clear();
    }
    CString updated = profile_format::WithValue(contents, section, key, value);
    if (updated == contents) return true;
    return AtomicWriteFile(path, updated, 0600);
}

bool WriteProfileInt(const CString& section, const CString& key, std::int64_t value)
{
    return WriteProfileString(section, key, std::to_string(value));
}

#include "nzb/NzbFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <iconv.h>

#include "platform/TextFile.h"

namespace nzb {

namespace {

// The largest NZB read: indexers' biggest run to a few megabytes.
constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;
constexpr std::size_t kMaxHeaderText = 998;

// Expat gives a name in a namespace as the namespace, this separator and
// the local name.
constexpr char kSeparator = '\x01';

// The element's local name when it is one of the format's: in its
// namespace, or in none (many writers leave the declaration out); "" for
// any other element.
CString FormatName(const XML_Char* name)
{
    const char* sep = std::strchr(name, kSeparator);
    if (!sep) return name;
    if (CString(name, std::size_t(sep - name)) != kNamespace) return CString();
    return sep + 1;
}

const XML_Char* Attribute(const XML_Char** attrs, const char* wanted)
{
    for (; attrs[0]; attrs += 2)
        if (std::strcmp(attrs[0], wanted) == 0) return attrs[1];
    return nullptr;
}

std::int64_t Number(const XML_Char* text)
{
    if (!text) return 0;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (errno || end == text || n < 0) return 0;
    return n;
}

CString Trimmed(const CString& text)
{
    const char* blanks = " \t\r\n";
    const std::size_t from = text.find_first_not_of(blanks);
    if (from == CString::npos) return CString();
    return text.substr(from, text.find_last_not_of(blanks) - from + 1);
}

// Where the parse stands: the path of format elements from the root, and
// how deep inside an element it does not know (whose content goes unread).
struct CState {
    XML_Parser parser = nullptr;
    CNzb* out = nullptr;
    std::vector<CString> path;
    int unknownDepth = 0;
    bool rootSeen = false;
    CString text;  // of the group or segment open
    CString failure;
    std::int64_t failureLine = 0;

    void Fail(const CString& reason)
    {
        failure = reason;
        failureLine = std::int64_t(XML_GetCurrentLineNumber(parser));
        XML_StopParser(parser, XML_FALSE);
    }
    bool Under(const char* a, const char* b) const
    {
        return path.size() >= 2 && path[path.size() - 2] == a && path.back() == b;
    }
};

void XMLCALL OnStart(void* data, const XML_Char* rawName, const XML_Char** attrs)
{
    CState& s = *static_cast<CState*>(data);
    if (!s.rootSeen) {
        s.rootSeen = true;
        if (FormatName(rawName) != "nzb") {
            const char* sep = std::strchr(rawName, kSeparator);
            const CString local = sep ? sep + 1 : rawName;
            if (local == "nzb") {
                s.Fail("its <nzb> is in the namespace " + CString(rawName, std::size_t(sep - rawName)) +
                       ", not " + kNamespace);
            } else {
                s.Fail("its root element is <" + local + ">, not <nzb>");
            }
            return;
        }
        s.path.push_back("nzb");
        return;
    }
    const CString name = FormatName(rawName);
    const CString parent = s.path.empty() ? CString() : s.path.back();
    const bool known = s.unknownDepth == 0 &&
                       ((parent == "nzb" && (name == "file" || name == "head")) ||
                        (parent == "head" && name == "meta") ||
                        (parent == "file" && (name == "groups" || name == "segments")) ||
                        (parent == "groups" && name == "group") || (parent == "segments" && name == "segment"));
    if (!known) {
        ++s.unknownDepth;  // passed over with everything inside it
        return;
    }
    s.path.push_back(name);
    s.text.clear();
    if (name == "file") {
        CFile file;
        // No subject or poster line is longer than a header line may be
        // (RFC 5322's 998 bytes): longer ones are cut there, so that a small
        // file cannot make every segment hold megabytes.
        if (const XML_Char* v = Attribute(attrs, "subject")) file.subject = CString(v).substr(0, kMaxHeaderText);
        if (const XML_Char* v = Attribute(attrs, "poster")) file.poster = CString(v).substr(0, kMaxHeaderText);
        file.date = Number(Attribute(attrs, "date"));
        s.out->files.push_back(std::move(file));
    } else if (name == "segment") {
        CSegment segment;
        segment.bytes = Number(Attribute(attrs, "bytes"));
        segment.number = int(std::min<std::int64_t>(Number(Attribute(attrs, "number")), 1 << 30));
        s.out->files.back().segments.push_back(std::move(segment));
    }
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    CState& s = *static_cast<CState*>(data);
    if (s.unknownDepth > 0) {
        --s.unknownDepth;
        return;
    }
    if (s.path.empty()) return;
    if (s.Under("groups", "group")) {
        const CString group = Trimmed(s.text);
        if (!group.empty()) s.out->files.back().groups.push_back(group);
    } else if (s.Under("segments", "segment")) {
        s.out->files.back().segments.back().messageId = BareMessageId(s.text);
    }
    s.text.clear();
    s.path.pop_back();
}

void XMLCALL OnText(void* data, const XML_Char* text, int len)
{
    CState& s = *static_cast<CState*>(data);
    if (s.unknownDepth == 0 && !s.path.empty() && (s.path.back() == "group" || s.path.back() == "segment"))
        s.text.append(text, std::size_t(len));
}

// Single-byte encodings expat has no table of (windows-1252, ISO-8859-15,
// KOI8-R, ...), through the C library's converters; a multi-byte one it
// does not know is refused.
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == iconv_t(-1)) return XML_STATUS_ERROR;
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        char in = char(b);
        unsigned char outBytes[8] = {};
        char* pin = &in;
        char* pout = reinterpret_cast<char*>(outBytes);
        std::size_t inLeft = 1, outLeft = sizeof outBytes;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == std::size_t(-1) || sizeof outBytes - outLeft != 4) {
            // No character of its own: a lead byte of a multi-byte encoding,
            // or a byte the encoding leaves undefined.
            if (errno == EINVAL) ok = false;
            info->map[b] = -1;
            continue;
        }
        info->map[b] = int(outBytes[0] | outBytes[1] << 8 | outBytes[2] << 16 | unsigned(outBytes[3]) << 24);
    }
    iconv_close(cd);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return ok ? XML_STATUS_OK : XML_STATUS_ERROR;
}

// ---- Writing ----

// Appends the code point c as UTF-8.
void AppendUtf8(CString& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The code point of the UTF-8 sequence at text[i], moving i past it; a byte
// that starts no valid sequence is taken as the Latin-1 character it would
// be (subjects from servers are often Latin-1).
std::uint32_t NextCodePoint(const CString& text, std::size_t& i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    const std::size_t more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : 0;
    if (more == 0 || i + more >= text.size()) {
        ++i;
        return b;
    }
    std::uint32_t c = b & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = c << 6 | (at(i + k) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return b;
    }
    i += more + 1;
    return c;
}

// text as XML character data (or, with attribute, an attribute's value in
// double quotes): markup escaped, line ends and tabs kept as references so
// that an attribute's value comes back as it was, and characters XML 1.0
// cannot hold (most control characters) given as U+FFFD.
CString Escaped(const CString& text, bool attribute)
{
    CString out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t c = NextCodePoint(text, i);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"':
            out += attribute ? "&quot;" : "\"";
            continue;
        case '\t':
        case '\n':
        case '\r':
            out += attribute ? "&#" + std::to_string(c) + ";" : CString(1, char(c));
            continue;
        default: break;
        }
        const bool allowed = c >= 0x20 && c != 0xFFFE && c != 0xFFFF;
        AppendUtf8(out, allowed ? c : 0xFFFD);
    }
    return out;
}

}  // namespace

std::vector<CSegment> CFile::Ordered() const
{
    std::vector<CSegment> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].messageId.empty()) continue;
        out.push_back(segments[i]);
        // A segment without a number takes its place in the list.
        if (out.back().number <= 0) out.back().number = int(i + 1);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const CSegment& a, const CSegment& b) { return a.number < b.number; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const CSegment& a, const CSegment& b) { return a.number == b.number; }),
              out.end());
    return out;
}

CString CFile::Name() const
{
    const std::size_t open = subject.find('"');
    if (open != CString::npos) {
        const std::size_t close = subject.find('"', open + 1);
        if (close != CString::npos && close > open + 1) return subject.substr(open + 1, close - open - 1);
    }
    return Trimmed(subject);
}

CString BareMessageId(const CString& id)
{
    CString bare = Trimmed(id);
    if (!bare.empty() && bare.front() == '<') bare.erase(0, 1);
    if (!bare.empty() && bare.back() == '>') bare.pop_back();
    bare = Trimmed(bare);
    // An id goes into a command line: one with a line end, a blank, a
    // control character or an angle bracket inside names no article, and
    // could send a command of its own (a CR LF written as "&#13;&#10;").
    for (const char c : bare)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>') return CString();
    return bare;
}

bool Parse(const CString& text, CNzb& out, CError& error)
{
    out = CNzb();
    XML_Parser parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!parser) {
        error = {"out of memory", 0};
        return false;
    }
    CState state;
    state.parser = parser;
    state.out = &out;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    XML_SetUnknownEncodingHandler(parser, OnUnknownEncoding, nullptr);
    const bool parsed = XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!state.failure.empty()) {
        error = {state.failure, state.failureLine};
    } else if (!parsed) {
        error = {XML_ErrorString(XML_GetErrorCode(parser)), std::int64_t(XML_GetCurrentLineNumber(parser))};
    } else if (out.files.empty()) {
        error = {"it lists no <file>", std::int64_t(XML_GetCurrentLineNumber(parser))};
    }
    XML_ParserFree(parser);
    if (!parsed || !state.failure.empty() || out.files.empty()) {
        out = CNzb();
        return false;
    }
    return true;
}

bool Read(const CString& path, CNzb& out, CString& failure)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        failure = "Unable to open " + path;
        return false;
    }
    CString text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxFileBytes) text.append(buffer, n);
    if (text.size() > kMaxFileBytes) {
        std::fclose(f);
        failure = "Not an NZB file: " + path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MB at line 1";
        return false;
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        failure = "Unable to open " + path;
        return false;
    }
    CError error;
    if (Parse(text, out, error)) return true;
    failure = "Not an NZB file: " + path + ": " + error.reason + " at line " + std::to_string(error.line);
    return false;
}

CString Write(const CNzb& nzb)
{
    CString out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
        "<nzb xmlns=\"" + CString(kNamespace) + "\">\n";
    for (const CFile& file : nzb.files) {
        out += " <file poster=\"" + Escaped(file.poster, true) + "\" date=\"" + std::to_string(file.date) +
               "\" subject=\"" + Escaped(file.subject, true) + "\">\n  <groups>\n";
        for (const CString& group : file.groups) out += "   <group>" + Escaped(group, false) + "</group>\n";
        out += "  </groups>\n  <segments>\n";
        for (const CSegment& segment : file.segments)
            out += "   <segment bytes=\"" + std::to_string(segment.bytes) + "\" number=\"" +
                   std::to_string(segment.number) + "\">" + Escaped(BareMessageId(segment.messageId), false) +
                   "</segment>\n";
        out += "  </segments>\n </file>\n";
    }
    return out + "</nzb>\n";
}

bool Save(const CString& path, const CNzb& nzb) { return AtomicWriteFile(path, Write(nzb)); }

}  // namespace nzb

#include "decode/UUDecoder.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

inline unsigned Value(unsigned char c) { return (c - 32u) & 63u; }

}  // namespace

CUUDecoder::CUUDecoder(CString directory) : m_strDirectory(std::move(directory))
{
    // A relative name would land wherever the process happens to be.
    assert(!m_strDirectory.empty());
}

CUUDecoder::~CUUDecoder() = default;

int CUUDecoder::ProcessLine(const char* line) { return ProcessLine(line, std::strlen(line)); }

int CUUDecoder::ProcessLine(const char* line, std::size_t len)
{
    assert(line[len] == '\0');
    // No uuencoded line holds a NUL: a begin line that does names no file
    // (read as a C string it would name another), a data line is garbled.
    const bool nul = std::memchr(line, '\0', len) != nullptr;
    switch (m_nState) {
    case LookingForBegin: return nul ? Continue : BeginLine(line);
    case Decoding: return nul ? Fail() : DataLine(line, len);
    case ExpectingEnd: return EndLine(line, len);
    default: return Done;
    }
}

bool CUUDecoder::IsDataLine(const char* line, std::size_t len)
{
    std::size_t text = len;
    if (text > 0 && line[text - 1] == '\n') --text;
    if (text > 0 && line[text - 1] == '\r') --text;
    if (text == 0) return false;
    for (std::size_t i = 0; i < text; ++i)
        if (line[i] < ' ' || line[i] > '`') return false;
    const unsigned n = Value(static_cast<unsigned char>(line[0]));
    if (n == 0) return text == 1;
    // Without a bound above, a row of dashes or equals signs under a
    // signature would pass for data.
    const std::size_t need = 1 + 4 * std::size_t((n + 2) / 3);
    return len >= need && text <= need + 1;
}

int CUUDecoder::BeginLine(const char* line)
{
    if (std::strncmp(line, "begin ", 6) != 0) return Continue;

    // The name can be no longer than the line; the limit is checked after.
    std::string name(std::strlen(line) + 1, '\0');
    int mode = 0;
    if (std::sscanf(line, "begin %o %s", reinterpret_cast<unsigned*>(&mode), name.data()) != 2)
        return Continue;
    m_nMode = mode;
    name.resize(std::strlen(name.c_str()));

    // Only the last component: the file always lands in the download
    // directory, whatever folders or drive the poster's name carried.
    std::size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name.erase(0, cut + 1);

    // The poster's name goes to the disk, the history and terminals: no
    // control character of it goes anywhere.
    m_strFileName = COutputFile::SafeName(name);
    m_strPath = m_strDirectory + m_strFileName;
    m_nState = Finished;
    if (m_strDirectory.empty() || m_strFileName.size() > kMaxName || m_strPath.size() > kMaxPath)
        return Failure;
    if (!m_file.Create(m_strDirectory, m_strFileName)) {
        NoteFailure();
        return Failure;
    }
    m_nState = Decoding;
    return Continue;
}

int CUUDecoder::DataLine(const char* line, std::size_t len)
{
    if (len == 0) return Fail();
    unsigned n = Value(static_cast<unsigned char>(line[0]));
    if (n == 0) {
        if (!m_file.Flush()) {
            NoteFailure();
            m_nState = Finished;
            return Failure;
        }
        m_bComplete = true;
        m_nState = ExpectingEnd;
        return Continue;
    }
    unsigned groups = (n + 2) / 3;
    static_assert(sizeof m_Decoded >= 3 * ((63 + 2) / 3), "a line decodes to at most 63 bytes");
    // The line's own CR and LF may stand in for missing characters of the
    // last group; only a line shorter than that is garbled.
    if (len < 1 + 4 * std::size_t(groups)) return Fail();

    const unsigned char* p = reinterpret_cast<const unsigned char*>(line) + 1;
    unsigned char* out = m_Decoded;
    for (unsigned g = 0; g < groups; ++g, p += 4, out += 3) {
        // The four characters at once: (c - 32) & 63 is (c ^ 32) & 63,
        // which no byte carries into the next.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "p[0] is taken as the low byte");
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        x = (x ^ 0x20202020u) & 0x3F3F3F3Fu;
        const std::uint32_t v = ((x & 0xFFu) << 18) | (((x >> 8) & 0xFFu) << 12) | (((x >> 16) & 0xFFu) << 6) | (x >> 24);
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
    }
    if (!m_file.Write(m_Decoded, n)) {
        NoteFailure();
        return Fail();
    }
    return Continue;
}

int CUUDecoder::EndLine(const char* line, std::size_t len)
{
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
    m_nState = Finished;
    return (len == 3 && std::strncmp(line, "end", 3) == 0) ? Done : Failure;
}

bool CUUDecoder::Commit()
{
    if (!m_bComplete || m_file.IsCommitted()) return m_file.IsCommitted();
    if (m_file.Commit()) return true;
    NoteFailure();
    return false;
}

void CUUDecoder::NoteFailure()
{
    if (!m_file.NameRefused()) m_bWriteFailed = true;
}

// A garbled line or a failed write: the file is incomplete, so nothing of
// it stays; the rest of the article is ignored.
int CUUDecoder::Fail()
{
    m_file.Abandon();
    m_nState = Finished;
    return Failure;
}

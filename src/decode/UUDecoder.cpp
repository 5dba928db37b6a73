#include "decode/UUDecoder.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

inline unsigned Value(unsigned char c) { return (c - 32u) & 63u; }

}  // namespace

CUUDecoder::CUUDecoder(CString directory) : m_strDirectory(std::move(directory))
{
    // A relative name would land wherever the process happens to be.
    assert(!m_strDirectory.empty());
}

CUUDecoder::~CUUDecoder()
{
    if (m_hFile >= 0) CloseFile();
}

int CUUDecoder::ProcessLine(const char* line)
{
    switch (m_nState) {
    case LookingForBegin: return BeginLine(line);
    case Decoding: return DataLine(line);
    case ExpectingEnd: return EndLine(line);
    default: return Done;
    }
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

    m_strPath = m_strDirectory + name;
    m_strFileName = std::move(name);
    if (m_strDirectory.empty() || m_strFileName.size() > kMaxName || m_strPath.size() > kMaxPath) {
        m_nState = Finished;
        return Failure;
    }

    m_hFile = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_hFile < 0) {
        m_nState = Finished;
        return Failure;
    }
    if (!m_pBuffer) m_pBuffer.reset(new unsigned char[kBufferSize]);
    m_nBuffered = 0;
    m_nState = Decoding;
    return Continue;
}

int CUUDecoder::DataLine(const char* line)
{
    std::size_t len = std::strlen(line);
    if (len == 0) return Fail();
    unsigned n = Value(static_cast<unsigned char>(line[0]));
    if (n == 0) {
        if (!CloseFile()) {
            m_nState = Finished;
            return Failure;
        }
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
    for (unsigned g = 0; g < groups; ++g, p += 4) {
        unsigned v0 = Value(p[0]), v1 = Value(p[1]), v2 = Value(p[2]), v3 = Value(p[3]);
        *out++ = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        *out++ = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
        *out++ = static_cast<unsigned char>((v2 << 6) | v3);
    }
    if (m_nBuffered + n > kBufferSize && !Flush()) return Fail();
    assert(m_nBuffered + n <= kBufferSize);
    std::memcpy(m_pBuffer.get() + m_nBuffered, m_Decoded, n);
    m_nBuffered += n;
    return Continue;
}

int CUUDecoder::EndLine(const char* line)
{
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
    m_nState = Finished;
    return (len == 3 && std::strncmp(line, "end", 3) == 0) ? Done : Failure;
}

bool CUUDecoder::Flush()
{
    std::size_t off = 0;
    while (off < m_nBuffered) {
        ssize_t w = ::write(m_hFile, m_pBuffer.get() + off, m_nBuffered - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_nBuffered = 0;
            return false;
        }
        off += std::size_t(w);
    }
    m_nBuffered = 0;
    return true;
}

bool CUUDecoder::CloseFile()
{
    bool ok = Flush();
    if (::close(m_hFile) != 0) ok = false;
    m_hFile = -1;
    return ok;
}

// A garbled line or a failed write: what was decoded before it stays in the
// file, which is closed; the rest of the article is ignored.
int CUUDecoder::Fail()
{
    CloseFile();
    m_nState = Finished;
    return Failure;
}

// The one place where decoded bytes that have passed their checks become a
// saved picture. The bytes arrive whole, so the file is complete or absent.
#pragma once

#include <string>

#include "decode/YEncDecoder.h"
#include "platform/String.h"

// Keeps a decoded file in memory until it has been judged: a yEnc article
// tells whether its bytes are good only at its "=yend" line.
class CMemorySink : public IDecodeSink {
public:
    bool Write(const unsigned char* data, std::size_t len) override
    {
        m_bytes.append(reinterpret_cast<const char*>(data), len);
        return true;
    }
    const std::string& Bytes() const { return m_bytes; }
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

// Saves bytes as name in directory (a prefix ending in a separator) and
// gives the path written: complete or absent, never over an existing file
// nor through a symlink ("<stem> (2).<ext>" and so on when the name is
// taken). False, with no file left, when the name cannot be a file's ("",
// ".", "..", too long) or the file cannot be written; pError, when given,
// then learns the errno of a failure of the disk (a full disk, a quota, an
// I/O error), or 0 for one of the name, and path the name the picture was
// to have (numbered when the name is taken).
bool SaveDecodedFile(const CString& directory, const CString& name, const std::string& bytes,
                     CString& path, int* pError = nullptr);

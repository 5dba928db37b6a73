// Decodes whatever one article carries: its first marker line ("begin " of
// uuencode or "=ybegin" of yEnc) says which, and the rest of the article
// goes to that decoder alone.
//
// A uuencoded file is written by CUUDecoder as it arrives, into a temporary
// file that gets its name only when the owner commits it. A yEnc file is
// kept in memory until its "=yend" line has vouched for it; the owner then
// saves it (or stores it as a part of a set) when Finish() says Complete.
#pragma once

#include <memory>

#include "decode/DecodedFile.h"
#include "decode/UUDecoder.h"
#include "decode/YEncDecoder.h"
#include "platform/String.h"

class CArticleDecoder {
public:
    enum class Kind { None, UU, YEnc };
    using Result = CYEncDecoder::Result;

    // directory: where a uuencoded file goes, ending in a separator. For a
    // part of a set, bPart keeps uuencoded body lines as they came instead
    // (later parts have no begin line; only the joined parts decode).
    explicit CArticleDecoder(CString directory, bool bPart = false);

    // One line as received, with its CR LF, the doubled period undone.
    void ProcessLine(const CString& line);
    // The same for len bytes at data, followed by a NUL.
    void ProcessLine(const char* data, std::size_t len) { Process(data, len, nullptr); }
    // The article has ended: judges a yEnc file (Pending for uuencode, whose
    // file is already written, and NoYEnc when no marker line came).
    Result Finish();

    Kind GetKind() const { return m_kind; }
    // The file's bare name and the path it would be saved under, known from
    // the marker line on.
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetPath() const { return m_strPath; }

    // The bare name a marker line gives its file, or "" when line is none:
    // where an article goes, known before it is decoded.
    static CString NameInMarker(const CString& line);

    // The yEnc file: its header and trailer, and the decoded bytes.
    const CYEncInfo& YEncInfo() const { return m_yenc->Info(); }
    std::string& YEncBytes() { return m_sink.Bytes(); }
    // For a part that is not yEnc: its body lines, line ends included.
    std::string& BodyLines() { return m_strBody; }

    // The uuencoded file, which is complete or absent: its decoder gives it
    // its name (Commit) once the article has ended, and tells of a write
    // that failed for the disk's sake.
    CUUDecoder& UUFile() { return m_uu; }
    bool WriteFailed() const { return m_kind == Kind::UU && m_uu.WriteFailed(); }

private:
    void Process(const char* data, std::size_t len, const CString* pLine);
    void KeepLine(const CString& line);

    CString m_strDirectory;
    bool m_bPart;
    bool m_bInBody = false;
    std::string m_strBody;
    Kind m_kind = Kind::None;
    CUUDecoder m_uu;
    CMemorySink m_sink;
    std::unique_ptr<CYEncDecoder> m_yenc;
    CString m_strFileName;
    CString m_strPath;
};

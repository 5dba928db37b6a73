// Decodes whatever one article carries: its first marker line ("begin " of
// uuencode or "=ybegin" of yEnc) says which, and the rest of the article
// goes to that decoder alone.
//
// Every byte goes to the disk as it arrives, into a file that is complete
// or absent (COutputFile), so an article of any size costs a buffer's worth
// of memory. A uuencoded picture is written by CUUDecoder; a yEnc picture
// into a file that is given its name only when the owner commits it, once
// Finish() has said Complete.
//
// An article whose subject names it a part of a set is one only when its
// body agrees: yEnc data with a "=ypart" line that does not span the whole
// file, or uuencode without both a begin and an end line. Its data (yEnc:
// decoded; uuencode: the lines as they came, since only the joined lines of
// all parts decode) is written to a file in the parts store's folder. A
// "part" whose body holds a whole picture (a collection's counter taken for
// a part marker) is saved as the picture it is.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/OutputFile.h"
#include "decode/UUDecoder.h"
#include "decode/YEncDecoder.h"
#include "platform/String.h"

class CArticleDecoder {
public:
    enum class Kind { None, UU, YEnc };
    using Result = CYEncDecoder::Result;

    // directory: where a picture goes, ending in a separator. bPart: the
    // subject names the article a part of a set, whose data is written in
    // partFolder (the parts store's folder, "" for the current directory)
    // until the store takes it.
    explicit CArticleDecoder(CString directory, bool bPart = false, CString partFolder = "");
    ~CArticleDecoder();
    CArticleDecoder(const CArticleDecoder&) = delete;
    CArticleDecoder& operator=(const CArticleDecoder&) = delete;

    // One line as received, with its CR LF, the doubled period undone.
    void ProcessLine(const CString& line) { Process(line.c_str(), line.size()); }
    // The same for len bytes at data, followed by a NUL.
    void ProcessLine(const char* data, std::size_t len) { Process(data, len); }
    // The article has ended: judges a yEnc file (Pending for uuencode, whose
    // file is judged by its decoder, and NoYEnc when no marker line came).
    Result Finish();

    Kind GetKind() const { return m_kind; }
    // The file's bare name and the path it would be saved under, known from
    // the marker line on.
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetPath() const { return m_strPath; }

    // Whether a line (len bytes at data, a NUL after them) is the marker
    // line that decides how its article is decoded, as ProcessLine would
    // take it; name then gets the bare name it gives the file, "" for none.
    // Where an article goes, known before it is decoded, by the rules the
    // decoding itself follows.
    static bool DecidingMarker(const char* data, std::size_t len, CString& name);

    // The yEnc file's header and trailer.
    const CYEncInfo& YEncInfo() const { return m_yenc->Info(); }

    // Once the article has ended: whether it is a part of a set after all,
    // and that part's data, not yet committed, with its size and CRC-32.
    bool IsPart() const;
    COutputFile& PartFile() { return m_part; }
    std::int64_t PartSize() const;
    std::uint32_t PartCrc() const;

    // The whole picture once the article has ended (Finish() said Complete
    // for yEnc; the uudecoder reached the end of its data): gives it its
    // final name. False when it cannot be; WriteFailed() then tells whether
    // that was the disk's fault (the pass ends) or the name's.
    bool CommitPicture();
    // Committed as the file that already held the same bytes.
    bool IsIdentical() const;
    const CString& FinalName() const;
    const CString& FinalPath() const;

    // A write the disk refused (full, a quota, an I/O error), for the picture
    // or a part's data: FailurePath names the file, FailureText says why.
    bool WriteFailed() const;
    CString FailurePath() const;
    CString FailureText() const;
    int FailureError() const;

    // The uuencoded picture, which is complete or absent.
    CUUDecoder& UUFile() { return m_uu; }

private:
    class CYEncSink;
    void Process(const char* data, std::size_t len);
    void KeepPartLine(const char* data, std::size_t len);
    bool WriteYEnc(const unsigned char* data, std::size_t len);
    bool ChooseYEncFile();
    bool BeginPart();
    bool YEncIsPart() const;
    COutputFile& YEncFile() { return YEncIsPart() ? m_part : m_picture; }
    const COutputFile& YEncFile() const { return const_cast<CArticleDecoder*>(this)->YEncFile(); }

    CString m_strDirectory;
    bool m_bPart;
    CString m_strPartFolder;
    bool m_bInBody = false;
    Kind m_kind = Kind::None;
    CUUDecoder m_uu;
    std::unique_ptr<CYEncSink> m_sink;
    std::unique_ptr<CYEncDecoder> m_yenc;
    // The yEnc picture, and a part's data (either kind).
    COutputFile m_picture;
    COutputFile m_part;
    bool m_bFileChosen = false;   // the yEnc file is open (or could not be)
    bool m_bCreateFailed = false;  // ... could not be
    bool m_bPartWriteFailed = false;
    std::uint32_t m_nPartCrc = 0;  // of the uuencoded lines kept
    CString m_strFileName;
    CString m_strPath;
};

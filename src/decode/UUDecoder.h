// Turns the lines of one article into one saved file: watches for a
// uuencode begin line, starts the file in the download directory, decodes
// each data line, and has the whole file at the zero-length line. At most
// one file per article; once finished (or failed) it ignores the rest.
//
// The file is complete or absent: the bytes wait in a temporary file until
// the owner, having read the whole article, calls Commit(); a decoder
// destroyed before that leaves nothing behind.
//
// The file's name and path are known as soon as a begin line is read,
// before the file is created, so that a display can show where it goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/OutputFile.h"
#include "platform/String.h"

class CUUDecoder {
public:
    enum { LookingForBegin = 0, Decoding = 1, ExpectingEnd = 2, Finished = 3 };
    enum { Continue = 0, Failure = 1, Done = 2 };

    static constexpr std::size_t kMaxName = 255;  // what a Linux file system takes
    static constexpr std::size_t kMaxPath = 1023;

    // directory is where the file goes: not empty, ending in a separator.
    explicit CUUDecoder(CString directory);
    virtual ~CUUDecoder();
    CUUDecoder(const CUUDecoder&) = delete;
    CUUDecoder& operator=(const CUUDecoder&) = delete;

    // One line as received, still ending in its CR LF, with a doubled period
    // at its start already reduced. 0: go on; 1: failed; 2: finished.
    int ProcessLine(const char* line);
    // The same for a caller that knows the line's length, which counts any
    // NUL in it (line[len] is one more).
    int ProcessLine(const char* line, std::size_t len);

    // Whether a line (len bytes, its line end included or not) is uuencoded
    // data: characters of the uuencode alphabet only, as many as its count
    // character asks for (the line end standing in for the last one or two,
    // as a data line is decoded; one more, the check character some
    // encoders add, is allowed), or the zero-length line that ends the
    // data. Text around the data of a set's parts (a blank line, a
    // signature, "cut here" lines) is not.
    static bool IsDataLine(const char* line, std::size_t len);

    int State() const { return m_nState; }
    // The file's name (the begin line's, without any folders, control
    // characters made "_") and its full path; empty until a begin line has
    // been read.
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetPath() const { return m_strPath; }

    // The encoded data has ended and every byte of it is written.
    bool IsComplete() const { return m_bComplete; }
    // Gives a complete file its final name (GetFileName(), or a numbered
    // form of it when that is taken). False when it is not complete or the
    // name cannot be given.
    bool Commit();
    bool IsCommitted() const { return m_file.IsCommitted(); }
    // Committed as the file that already held the same bytes.
    bool IsIdentical() const { return m_file.IsIdentical(); }
    const CString& FinalName() const { return m_file.FinalName(); }
    const CString& FinalPath() const { return m_file.FinalPath(); }

    // A write failed for a reason that is the disk's or the directory's (a
    // full disk, a quota, an I/O error), not the name's or the article's:
    // the next file would fail as well. FailureText() says why.
    bool WriteFailed() const { return m_bWriteFailed; }
    int FailureError() const { return m_file.Error(); }
    CString FailureText() const { return m_file.ErrorText(); }
    // The path a failed write names: the picture's, numbered when its name
    // is taken, as it would have been saved.
    CString FailurePath() const
    {
        const CString intended = m_file.IntendedPath();
        return intended.empty() ? m_strPath : intended;
    }

private:
    int BeginLine(const char* line);
    int DataLine(const char* line, std::size_t len);
    int EndLine(const char* line, std::size_t len);
    int Fail();
    void NoteFailure();

    std::int32_t m_nState = LookingForBegin;
    std::int32_t m_nMode = 0;
    bool m_bComplete = false;
    bool m_bWriteFailed = false;
    CString m_strDirectory;
    CString m_strFileName;
    CString m_strPath;
    unsigned char m_Decoded[64] = {};
    COutputFile m_file;
};

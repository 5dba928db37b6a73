// Turns the lines of one article into one saved file: watches for a
// uuencode begin line, creates the file in the download directory, decodes
// each data line, and closes the file at the zero-length line. At most one
// file per article; once finished (or failed) it ignores the rest.
//
// The file's name and path are known as soon as a begin line is read,
// before the file is created, so that a display can show where it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/String.h"

class CUUDecoder {
public:
    enum { LookingForBegin = 0, Decoding = 1, ExpectingEnd = 2, Finished = 3 };
    enum { Continue = 0, Failure = 1, Done = 2 };

    static constexpr std::size_t kMaxName = 259;
    static constexpr std::size_t kMaxPath = 1023;

    // directory is where the file goes: not empty, ending in a separator.
    explicit CUUDecoder(CString directory);
    virtual ~CUUDecoder();
    CUUDecoder(const CUUDecoder&) = delete;
    CUUDecoder& operator=(const CUUDecoder&) = delete;

    // One line as received, still ending in its CR LF, with a doubled period
    // at its start already reduced. 0: go on; 1: failed; 2: finished.
    int ProcessLine(const char* line);

    int State() const { return m_nState; }
    // The file's name (the begin line's, without any folders) and its full
    // path; empty until a begin line has been read.
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetPath() const { return m_strPath; }

private:
    int BeginLine(const char* line);
    int DataLine(const char* line);
    int EndLine(const char* line);
    // Closes the file after writing out what is buffered; false when either
    // step failed.
    bool CloseFile();
    bool Flush();
    int Fail();

    std::int32_t m_nState = LookingForBegin;
    int m_hFile = -1;
    std::int32_t m_nMode = 0;
    CString m_strDirectory;
    CString m_strFileName;
    CString m_strPath;
    unsigned char m_Decoded[64] = {};

    // Decoded bytes reach the file through one buffer, allocated once: a
    // write per line of 45 bytes would cost a system call each.
    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    std::size_t m_nBuffered = 0;
};

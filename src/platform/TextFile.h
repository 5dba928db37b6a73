// Text files as the program keeps them: lines are written followed by CR LF,
// and read with either CR LF or a bare LF as their end (the end is not part
// of the line; a last line without one is read too).
#pragma once

#include <cstdio>

#include "platform/String.h"

class CTextFileReader {
public:
    CTextFileReader() = default;
    ~CTextFileReader() { Close(); }
    CTextFileReader(const CTextFileReader&) = delete;
    CTextFileReader& operator=(const CTextFileReader&) = delete;

    bool Open(const CString& path);
    bool IsOpen() const { return m_pFile != nullptr; }
    // Next line without its line end; false at the end of the file.
    bool ReadLine(CString& line);
    void Rewind();
    void Close();

private:
    std::FILE* m_pFile = nullptr;
    char* m_pBuf = nullptr;
    std::size_t m_nBufSize = 0;
};

// Every line of a file; false when it cannot be opened.
bool ReadTextLines(const CString& path, CStringList& lines);

// Each entry followed by CR LF.
CString JoinCrLf(const CStringList& lines);

// Reads a whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const CString& path, CString& bytes);

// Creates dir and each missing directory above it, private to their owner
// (0700); existing ones are left as they are. False when one cannot be made
// or is no directory.
bool MakePrivateDirs(const CString& dir);

// Writes all n bytes to fd; false with errno set (ENOSPC when the file
// takes nothing more) when it cannot.
bool WriteAll(int fd, const void* data, std::size_t n);

// Replaces path with exactly these bytes: they go to a temporary file in the
// same directory, which is flushed to disk and then renamed over the target,
// so a reader sees the old file or the new one, never a part. On failure the
// old file is left as it was. A new file gets mode (less the umask); an
// existing file keeps its mode, less any permission mode does not give.
// A path that is a symlink stays one: the target is the file at the end of
// its links (made, when a dangling link names it), and the temporary file
// goes beside that.
// bSync also flushes the new file to the disk before the rename, so a crash
// of the machine cannot leave it empty; files rewritten many times a minute
// may skip that (a crashed process still leaves the old file or the new
// one).
bool AtomicWriteFile(const CString& path, const CString& bytes, unsigned mode = 0666,
                     bool bSync = true);

// Appends exactly these bytes at the end of path, creating it when missing.
bool AppendToFile(const CString& path, const CString& bytes);

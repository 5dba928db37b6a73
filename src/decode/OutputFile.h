// A saved file that is complete or absent. Its bytes go to a temporary file
// in the download directory whose name no saved file can have (a leading
// ".", random letters and ".part"); only Commit() gives it its final name,
// which never replaces an existing file and never follows a symlink: when
// the name is taken, "<stem> (2).<ext>", "(3)", ... is used instead. A name
// taken by a file holding exactly these bytes is that file: nothing more is
// written, and the file is committed as it (IsIdentical). A file that is not
// committed is removed, also when the object is destroyed.
//
// Where the file system can, the bytes go to an unnamed file instead
// (O_TMPFILE), which a crash leaves nothing of and Commit() links under its
// final name.
//
// The temporary file is locked while it exists, so RemoveStale() at the
// start of another run leaves it alone and removes only what a killed
// process left behind.
//
// The bytes are hashed (SHA-256) as they are written, so what a picture
// holds is known at Commit() without reading it again: a content check set
// for the committing thread (CContentCheckScope) may then find the same
// bytes held under another name, and the file is dropped before it gets
// one of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/types.h>

#include "platform/String.h"

// Asked by Commit() on the thread that commits, while a CContentCheckScope
// holds it there.
class IContentCheck {
public:
    virtual ~IContentCheck() = default;
    // Whether a file already held has exactly these bytes (size and
    // SHA-256), although the file is to be called name: held learns its name.
    virtual bool Held(std::int64_t size, const unsigned char* sha256, const CString& name, CString& held) = 0;
    // The file is under finalName now (written, or found there already).
    virtual void Saved(std::int64_t size, const unsigned char* sha256, const CString& finalName) = 0;
};

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Starts the file that is to be called name in directory (a plain prefix,
    // normally ending in "/"). name should have passed SafeName.
    bool Create(const CString& directory, const CString& name);
    // Buffered: a failure may show only at a later Write, Flush or Commit.
    bool Write(const void* data, std::size_t n);
    bool Flush();
    // Flushes and gives the file its final name; FinalName() and FinalPath()
    // tell which. False on a failure, which leaves no file behind.
    bool Commit();
    // Flushes and puts the file in place of path (in the directory it was
    // created in), replacing whatever file is there: for files of our own,
    // such as a stored part. False on a failure, which leaves no file behind.
    bool CommitOver(const CString& path);
    // Removes the temporary file; nothing is left of it.
    void Abandon();

    bool IsOpen() const { return m_fd >= 0; }
    bool IsCommitted() const { return m_bCommitted; }
    // Committed as a file that already held the same bytes under its name,
    // or as the file the content check named, whose name FinalName() then
    // gives: nothing was written.
    bool IsIdentical() const { return m_bIdentical; }
    // Whether the bytes are hashed as they are written (yes unless told
    // before Create: a part's data, never a picture of its own, is not).
    void HashAsWritten(bool hash) { m_bHash = hash; }
    // The bytes written so far.
    std::int64_t Size() const { return m_nSize; }
    const CString& FinalName() const { return m_strFinalName; }
    const CString& FinalPath() const { return m_strFinalPath; }
    // Where the file is or was to be: its final path once committed; the
    // name Commit was trying when it failed; else (the bytes could not be
    // written) the first of its name and numbered forms that nothing holds
    // now. A failure names that, the picture the user would have got, and
    // not a file of the same name that was never touched. "" before Create
    // has taken a name.
    CString IntendedPath() const;

    // The last failure: its errno and text, and whether it lies in the name
    // (too long, not valid here, every numbered form taken) rather than in
    // the disk or the directory. A name's failure concerns that file alone.
    int Error() const { return m_nError; }
    CString ErrorText() const;
    bool NameRefused() const;

    // A poster's name made safe to use: control characters (below 0x20, and
    // 0x7F) become "_", and a name of the temporary pattern loses its
    // leading ".". Names "", "." and ".." cannot be saved: Create refuses them.
    static CString SafeName(const CString& name);
    static bool IsTempName(const CString& fileName);
    // "<stem> (n).<ext>"; the extension is the text after the last "." that
    // is not the first character.
    static CString NumberedName(const CString& name, int n);
    // Removes the temporary files of this pattern that nobody writes now.
    static int RemoveStale(const CString& directory);
    // Whether files may be unnamed while they are written (yes unless told;
    // the tests of the named way say no).
    static void AllowUnnamedFiles(bool allow) { s_bUnnamedAllowed = allow; }

    // While one lives, Commit() on its thread asks check first (nullptr: no
    // check); the one it replaced comes back when it goes.
    class CContentCheckScope {
    public:
        explicit CContentCheckScope(IContentCheck* check);
        ~CContentCheckScope();
        CContentCheckScope(const CContentCheckScope&) = delete;
        CContentCheckScope& operator=(const CContentCheckScope&) = delete;

    private:
        IContentCheck* m_pBefore;
    };

private:
    bool Fail(int err);
    bool CreateNamed();
    CString TempPathCandidate() const;
    bool MoveToNamed();
    bool LinkFinal(const CString& finalPath, bool& taken);
    bool SameBytesAs(const CString& path);
    // The file now at path, as CommitOver put it there.
    bool Committed(const CString& path);
    void Hash(const void* data, std::size_t n);
    // Asks the thread's content check, once every byte is hashed; true when
    // the file was dropped as held elsewhere.
    bool HeldElsewhere(unsigned char* sha256);

    static thread_local IContentCheck* t_pCheck;

    static std::atomic<bool> s_bUnnamedAllowed;
    int m_fd = -1;
    bool m_bUnnamed = false;  // m_fd is an unnamed file (no temporary path)
    bool m_bCommitted = false;
    bool m_bIdentical = false;
    bool m_bHash = true;
    EVP_MD_CTX* m_pSha = nullptr;  // while hashing; made once, reused
    std::int64_t m_nSize = 0;
    int m_nError = 0;
    CString m_strDirectory;
    CString m_strName;
    CString m_strTempPath;
    CString m_strFinalName;
    CString m_strFinalPath;
    CString m_strTriedPath;  // the final path a failed Commit tried

    // Decoded lines are small: they reach the file through one buffer,
    // allocated once, not a system call each.
    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    std::size_t m_nBuffered = 0;
};

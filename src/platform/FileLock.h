// Exclusive locks between processes (flock), and the removal of temporary
// files that a killed process left behind.
//
// Every temporary file this program writes is locked by its writer from
// the moment it exists until it has been renamed or removed, so a file of
// that pattern that can be locked has no writer any more.
#pragma once

#include <functional>

#include "platform/String.h"

class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock() { Unlock(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Takes the lock on path (created when missing) without waiting.
    enum Result { Locked, Busy, NoFile };
    // Busy: another holder has it; NoFile: the lock file cannot be made.
    Result TryLock(const CString& path);
    void Unlock();

private:
    int m_fd = -1;
};

// Opens path as a new file (O_CREAT | O_EXCL, so never through a symlink or
// over an existing file) and locks it before anyone else can: a cleaner
// that got there first makes it try again under a name newName() gives.
// Where the file system has no locks the file is given unlocked. Returns
// the descriptor, or -1 with errno set.
int CreateLockedFile(const std::function<CString()>& newName, unsigned mode, CString& path);

// Removes the regular files of dir whose names ours() accepts and that no
// writer holds locked. Symlinks and other kinds of entry are left alone.
// Returns how many were removed.
int RemoveStaleFiles(const CString& dir, const std::function<bool(const CString& name)>& ours);

// n characters of [A-Za-z0-9], different in every call.
CString RandomNameChars(std::size_t n);

// The temporary name AtomicWriteFile uses for path, and the test for it.
CString AtomicTempPattern(const CString& path);  // path + ".tmp.XXXXXX"
bool IsAtomicTempOf(const CString& name, const CString& targetName);
// Whether name has the temporary pattern; target learns the name it stands for.
bool AtomicTempTarget(const CString& name, CString& target);

// While one lives, flock() fails in this process with ENOLCK, as on an NFS
// mount with no lock manager. A program that links this has flock()
// interposed; it goes to the real call whenever no such object lives.
#pragma once

class CNoFileLocks {
public:
    CNoFileLocks();
    ~CNoFileLocks();
    CNoFileLocks(const CNoFileLocks&) = delete;
    CNoFileLocks& operator=(const CNoFileLocks&) = delete;
};

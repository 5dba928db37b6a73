// A fresh directory for one test, removed with everything in it afterwards.
// CWorkDir also makes it the current directory and the profile's home for
// the test's lifetime, as the program's files are relative to both.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class CWorkDir : public CTempDir {
public:
    CWorkDir();
    ~CWorkDir();

private:
    std::string m_oldCwd;
    std::string m_oldXdg;
    bool m_hadXdg = false;
};

// A file system of a few kilobytes, mounted (as tmpfs) on a fresh
// directory, for a disk that fills. Mounting needs root: Mounted() is false
// where it could not be done, and a test then skips.
class CSmallFileSystem {
public:
    explicit CSmallFileSystem(std::size_t bytes);
    ~CSmallFileSystem();
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_dir.Path(); }

private:
    CTempDir m_dir;
    bool m_mounted = false;
};

// Names in a directory, sorted.
std::vector<std::string> DirectoryNames(const std::string& dir);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

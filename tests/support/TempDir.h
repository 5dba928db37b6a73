// A fresh directory for one test, removed with everything in it afterwards.
// CWorkDir also makes it the current directory and the profile's home for
// the test's lifetime, as the program's files are relative to both.
#pragma once

#include <string>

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

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

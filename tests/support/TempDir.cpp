/*
 * Gives each test a throwaway directory and small helpers to read, write and list files in it.
 * CWorkDir is built on CTempDir, so the directory exists before the working directory and
 * XDG_CONFIG_HOME are pointed at it, and both are put back before the base deletes it. Both
 * settings belong to the whole process, so objects that overlap must end in the reverse order of
 * their making.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>
#include <algorithm>

CTempDir::CTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmoor-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

CTempDir::~CTempDir()
{
    // A test may have taken the owner's rights off the directory, and remove_all needs them to
    // empty it. Errors land in ec, as a destructor must not throw.
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

CWorkDir::CWorkDir()
{
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) m_oldCwd = buf;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Tells an unset variable from one set to an empty string, so that the destructor restores the
    // right one.
    m_hadXdg = xdg != nullptr;
    if (xdg) m_oldXdg = xdg;
    ::setenv("XDG_CONFIG_HOME", Path().c_str(), 1);
    if (::chdir(Path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

CWorkDir::~CWorkDir()
{
    if (!m_oldCwd.empty() && ::chdir(m_oldCwd.c_str()) != 0) {
    }
    if (m_hadXdg) {
        ::setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

CSmallFileSystem::CSmallFileSystem(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", m_dir.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

CSmallFileSystem::~CSmallFileSystem()
{
    // Unmounts before m_dir is destroyed; MNT_DETACH works even while a file there is still open.
    if (m_mounted) ::umount2(m_dir.Path().c_str(), MNT_DETACH);
}

std::vector<std::string> DirectoryNames(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

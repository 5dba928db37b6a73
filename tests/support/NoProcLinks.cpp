/*
 * Defines linkat() in the program itself and, while a process-wide flag is set, fails those calls
 * whose source lies under /proc.
 */
#include "support/NoProcLinks.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<bool> g_bNoProcLinks{false};
}

CNoProcLinks::CNoProcLinks() { g_bNoProcLinks = true; }
CNoProcLinks::~CNoProcLinks() { g_bNoProcLinks = false; }

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    // /proc/self/fd/5 matches in its first six characters; /tmp/a still reaches the real call.
    if (g_bNoProcLinks && std::strncmp(oldpath, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const Linkat real = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

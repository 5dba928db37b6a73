/*
 * Defines flock() in the program itself, where a process-wide flag chooses between a forced
 * failure and the real call.
 */
#include "support/NoFileLocks.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/file.h>

namespace {
std::atomic<bool> g_bNoLocks{false};
}

CNoFileLocks::CNoFileLocks() { g_bNoLocks = true; }
CNoFileLocks::~CNoFileLocks() { g_bNoLocks = false; }

extern "C" int flock(int fd, int operation)
{
    if (g_bNoLocks) {
        errno = ENOLCK;
        return -1;
    }
    using Flock = int (*)(int, int);
    // RTLD_NEXT skips this definition, which would otherwise call itself.
    static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

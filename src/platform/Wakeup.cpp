#include "platform/Wakeup.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CWakeup::CWakeup() { m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CWakeup::~CWakeup()
{
    if (m_fd >= 0) ::close(m_fd);
}

void CWakeup::Signal()
{
    m_bSignalled.store(true, std::memory_order_release);
    if (m_fd < 0) return;
    // The counter is never read down while signalled: the descriptor stays
    // readable for every wait that comes after.
    std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void CWakeup::Clear()
{
    m_bSignalled.store(false, std::memory_order_release);
    if (m_fd < 0) return;
    std::uint64_t count;
    while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

thread_local int t_lastError = 0;

// The sockets owned by this thread: its "message queue".
thread_local std::vector<CAsyncSocket*> t_sockets;

using CAddressList = std::vector<CSocketAddress>;

// The socket error for a failed lookup's getaddrinfo code.
int LookUpError(int rc)
{
    switch (rc) {
    case 0: return 0;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_FAIL: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    default: return WSANO_RECOVERY;
    }
}

// Every stream address of host, IPv4 and IPv6, in the order the lookup
// gives them (flags added to the hints), each with port; a socket error.
int LookUp(NameLookupFunction lookup, const char* host, unsigned port, int flags, CAddressList& found)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* res = nullptr;
    const int rc = lookup(host, nullptr, &hints, &res);
    found.clear();
    for (const addrinfo* ai = rc == 0 ? res : nullptr; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        CSocketAddress a{};
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        const auto netPort = htons(static_cast<std::uint16_t>(port));
        if (ai->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = netPort;
        else
            reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = netPort;
        found.push_back(a);
    }
    if (res) ::freeaddrinfo(res);
    if (rc != 0) return LookUpError(rc);
    return found.empty() ? WSAHOST_NOT_FOUND : 0;
}

// One name lookup on a thread of its own. getaddrinfo cannot be woken and
// waits for a silent name server as long as the resolver's configuration
// says, so the connecting thread waits for this block instead, within its
// wait limits. Both hold it: whichever lets go last frees it, and the
// lookup, which always finishes in the end, touches nothing else.
struct CNameLookup {
    int doneFd = -1;  // readable once the result is in
    std::mutex mutex;
    int err = WSANO_RECOVERY;
    CAddressList found;
    ~CNameLookup()
    {
        if (doneFd >= 0) ::close(doneFd);
    }
};

// 0 with found set, or the socket error: the lookup's, WSAEINTR when
// wakeFd became readable first, WSAETIMEDOUT after timeoutMs.
int LookUpName(const std::string& host, unsigned port, CAddressList& found, int wakeFd, int timeoutMs)
{
    // A numeric address needs neither a name server nor a thread.
    if (LookUp(::getaddrinfo, host.c_str(), port, AI_NUMERICHOST, found) == 0) return 0;
    const NameLookupFunction lookup = g_pNameLookup;
    auto block = std::make_shared<CNameLookup>();
    block->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (block->doneFd >= 0) {
        try {
            std::thread([block, lookup, host, port] {
                CAddressList addresses;
                const int err = LookUp(lookup, host.c_str(), port, 0, addresses);
                {
                    std::lock_guard<std::mutex> lock(block->mutex);
                    block->err = err;
                    block->found = std::move(addresses);
                }
                std::uint64_t one = 1;
                ssize_t n = ::write(block->doneFd, &one, sizeof one);
                (void)n;
            }).detach();
        } catch (const std::system_error&) {
            ::close(block->doneFd);
            block->doneFd = -1;
        }
    }
    if (block->doneFd < 0)  // no thread to be had: wait for the lookup itself
        return LookUp(lookup, host.c_str(), port, 0, found);

    pollfd fds[2] = {{block->doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return WsaErrorFromErrno(errno);
    if (r == 0) return WSAETIMEDOUT;
    if (wakeFd >= 0 && fds[1].revents) return WSAEINTR;
    std::lock_guard<std::mutex> lock(block->mutex);
    found = std::move(block->found);
    return block->err;
}

// The errors the kernel gives and the socket layer's numbers for them.
struct CErrnoName {
    int err;
    int code;
};
constexpr CErrnoName kErrnoNames[] = {
    {EAGAIN, WSAEWOULDBLOCK},       {EINPROGRESS, WSAEWOULDBLOCK}, {EALREADY, WSAEINPROGRESS},
    {EBADF, WSAEBADF},              {EACCES, WSAEACCES},           {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},            {ENFILE, WSAEMFILE},           {EADDRINUSE, WSAEADDRINUSE},
    {ENETUNREACH, WSAENETUNREACH},  {ECONNRESET, WSAECONNRESET},   {ENOTCONN, WSAENOTCONN},
    {EPIPE, WSAESHUTDOWN},          {ETIMEDOUT, WSAETIMEDOUT},     {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};
// Errors without a number of their own keep the kernel's, past this.
constexpr int kErrnoBase = 10000;

}  // namespace

NameLookupFunction g_pNameLookup = ::getaddrinfo;

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int code) { t_lastError = code; }

int WsaErrorFromErrno(int err)
{
    if (err == 0) return 0;
    for (const CErrnoName& e : kErrnoNames)
        if (e.err == err) return e.code;
    return kErrnoBase + err;
}

std::string SocketErrorText(int code)
{
    switch (code) {
    case 0: return std::string();
    case WSAHOST_NOT_FOUND: return "no such host";
    case WSATRY_AGAIN: return "the name server did not answer";
    case WSANO_RECOVERY: return "the name lookup failed";
    // Mostly the wait limits' rather than the kernel's.
    case WSAETIMEDOUT: return "timed out";
    case WSAEINTR: return "stopped";
    default: break;
    }
    // The kernel's own words, untranslated like every other text here.
    int err = code > kErrnoBase ? code - kErrnoBase : 0;
    for (const CErrnoName& e : kErrnoNames)
        if (e.code == code) err = e.err;
    const char* words = err ? ::strerrordesc_np(err) : nullptr;
    return words ? words : "error " + std::to_string(code);
}

// Builds the poll set of one socket and delivers what poll reported.
struct CSocketPump {
    static short Interest(const CAsyncSocket& s)
    {
        if (s.m_hSocket < 0) return 0;
        if (s.m_bConnecting) return (s.m_lEvents & FD_CONNECT) ? POLLOUT : 0;
        short ev = 0;
        if (!s.m_bCloseReported) {
            bool wantRead = (s.m_lEvents & FD_READ) && s.WantsReadNotification();
            // A close is noticed only once every byte before it has been read,
            // so it needs the read side to be looked at too.
            if (wantRead) ev |= s.ReadPollEvents();
            if (s.m_lEvents == FD_CLOSE) ev |= POLLIN;
        }
        if ((s.m_lEvents & FD_WRITE) && s.m_bWritePending) ev |= POLLOUT;
        return ev;
    }

    // Returns true when a notification was delivered.
    static bool Deliver(CAsyncSocket& s, short revents)
    {
        if (s.m_bConnecting) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return false;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s.m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            s.m_bConnecting = false;
            if (err == 0) s.m_bWritePending = true;  // a new connection can send
            int code = WsaErrorFromErrno(err);
            // A host's other addresses get their turn before a failure is told.
            if (code != 0 && s.HasNextAddress()) {
                const BOOL connected = s.ConnectRemaining();
                if (s.m_bConnecting) return true;  // told when that one ends
                code = connected ? 0 : WSAGetLastError();
            }
            s.OnConnect(code);
            return true;
        }
        bool delivered = false;
        // A transport that must write before it reads waits for POLLOUT.
        bool readable = (revents & (POLLIN | POLLERR | POLLHUP)) ||
                        ((revents & POLLOUT) && (s.m_lEvents & FD_READ) && s.ReadPollEvents() == POLLOUT);
        if (readable) delivered = DeliverRead(s);
        if ((revents & POLLOUT) && s.m_bWritePending && s.m_hSocket >= 0 &&
            (s.m_lEvents & FD_WRITE)) {
            s.m_bWritePending = false;
            s.OnSend(0);
            delivered = true;
        }
        return delivered;
    }

    // Data goes to OnReceive; the end of the stream, found by a receive
    // once every byte before it has been taken, goes to OnClose.
    static bool DeliverRead(CAsyncSocket& s)
    {
        if (!(s.m_lEvents & FD_READ)) {
            char c;
            ssize_t n = ::recv(s.m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return false;
            s.m_bCloseReported = true;
            s.OnClose(n == 0 ? 0 : WsaErrorFromErrno(errno));
            return true;
        }
        std::uint64_t before = s.m_nHandedOut;
        s.m_bEofSeen = false;
        s.m_nReceiveError = 0;
        s.OnReceive(0);
        if (s.m_hSocket < 0) return true;
        if (s.m_bEofSeen) {
            s.m_bCloseReported = true;
            if (s.m_lEvents & FD_CLOSE) s.OnClose(0);
            return true;
        }
        if (s.m_nReceiveError) {
            s.m_bCloseReported = true;  // the connection failed: it has nothing more to say
            return true;
        }
        return s.m_nHandedOut != before;
    }

    // One round over the thread's sockets; true when something was delivered.
    // pWhy, when given, learns whether the wait timed out or was woken.
    static bool Round(int timeoutMs, int wakeFd = -1, WaitResult* pWhy = nullptr)
    {
        // Drained after every line: reuse the poll set instead of allocating it.
        thread_local std::vector<pollfd> fds;
        thread_local std::vector<CAsyncSocket*> owners;
        fds.clear();
        owners.clear();
        bool buffered = false;
        for (CAsyncSocket* s : t_sockets) {
            short ev = Interest(*s);
            if (!ev) continue;
            fds.push_back(pollfd{s->m_hSocket, ev, 0});
            owners.push_back(s);
            buffered = buffered || ((ev & POLLIN) && s->HasBufferedData());  // what TLS holds too
        }
        if (fds.empty()) return false;
        const std::size_t sockets = fds.size();
        if (wakeFd >= 0) fds.push_back(pollfd{wakeFd, POLLIN, 0});
        // Bytes already in a socket's own buffer are ready without asking
        // the kernel; the other sockets get their turn in the next round.
        if (!buffered) {
            int r;
            do {
                r = ::poll(fds.data(), fds.size(), timeoutMs);
            } while (r < 0 && errno == EINTR);
            if (r < 0) return false;
            if (r == 0 && pWhy) *pWhy = WaitTimedOut;
            if (fds.size() > sockets && fds.back().revents && pWhy) *pWhy = WaitWoken;
        }
        fds.resize(sockets);
        for (std::size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].events & POLLIN) && owners[i]->HasBufferedData()) fds[i].revents |= POLLIN;
        bool delivered = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // A callback may have closed or destroyed a socket of this round.
            bool alive = false;
            for (CAsyncSocket* s : t_sockets) alive = alive || s == owners[i];
            if (alive && owners[i]->m_hSocket == fds[i].fd && Deliver(*owners[i], fds[i].revents))
                delivered = true;
        }
        return delivered;
    }
};

void DrainMessageQueue()
{
    while (CSocketPump::Round(0)) {
    }
}

WaitResult WaitMessage(int timeoutMs, int wakeFd)
{
    WaitResult why = WaitReady;
    CSocketPump::Round(timeoutMs, wakeFd, &why);
    return why;
}

CAsyncSocket::~CAsyncSocket() { Close(); }

BOOL CAsyncSocket::Socket(int type, long events, int protocol, int family)
{
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        WSASetLastError(WsaErrorFromErrno(errno));
        return FALSE;
    }
    m_hSocket = fd;
    m_nType = type;
    m_nProtocol = protocol;
    t_sockets.push_back(this);
    return AsyncSelect(events);
}

void CAsyncSocket::LeaveThread()
{
    for (auto it = t_sockets.begin(); it != t_sockets.end(); ++it) {
        if (*it == this) {
            t_sockets.erase(it);
            return;
        }
    }
}

void CAsyncSocket::JoinThread()
{
    if (m_hSocket >= 0) t_sockets.push_back(this);
}

bool CAsyncSocket::Reopen(int family)
{
    int fd = ::socket(family, m_nType | SOCK_CLOEXEC, m_nProtocol);
    if (fd < 0) {
        WSASetLastError(WsaErrorFromErrno(errno));
        return false;
    }
    if (m_hSocket >= 0)
        ::close(m_hSocket);
    else
        t_sockets.push_back(this);
    m_hSocket = fd;
    m_bConnecting = m_bWritePending = m_bCloseReported = m_bEofSeen = false;
    m_nReceiveError = 0;
    if (m_lEvents != 0 && !SetNonBlocking(true)) return false;
    return true;
}

BOOL CAsyncSocket::AsyncSelect(long events)
{
    if (m_hSocket < 0) {
        WSASetLastError(WSAENOTCONN);
        return FALSE;
    }
    m_lEvents = events;
    if (events != 0 && !SetNonBlocking(true)) return FALSE;
    return TRUE;
}

BOOL CAsyncSocket::SetNonBlocking(bool on)
{
    int flags = ::fcntl(m_hSocket, F_GETFL);
    if (flags < 0 || ::fcntl(m_hSocket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
        WSASetLastError(WsaErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Connect(const char* host, unsigned port)
{
    m_addresses.clear();
    m_nNextAddress = 0;
    const std::string name = BareHost(host);
    const int code = name.empty() ? WSAHOST_NOT_FOUND : LookUpName(name, port, m_addresses, m_nWakeFd, m_nTimeoutMs);
    if (code != 0) {
        WSASetLastError(code);
        return FALSE;
    }
    return ConnectRemaining();
}

BOOL CAsyncSocket::TryNextAddress()
{
    m_bConnecting = false;
    return HasNextAddress() ? ConnectRemaining() : FALSE;
}

BOOL CAsyncSocket::ConnectRemaining()
{
    while (HasNextAddress()) {
        const CSocketAddress& a = m_addresses[m_nNextAddress++];
        if (!Reopen(a.addr.ss_family)) continue;
        if (ConnectHelper(reinterpret_cast<const sockaddr*>(&a.addr), a.len)) return TRUE;
        if (m_bConnecting) return FALSE;  // under way, as WSAEWOULDBLOCK says
    }
    return FALSE;  // the last attempt's error stands
}

BOOL CAsyncSocket::ConnectHelper(const sockaddr* addr, socklen_t len)
{
    return ConnectSocket(addr, len) == 0;
}

int CAsyncSocket::ConnectSocket(const sockaddr* addr, socklen_t len)
{
    if (::connect(m_hSocket, addr, len) == 0) {
        m_bWritePending = true;
        return 0;
    }
    int err = errno;
    WSASetLastError(WsaErrorFromErrno(err));
    if (err == EINPROGRESS) m_bConnecting = true;
    return SOCKET_ERROR;
}

void CAsyncSocket::SetTransport(std::unique_ptr<ISocketTransport> transport)
{
    m_pTransport = std::move(transport);
}

short CAsyncSocket::ReadPollEvents() const { return m_pTransport ? m_pTransport->ReceiveWaitsFor() : POLLIN; }

long CAsyncSocket::RawReceive(void* buf, std::size_t len, int flags)
{
    if (m_pTransport) return m_pTransport->Receive(m_hSocket, buf, len);
    return ::recv(m_hSocket, buf, len, flags | MSG_DONTWAIT);
}

long CAsyncSocket::RawSend(const void* buf, std::size_t len, int flags)
{
    if (m_pTransport) return m_pTransport->Send(m_hSocket, buf, len);
    return ::send(m_hSocket, buf, len, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool CAsyncSocket::WaitFor(short events)
{
    pollfd fds[2] = {{m_hSocket, events, 0}, {m_nWakeFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, m_nWakeFd >= 0 ? 2 : 1, m_nTimeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) WSASetLastError(WsaErrorFromErrno(errno));
    if (r == 0) WSASetLastError(WSAETIMEDOUT);
    if (r > 0 && m_nWakeFd >= 0 && fds[1].revents) {
        WSASetLastError(WSAEINTR);
        return false;
    }
    return r > 0;
}

void CAsyncSocket::ArmQuickAck()
{
    int one = 1;
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

int CAsyncSocket::Receive(void* buf, int len, int flags)
{
    if (!HasReceivedBytes()) {  // what TLS holds is read below
        if (!m_pReceived) m_pReceived.reset(new char[kReceiveBuffer]);
        ssize_t n;
        do {
            n = RawReceive(m_pReceived.get(), kReceiveBuffer, flags);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            WSASetLastError(WsaErrorFromErrno(errno));
            if (errno != EAGAIN) m_nReceiveError = WSAGetLastError();
            return SOCKET_ERROR;
        }
        m_nReceivedPos = 0;
        m_nReceivedLen = std::size_t(n);
        if (n == 0) {
            if (len > 0) m_bEofSeen = true;
            return 0;
        }
    }
    std::size_t take = std::min(std::size_t(len < 0 ? 0 : len), m_nReceivedLen - m_nReceivedPos);
    std::memcpy(buf, m_pReceived.get() + m_nReceivedPos, take);
    m_nReceivedPos += take;
    m_nHandedOut += take;
    return static_cast<int>(take);
}

int CAsyncSocket::Send(const void* buf, int len, int flags)
{
    ssize_t n;
    do {
        n = RawSend(buf, static_cast<size_t>(len), flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        WSASetLastError(WsaErrorFromErrno(err));
        if (err == EAGAIN) m_bWritePending = true;  // told again once it can take more
        return SOCKET_ERROR;
    }
    if (n < len) m_bWritePending = true;
    return static_cast<int>(n);
}

void CAsyncSocket::Close()
{
    if (m_hSocket < 0) return;
    LeaveThread();
    m_pTransport.reset();  // says goodbye on the socket before it goes
    ::close(m_hSocket);
    m_hSocket = INVALID_SOCKET;
    m_lEvents = 0;
}

int CSocket::Receive(void* buf, int len, int flags)
{
    for (;;) {
        // Data already there needs no wait; queued text still goes first.
        if (HasBufferedData() || !((m_lEvents & FD_WRITE) && m_bWritePending)) {
            int n = CAsyncSocket::Receive(buf, len, flags);
            if (n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return n;
        }
        ArmQuickAck();
        pollfd fds[2] = {{m_hSocket, ReadPollEvents(), 0}, {m_nWakeFd, POLLIN, 0}};
        pollfd& pfd = fds[0];
        if ((m_lEvents & FD_WRITE) && m_bWritePending) pfd.events |= POLLOUT;
        int r = ::poll(fds, m_nWakeFd >= 0 ? 2 : 1, m_nTimeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            WSASetLastError(WsaErrorFromErrno(errno));
            return SOCKET_ERROR;
        }
        if (r == 0) {
            WSASetLastError(WSAETIMEDOUT);
            return SOCKET_ERROR;
        }
        if (m_nWakeFd >= 0 && fds[1].revents) {
            WSASetLastError(WSAEINTR);
            return SOCKET_ERROR;
        }
        if ((pfd.revents & POLLOUT) && m_bWritePending) {
            m_bWritePending = false;
            OnSend(0);
        }
        if ((pfd.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ||
            ((pfd.revents & POLLOUT) && ReadPollEvents() == POLLOUT)) {
            int n = CAsyncSocket::Receive(buf, len, flags);
            if (n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return n;
        }
    }
}

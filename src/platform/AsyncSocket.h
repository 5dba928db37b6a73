// A small asynchronous socket layer on POSIX sockets and poll().
//
// A socket belongs to the thread that created it. Its notifications (read,
// write, connect, close) are delivered as calls of its On... members, but
// only while that thread services its "message queue": DrainMessageQueue()
// delivers every notification that is ready now without waiting, and
// WaitMessage blocks in poll() until one is. A thread that never drains
// gets no callbacks, exactly like a thread that never pumps its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/HostName.h"
#include "platform/Types.h"

struct addrinfo;

// Notification mask bits.
enum : long {
    FD_READ = 1,
    FD_WRITE = 2,
    FD_CONNECT = 16,
    FD_CLOSE = 32,
};

// What carries a connected socket's bytes when it is not the kernel's
// stream itself: a layer such as TLS that Receive and Send go through. Its
// calls behave as recv and send with MSG_DONTWAIT: a count, 0 at the end of
// the stream (Receive), or -1 with errno set, EAGAIN when nothing can be done
// now.
class ISocketTransport {
public:
    virtual ~ISocketTransport() = default;
    virtual long Receive(int fd, void* buf, std::size_t len) = 0;
    virtual long Send(int fd, const void* buf, std::size_t len) = 0;
    // Received bytes the layer holds that poll cannot see.
    virtual bool HasPending() const = 0;
    // What poll waits for before a receive can go on: POLLIN, or POLLOUT
    // while the layer has to write before it can read again.
    virtual short ReceiveWaitsFor() const = 0;
};

// The name lookup's other failures, beside WSAHOST_NOT_FOUND (the name has
// no address): the name server did not answer for now, or the lookup failed
// in a way asking again will not mend.
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;

// One address a host name resolved to, its port set.
struct CSocketAddress {
    sockaddr_storage addr;
    socklen_t len;
};

// The calling thread's last socket error.
int WSAGetLastError();
void WSASetLastError(int code);
int WsaErrorFromErrno(int err);
// A socket error in the words a status line shows after what failed:
// "Connection refused", "no such host", "timed out".
std::string SocketErrorText(int code);

class CAsyncSocket {
public:
    CAsyncSocket() = default;
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Creates the socket (a stream socket of the given family) and asks for
    // the given notifications. The socket joins the calling thread's queue.
    // Connect makes it anew for the family of each address it tries.
    BOOL Socket(int type, long events, int protocol, int family);
    // Hands the socket from one thread to another: the thread that has it
    // leaves it (its notifications are no longer delivered there), then the
    // one that takes it joins it to its own queue. Only one thread may have
    // it at a time, and only that one may use or close it.
    void LeaveThread();
    void JoinThread();
    // Chooses which notifications are delivered; any mask but 0 puts the
    // socket into non-blocking mode.
    BOOL AsyncSelect(long events);
    // Blocking (false) or non-blocking (true) mode.
    BOOL SetNonBlocking(bool on);
    // Resolves host (a numeric IPv4 or IPv6 address directly, brackets and
    // all, otherwise by a name lookup) to every address it has, and hands
    // them to ConnectHelper one after the other, in the lookup's order, until
    // one connects or is under way: ConnectHelper's result for that one.
    // An attempt that fails later goes on with the next address before
    // anything is told: OnConnect reports the last one. FALSE when the name
    // does not resolve (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY) or
    // every address failed at once (the last one's error). The lookup keeps
    // to the wait limits: a stop or the time-out ends it (WSAEINTR,
    // WSAETIMEDOUT) however long the name server takes.
    BOOL Connect(const char* host, unsigned port);
    // Gives up the attempt under way (one that got no answer in time) and
    // goes on with the addresses left as Connect does, returning what it
    // returns; FALSE, the error as it was, when none is left.
    BOOL TryNextAddress();
    bool HasNextAddress() const { return m_nNextAddress < m_addresses.size(); }
    // Non-blocking receive and send: SOCKET_ERROR with WSAEWOULDBLOCK when
    // nothing can be done now. Receive hands out at most len bytes, whatever
    // the kernel had: callers that read small blocks still cost one system
    // call per 64 KB, as the bytes wait in a buffer of the socket's own.
    int Receive(void* buf, int len, int flags = 0);
    int Send(const void* buf, int len, int flags = 0);
    void Close();
    // From now on Receive and Send go through transport (nullptr: straight
    // to the kernel again). Bytes already received stay where they are.
    void SetTransport(std::unique_ptr<ISocketTransport> transport);
    bool HasTransport() const { return m_pTransport != nullptr; }

    // Bounds on every wait of this socket: it ends at once, with WSAEINTR,
    // when wakeFd becomes readable, and with WSAETIMEDOUT when nothing at
    // all has happened for timeoutMs. -1 for either: no such bound.
    void SetWaitLimits(int wakeFd, int timeoutMs)
    {
        m_nWakeFd = wakeFd;
        m_nTimeoutMs = timeoutMs;
    }
    int WakeFd() const { return m_nWakeFd; }
    int TimeoutMs() const { return m_nTimeoutMs; }

    int m_hSocket = INVALID_SOCKET;

protected:
    virtual BOOL ConnectHelper(const sockaddr* addr, socklen_t len);
    // The raw connect: SOCKET_ERROR with WSAEWOULDBLOCK while it goes on.
    int ConnectSocket(const sockaddr* addr, socklen_t len);

    virtual void OnReceive(int nErrorCode) { (void)nErrorCode; }
    virtual void OnSend(int nErrorCode) { (void)nErrorCode; }
    virtual void OnConnect(int nErrorCode) { (void)nErrorCode; }
    virtual void OnClose(int nErrorCode) { (void)nErrorCode; }
    // Whether a waiting read should be delivered now. A connection that still
    // has received text to hand out may say no: the bytes wait in the kernel
    // as well as in its own queue, and memory stays bounded.
    virtual bool WantsReadNotification() const { return true; }

    // Before every wait for data the immediate-acknowledgement mode is
    // re-armed, which also sends an acknowledgement the kernel was holding
    // back. A server that writes a reply's status line and its text
    // separately with Nagle on waits for that acknowledgement before the
    // text: with delayed acknowledgements every such reply stalls about
    // 40 ms. Arming before the wait rather than after every receive gives the
    // same effect without a system call per block while data streams in.
    void ArmQuickAck();
    // Blocks until poll reports one of events on the socket (or an error),
    // within the wait limits: false with WSAETIMEDOUT or WSAEINTR past them.
    bool WaitFor(short events);
    // Whether bytes received and not yet handed out are waiting here.
    bool HasReceivedBytes() const { return m_nReceivedPos < m_nReceivedLen; }

private:
    friend struct CSocketPump;
    friend class CSocket;

    // Hands the addresses left to ConnectHelper until one connects or is
    // under way, as Connect tells it.
    BOOL ConnectRemaining();
    // A new socket of family in place of the one there, for the next attempt.
    bool Reopen(int family);

    int m_nType = SOCK_STREAM;
    int m_nProtocol = 0;
    std::vector<CSocketAddress> m_addresses;  // what Connect resolved the host to
    std::size_t m_nNextAddress = 0;           // the first not tried yet
    long m_lEvents = 0;
    bool m_bConnecting = false;   // a connect has been started and not reported
    bool m_bWritePending = false; // the write notification is armed
    bool m_bCloseReported = false;  // or the connection failed: nothing more is delivered
    bool m_bEofSeen = false;        // a receive found the end of the stream
    int m_nReceiveError = 0;        // a receive failed for good
    std::uint64_t m_nHandedOut = 0; // bytes Receive has handed out
    int m_nWakeFd = -1;
    int m_nTimeoutMs = -1;

    static constexpr std::size_t kReceiveBuffer = 64 * 1024;
    std::unique_ptr<char[]> m_pReceived;
    std::size_t m_nReceivedPos = 0;
    std::size_t m_nReceivedLen = 0;
    std::unique_ptr<ISocketTransport> m_pTransport;
    bool HasBufferedData() const
    {
        return HasReceivedBytes() || (m_pTransport && m_pTransport->HasPending());
    }
    short ReadPollEvents() const;
    long RawReceive(void* buf, std::size_t len, int flags);
    long RawSend(const void* buf, std::size_t len, int flags);
};

// Adds the blocking receive that returns on data, close or error. While it
// waits, text queued for sending still goes out: a write notification that
// becomes ready is delivered on the way.
class CSocket : public CAsyncSocket {
public:
    int Receive(void* buf, int len, int flags = 0);
};

// The name lookup Connect makes for a host that is not a numeric address:
// getaddrinfo, unless a test puts one it controls in its place. It runs on
// a thread of its own, which a connect that stopped waiting leaves behind.
using NameLookupFunction = int (*)(const char* node, const char* service, const addrinfo* hints,
                                   addrinfo** res);
extern NameLookupFunction g_pNameLookup;

// Delivers every notification of the calling thread's sockets that is ready
// now, without waiting.
void DrainMessageQueue();
// Blocks until some socket of the calling thread has a notification ready,
// then delivers what that one look found: a connect's completion is seen
// on its own, before anything that follows it, such as a close. Returns at
// once if no socket of the thread could ever have one. The wait also ends
// when wakeFd (unless -1) is readable, or after timeoutMs (unless -1)
// without a notification.
enum WaitResult { WaitReady = 1, WaitTimedOut = 0, WaitWoken = -1 };
WaitResult WaitMessage(int timeoutMs, int wakeFd);

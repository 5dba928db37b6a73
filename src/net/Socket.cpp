#include "net/Socket.h"

#include <cassert>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "net/Tls.h"

#include "platform/Wakeup.h"

namespace {
constexpr long kAllNotifications = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
constexpr long kTrafficNotifications = FD_READ | FD_WRITE | FD_CLOSE;
}  // namespace

CNntpSocket::CNntpSocket() { OpenSocket(); }

CNntpSocket::~CNntpSocket() { Shutdown(); }

void CNntpSocket::OpenSocket()
{
    if (Socket(SOCK_STREAM, kAllNotifications, 0, PF_INET)) {
        m_nState = Idle;
    } else {
        ReportError();
    }
}

int CNntpSocket::ReportError()
{
    m_nState = Failed;
    int err = WSAGetLastError();
    End(err == WSAETIMEDOUT ? TimedOut : err == WSAEINTR ? Stopped : Broken);
    return err;
}

void CNntpSocket::End(Ending why)
{
    if (m_ending == NotEnded) m_ending = why;
}

void CNntpSocket::LimitWaits(const CWakeup* wakeup, int timeoutSeconds)
{
    m_pWakeup = wakeup;
    SetWaitLimits(wakeup ? wakeup->Fd() : -1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
}

void CNntpSocket::Shutdown()
{
    if (m_hSocket == INVALID_SOCKET) return;
    DrainMessageQueue();
    AsyncSelect(0);
    SetNonBlocking(false);
    Close();
}

BOOL CNntpSocket::ConnectToHost(const CString& host, unsigned port, bool tls, const CString& caFile)
{
    m_strConnectError.clear();
    if (m_hSocket == INVALID_SOCKET) return FALSE;
    if (!Connect(host.c_str(), port)) {
        const int err = WSAGetLastError();
        m_strConnectError = SocketErrorText(err);
        // A name lookup cut short by a stop or the time-out ends the
        // connection as any other wait does; a name that does not resolve
        // made no attempt.
        if (m_nState != Idle || err == WSAEINTR || err == WSAETIMEDOUT) ReportError();
        return FALSE;
    }
    while (m_nState == Connecting) {
        WaitResult w = WaitMessage(TimeoutMs(), WakeFd());
        if (w == WaitReady || m_nState != Connecting) continue;
        if (w == WaitWoken) {
            m_strConnectError = SocketErrorText(WSAEINTR);
            m_nState = Failed;
            End(Stopped);
        } else {
            AttemptFailed(WSAETIMEDOUT);
        }
    }
    if (m_nState != Connected) return FALSE;
    if (tls && !StartTls(host, caFile)) return FALSE;
    m_strGreeting = ReadLine();  // what the reply code means is the caller's to judge
    // A server that closed before greeting still counts as reached; one
    // that said nothing for the time-out, or a stop, does not.
    if (m_ending != TimedOut && m_ending != Stopped) return TRUE;
    m_strConnectError = SocketErrorText(m_ending == TimedOut ? WSAETIMEDOUT : WSAEINTR);
    return FALSE;
}

void CNntpSocket::AttemptFailed(int err)
{
    m_strConnectError = SocketErrorText(err);
    if (HasNextAddress()) {
        if (TryNextAddress()) return;  // under way, or connected already
        err = WSAGetLastError();
        m_strConnectError = SocketErrorText(err);
    }
    WSASetLastError(err);
    ReportError();
}

BOOL CNntpSocket::StartTls(const CString& host, const CString& caFile)
{
    auto fail = [this](const CString& why) {
        m_strTlsError = why;
        m_nState = Failed;
        return FALSE;
    };
    if (m_nState != Connected) return fail("the server closed the connection");
    // Whatever came in the clear after the server's go-ahead could pass for
    // part of the protected conversation: refuse it.
    if (!m_received.IsEmpty() || HasReceivedBytes())
        return fail("the server sent text before the handshake");
    if (!m_SendQueue.IsEmpty()) return fail("a command was still going out");
    CString error;
    std::unique_ptr<CTlsTransport> tls = CTlsTransport::Create(host, caFile, error);
    if (!tls) {
        m_bCertificateRejected = true;  // nothing can be verified without it
        return fail(error);
    }
    for (;;) {
        CTlsTransport::Step step = tls->Handshake(m_hSocket);
        if (step == CTlsTransport::Done) break;
        if (step == CTlsTransport::Failed) {
            m_bCertificateRejected = tls->CertificateRejected();
            return fail(tls->Error());
        }
        ArmQuickAck();
        if (!WaitFor(step == CTlsTransport::WantRead ? POLLIN : POLLOUT)) {
            ReportError();
            return fail("the connection failed during the handshake");
        }
    }
    SetTransport(std::move(tls));
    return TRUE;
}

// One attempt, to one of the host's addresses. A failure here ends
// nothing yet: the next address may still connect.
BOOL CNntpSocket::ConnectHelper(const sockaddr* addr, socklen_t len)
{
    m_nState = Connecting;
    if (!AsyncSelect(FD_CONNECT)) return FALSE;
    if (ConnectSocket(addr, len) == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK;
    EnableTraffic();
    return m_nState == Connected;
}

void CNntpSocket::EnableTraffic()
{
    if (!AsyncSelect(kTrafficNotifications)) {
        ReportError();
        return;
    }
    // Commands are single short lines: send each at once.
    int one = 1;
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_nState = Connected;
    m_strConnectError.clear();  // an address that failed before this one is no failure
}

// Told once every address the host has was tried, or one connected.
void CNntpSocket::OnConnect(int nErrorCode)
{
    if (m_nState != Connecting) return;
    if (nErrorCode != 0) {
        m_strConnectError = SocketErrorText(nErrorCode);
        m_nState = Failed;
        End(Broken);
        return;
    }
    EnableTraffic();
}

void CNntpSocket::OnClose(int nErrorCode)
{
    (void)nErrorCode;
    m_nState = Idle;
    End(Closed);
}

void CNntpSocket::OnReceive(int nErrorCode)
{
    (void)nErrorCode;
    // A hang-up or an error is told even where no read was asked for.
    if (!WantsReadNotification()) return;
    char* room = m_received.Room(kBlockSize);
    int n = CAsyncSocket::Receive(room, kBlockSize);
    if (n == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) ReportError();
        return;
    }
    Received(std::size_t(n));
}

void CNntpSocket::Received(std::size_t len)
{
    m_received.Added(len);
    // A receive comes only when no line is complete, so only the line begun
    // can have grown. One too long ends the connection: nothing more is
    // taken from it, and its memory stays bounded whatever the server goes
    // on sending.
    if (m_received.NextLength() <= kMaxLine) return;
    m_received.Clear();
    m_nState = Failed;
    End(LineTooLong);
    AsyncSelect(0);
}

void CNntpSocket::AssembleLines(const char* data, int length)
{
    if (length <= 0) return;
    std::memcpy(m_received.Room(std::size_t(length)), data, std::size_t(length));
    Received(std::size_t(length));
}

CStringList CNntpSocket::ReceivedLines() const
{
    CStringList lines;
    std::string_view held = m_received.Held();
    for (std::size_t nl; (nl = held.find('\n')) != std::string_view::npos; held.remove_prefix(nl + 1))
        lines.AddTail(CString(held.substr(0, nl + 1)));
    return lines;
}

CString CNntpSocket::PartialLine() const
{
    const std::string_view held = m_received.Held();
    const std::size_t nl = held.rfind('\n');
    return CString(nl == std::string_view::npos ? held : held.substr(nl + 1));
}

bool CNntpSocket::WaitForLine(const char*& data, std::size_t& len, std::size_t block)
{
    while (!m_received.Next(data, len)) {
        if (m_nState != Connected || StopAsked() || !ReceiveSome(block)) return false;
    }
    return true;
}

bool CNntpSocket::StopAsked()
{
    // Looked at before every block, not only when a wait begins: a server
    // that never pauses must not keep a stop waiting either.
    if (!m_pWakeup || !m_pWakeup->IsSignalled()) return false;
    m_nState = Failed;
    End(Stopped);
    return true;
}

bool CNntpSocket::ReceiveSome(std::size_t len)
{
    const int n = CSocket::Receive(m_received.Room(len), int(len));
    if (n == SOCKET_ERROR) {
        ReportError();
        return false;
    }
    if (n == 0) {
        OnClose(0);
        return false;
    }
    Received(std::size_t(n));
    return true;
}

CNntpSocket::TextLine CNntpSocket::NextTextLine(const char*& data, std::size_t& len, std::size_t& received,
                                                std::size_t block)
{
    if (!WaitForLine(data, received, block)) {
        data = nullptr;
        len = received = 0;
        return TextLost;
    }
    len = received;
    if (received == 3 && std::memcmp(data, ".\r\n", 3) == 0) return TextEnd;
    if (!IsConnected()) return TextLost;
    if (received >= 2 && data[0] == '.' && data[1] == '.') {
        ++data;
        --len;
    }
    return TextMore;
}

CNntpSocket::TextLine CNntpSocket::ReadText(const TakeLine& take)
{
    for (;;) {
        const char* data;
        std::size_t len, received;
        const TextLine got = NextTextLine(data, len, received, kTextPiece);
        if (got != TextMore) return got;
        m_bLineOut = true;
        const bool more = take(data, len, received);
        m_bLineOut = false;
        if (!more) return TextMore;
    }
}

CString CNntpSocket::ReadLine()
{
    const char* data;
    std::size_t len;
    if (!WaitForLine(data, len, kBlockSize)) return CString();
    return CString(data, len);
}

CNntpSocket::TextLine CNntpSocket::ReadTextLine(CString& line, std::size_t* pReceived)
{
    const char* data;
    std::size_t len, received;
    const TextLine got = NextTextLine(data, len, received, kBlockSize);
    line.assign(data ? data : "", len);
    if (pReceived) *pReceived = received;
    return got;
}

void CNntpSocket::SendLine(const CString& line)
{
    if (line.empty()) return;
    bool wasEmpty = m_SendQueue.IsEmpty();
    m_SendQueue.AddTail(line);
    if (!wasEmpty) return;
    SendHead();
}

// Sends the queue's head once; it leaves the queue only when taken whole.
void CNntpSocket::SendHead()
{
    assert(!m_SendQueue.IsEmpty());
    CString& head = m_SendQueue.GetHead();
    int n = CAsyncSocket::Send(head.data(), int(head.size()));
    if (n == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) ReportError();
        return;
    }
    if (std::size_t(n) == head.size()) {
        m_SendQueue.RemoveHead();
    } else {
        head.erase(0, std::size_t(n));
    }
}

void CNntpSocket::OnSend(int nErrorCode)
{
    (void)nErrorCode;
    while (!m_SendQueue.IsEmpty()) {
        std::size_t before = m_SendQueue.GetCount();
        SendHead();
        if (m_SendQueue.GetCount() == before) break;  // not taken whole: wait for the next turn
    }
}

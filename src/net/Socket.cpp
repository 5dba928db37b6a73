#include "net/Socket.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "net/Tls.h"

#include "platform/Wakeup.h"

namespace {
constexpr long kAllNotifications = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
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
    if (m_hSocket == INVALID_SOCKET) return FALSE;
    if (!Connect(host.c_str(), port)) {
        // A name lookup cut short by a stop or the time-out ends the
        // connection as any other wait does; a name that does not resolve
        // made no attempt.
        const int err = WSAGetLastError();
        if (m_nState == Idle && (err == WSAEINTR || err == WSAETIMEDOUT)) ReportError();
        return FALSE;
    }
    while (m_nState == Connecting) {
        WaitResult w = WaitMessage(TimeoutMs(), WakeFd());
        if (w != WaitReady && m_nState == Connecting) {
            m_nState = Failed;
            End(w == WaitTimedOut ? TimedOut : Stopped);
        }
    }
    if (m_nState != Connected) return FALSE;
    if (tls && !StartTls(host, caFile)) return FALSE;
    m_strGreeting = ReadLine();  // what the reply code means is the caller's to judge
    // A server that closed before greeting still counts as reached; one
    // that said nothing for the time-out, or a stop, does not.
    return m_ending == TimedOut || m_ending == Stopped ? FALSE : TRUE;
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
    if (!m_ReceivedLines.IsEmpty() || !m_strPartial.empty() || HasRawBytes() || HasReceivedBytes())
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

BOOL CNntpSocket::ConnectHelper(const sockaddr* addr, socklen_t len)
{
    m_nState = Connecting;
    if (!AsyncSelect(FD_CONNECT)) {
        ReportError();
        return FALSE;
    }
    if (ConnectSocket(addr, len) == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) return TRUE;
        ReportError();
        return FALSE;
    }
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
}

void CNntpSocket::OnConnect(int nErrorCode)
{
    if (m_nState != Connecting) return;
    if (nErrorCode != 0) {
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
    if (AssembleRawBlock()) return;  // bytes taken earlier come first
    char buf[kBlockSize];
    int n = CAsyncSocket::Receive(buf, kBlockSize);
    if (n == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) ReportError();
        return;
    }
    AssembleLines(buf, n);
}

void CNntpSocket::AssembleLines(const char* data, int length)
{
    // A NUL is data like any other byte (a line of an article may hold one,
    // garbled or not): the line it is in goes on to its line end, and the
    // reply to its terminating line.
    const char* const end = data + length;
    const char* p = data;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const std::size_t piece = std::size_t((nl ? nl + 1 : end) - p);
        if (m_strPartial.size() + piece > kMaxLine) {
            // Nothing more is taken from this connection: its memory stays
            // bounded whatever the server goes on sending.
            CString().swap(m_strPartial);
            m_nState = Failed;
            End(LineTooLong);
            AsyncSelect(0);
            return;
        }
        if (!nl) {
            m_strPartial.append(p, piece);
            return;
        }
        // Lines are made in strings given back by earlier reads, so that a
        // steady stream of lines allocates nothing.
        CString line;
        if (!m_spareLines.empty()) {
            line.swap(m_spareLines.back());
            m_spareLines.pop_back();
        }
        if (m_strPartial.empty()) {
            line.assign(p, piece);
        } else {
            line.swap(m_strPartial);
            line.append(p, piece);
            m_strPartial.clear();
        }
        m_ReceivedLines.AddTail(std::move(line));
        p += piece;
    }
}

bool CNntpSocket::NextLine(CString& line)
{
    while (m_nState == Connected && m_ReceivedLines.IsEmpty()) {
        if (StopAsked()) break;
        if (AssembleRawBlock()) continue;
        char buf[kBlockSize];
        const int n = ReceiveSome(buf, kBlockSize);
        if (n == 0) break;
        AssembleLines(buf, n);
    }
    if (m_ReceivedLines.IsEmpty()) {
        line.clear();
        return false;
    }
    CString& head = m_ReceivedLines.GetHead();
    line.swap(head);
    // The caller's old string is kept for a later line, unless it is big:
    // a long line's memory is not held for the rest of the connection.
    if (head.capacity() <= kSpareLineCapacity && m_spareLines.size() < kSpareLines) {
        head.clear();
        m_spareLines.push_back(std::move(head));
    }
    m_ReceivedLines.RemoveHead();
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

int CNntpSocket::ReceiveSome(char* buf, int len)
{
    const int n = CSocket::Receive(buf, len);
    if (n == SOCKET_ERROR) {
        ReportError();
        return 0;
    }
    if (n == 0) OnClose(0);
    return n;
}

bool CNntpSocket::AssembleRawBlock()
{
    if (!HasRawBytes()) return false;
    const std::size_t n = std::min<std::size_t>(kBlockSize, m_raw.size() - m_nRawPos);
    AssembleLines(m_raw.data() + m_nRawPos, int(n));
    m_nRawPos += n;
    if (!HasRawBytes()) {
        m_raw.clear();
        m_nRawPos = 0;
    }
    return true;
}

CNntpSocket::TextLine CNntpSocket::ReadText(const TakeLine& take)
{
    for (;;) {
        // Lines already cut go the way of every other line.
        if (!m_ReceivedLines.IsEmpty()) {
            std::size_t received = 0;
            const TextLine got = ReadTextLine(m_strTextLine, &received);
            if (got != TextMore) return got;
            if (!take(m_strTextLine.data(), m_strTextLine.size(), received)) return TextMore;
            continue;
        }
        if (!IsConnected()) return TextLost;
        if (!HasRawBytes()) {
            if (StopAsked()) return TextLost;
            m_raw.resize(kRawPiece);
            const int n = ReceiveSome(m_raw.data(), int(kRawPiece));
            if (n == 0) {
                m_raw.clear();
                return TextLost;
            }
            m_raw.resize(std::size_t(n));
            m_nRawPos = 0;
            continue;
        }
        const char* p = m_raw.data() + m_nRawPos;
        const std::size_t rest = m_raw.size() - m_nRawPos;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', rest));
        if (!nl) {
            // A line begun: kept until a later piece brings its end.
            AssembleLines(p, int(rest));
            m_raw.clear();
            m_nRawPos = 0;
            continue;
        }
        const std::size_t received = std::size_t(nl - p) + 1;
        if (!m_strPartial.empty()) {
            // The end of a line begun in the piece before: the usual
            // assembly joins the two (and keeps to the line's bound).
            m_nRawPos += received;
            AssembleLines(p, int(received));
            continue;
        }
        m_nRawPos += received;
        if (received == 3 && std::memcmp(p, ".\r\n", 3) == 0) return TextEnd;
        const std::size_t skip = received >= 2 && p[0] == '.' && p[1] == '.' ? 1 : 0;
        if (!take(p + skip, received - skip, received)) return TextMore;
    }
}

CString CNntpSocket::ReadLine()
{
    CString line;
    NextLine(line);
    return line;
}

CNntpSocket::TextLine CNntpSocket::ReadTextLine(CString& line, std::size_t* pReceived)
{
    NextLine(line);
    if (pReceived) *pReceived = line.size();
    if (line == ".\r\n") return TextEnd;
    if (!IsConnected()) return TextLost;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
    return TextMore;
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

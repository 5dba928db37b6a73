// The client connection to the news server: sends command lines and hands
// the server's reply lines back one at a time, each with its line end.
#pragma once

#include <functional>

#include "net/LineBuffer.h"
#include "platform/AsyncSocket.h"
#include "platform/String.h"

class CWakeup;

enum SocketState {
    Idle = 1,        // not connected; also after the server closed the connection
    Connecting = 2,  // an attempt is under way
    Connected = 5,   // commands can be sent and replies read
    Failed = 6,      // a socket call failed; the connection is unusable
};

class CNntpSocket : public CSocket {
public:
    // What a notification, and a wait for one line, receives at most.
    static constexpr int kBlockSize = 520;
    // No server sends a line this long: one that does is broken, and its
    // line is not kept.
    static constexpr std::size_t kMaxLine = 1024 * 1024;

    // Why the connection is no longer up.
    enum Ending {
        NotEnded,
        Closed,       // the server closed it
        Broken,       // a socket call failed
        TimedOut,     // the server sent nothing for the time-out
        Stopped,      // the wake-up ended a wait
        LineTooLong,  // a line passed kMaxLine
    };

    CNntpSocket();
    ~CNntpSocket() override;

    // Connects and reads the server's greeting. TRUE when the connection is
    // up and a greeting line (of any reply code) has been read, or the server
    // closed the connection before greeting. Blocks until the attempt ends.
    // With tls the connection speaks TLS from its first byte (StartTls
    // before the greeting); FALSE with TlsError() set when that fails.
    // host is a name, or an IPv4 or IPv6 address ("::1" or "[::1]"); each
    // of a name's addresses is tried in turn, each within the time-out.
    BOOL ConnectToHost(const CString& host, unsigned port, bool tls = false,
                       const CString& caFile = CString());
    // Why the last ConnectToHost reached no server, in words to show after
    // what failed: "Connection refused", "no such host", "timed out". Empty
    // when it reached one (TLS failures are TlsError's).
    const CString& ConnectError() const { return m_strConnectError; }
    // The greeting as read, its line end included.
    const CString& Greeting() const { return m_strGreeting; }
    // Turns the connection into TLS: the handshake, the server's certificate
    // checked for host against the system's trust store and caFile. Nothing
    // else may be under way: no reply unread, nothing queued to send. FALSE,
    // with the state Failed and TlsError() telling why, when it fails.
    BOOL StartTls(const CString& host, const CString& caFile = CString());
    bool IsTls() const { return HasTransport(); }
    const CString& TlsError() const { return m_strTlsError; }
    bool CertificateRejected() const { return m_bCertificateRejected; }
    // Queues line (which ends in "\r\n") and sends what the socket takes.
    void SendLine(const CString& line);
    // The oldest complete received line, its line end included; the empty
    // string once nothing complete is left and the connection has ended.
    CString ReadLine();
    // The next line of a multi-line reply (RFC 3977 3.1.1) into line, with
    // the doubled dot at its start undone: TextMore. TextEnd at the
    // terminating "." line; TextLost once the connection is no longer up
    // after the read (what was read then is not part of the text).
    // pReceived, when given, gets the line's length as it was received.
    enum TextLine { TextMore, TextEnd, TextLost };
    TextLine ReadTextLine(CString& line, std::size_t* pReceived = nullptr);
    // The same lines handed one after the other to take(data, len, received)
    // while it returns true: data holds len bytes, the line with its line
    // end and the doubled dot undone (received: its length as it came).
    // TextMore when take asked to stop. They are the lines ReadTextLine
    // would give, handed over where they were received, so that a long reply
    // (an article's body) costs no string per line; the reply is received in
    // larger pieces too. take must not read from the connection.
    using TakeLine = std::function<bool(const char* data, std::size_t len, std::size_t received)>;
    TextLine ReadText(const TakeLine& take);

    // Every wait (the name lookup, the connect, the greeting, each reply)
    // ends at once when wakeup is signalled, and after timeoutSeconds
    // without a byte from the server; 0 seconds: no time-out. The wake-up
    // must outlive the socket.
    void LimitWaits(const CWakeup* wakeup, int timeoutSeconds);
    Ending EndedBy() const { return m_ending; }

    int State() const { return m_nState; }
    bool IsConnected() const { return m_nState == Connected; }

    // Takes length bytes as if the server had sent them. Every byte is a
    // line's, a NUL as much as any: only a line end ends a line.
    void AssembleLines(const char* data, int length);
    // What is held: copies of the complete lines not yet read and of the
    // start of the next line; and the text not yet taken by the socket.
    CStringList ReceivedLines() const;
    CString PartialLine() const;
    std::size_t QueuedSends() const { return m_SendQueue.GetCount(); }

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    BOOL ConnectHelper(const sockaddr* addr, socklen_t len) override;
    // No read while a complete line waits here (the bytes wait in the
    // kernel: memory stays bounded, and a close is seen only after the lines
    // before it), nor while ReadText's take has a line where it lies.
    bool WantsReadNotification() const override { return !m_bLineOut && !m_received.HasLine(); }

private:
    void OpenSocket();
    // Every reader's way to the next line: the oldest complete line in
    // place, receiving up to block bytes at a time while none has come; false
    // when there is none and the connection has ended.
    bool WaitForLine(const char*& data, std::size_t& len, std::size_t block);
    // The next line of a multi-line reply in place, as ReadTextLine tells it.
    TextLine NextTextLine(const char*& data, std::size_t& len, std::size_t& received, std::size_t block);
    // Ends the connection when a stop was asked for (true).
    bool StopAsked();
    // One blocking receive of at most len bytes into the line buffer: false
    // once the connection has ended (closed by the server, or failed).
    bool ReceiveSome(std::size_t len);
    // Bytes have come: len of them at the room the line buffer gave.
    void Received(std::size_t len);
    int ReportError();
    // The attempt under way failed with err: the host's next address is
    // tried, and once none is left the connection has failed for this one.
    void AttemptFailed(int err);
    void Shutdown();
    void SendHead();
    void EnableTraffic();
    void End(Ending why);

    int m_nState = Idle;
    CString m_strGreeting;
    CString m_strConnectError;
    CString m_strTlsError;
    bool m_bCertificateRejected = false;
    // What ReadText receives at once: an article's body comes in large pieces.
    static constexpr std::size_t kTextPiece = 64 * 1024;
    CLineBuffer m_received;
    bool m_bLineOut = false;  // ReadText's take has a line that lies in m_received
    CStringList m_SendQueue;
    const CWakeup* m_pWakeup = nullptr;
    Ending m_ending = NotEnded;
};

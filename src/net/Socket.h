// The client connection to the news server: sends command lines and hands
// the server's reply lines back one at a time, each with its line end.
#pragma once

#include <functional>
#include <vector>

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
    // Blocks of received data are at most this long.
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
    BOOL ConnectToHost(const CString& host, unsigned port, bool tls = false,
                       const CString& caFile = CString());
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
    // TextMore when take asked to stop. Lines are taken from the received
    // bytes in place wherever they can be, so that a long reply (an
    // article's body) costs no string per line; they are the lines
    // ReadTextLine would give.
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

    // Cuts a block of received bytes (at most kBlockSize as the socket
    // receives them; ReadText hands on longer ones) into lines. Every byte
    // is the line's, a NUL as much as any: only a line end ends a line.
    void AssembleLines(const char* data, int length);
    // What the assembly holds: complete lines not yet read, the start of the
    // next line, and text not yet taken by the socket.
    const CStringList& ReceivedLines() const { return m_ReceivedLines; }
    const CString& PartialLine() const { return m_strPartial; }
    std::size_t QueuedSends() const { return m_SendQueue.GetCount(); }

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    BOOL ConnectHelper(const sockaddr* addr, socklen_t len) override;
    bool WantsReadNotification() const override { return m_ReceivedLines.IsEmpty() && !HasRawBytes(); }

private:
    void OpenSocket();
    // The oldest complete line into line (its old text discarded); false,
    // with line empty, when there is none and the connection has ended.
    bool NextLine(CString& line);
    // Ends the connection when a stop was asked for (true).
    bool StopAsked();
    // One blocking receive of at most len bytes: how many came, or 0 once
    // the connection has ended (closed by the server, or failed).
    int ReceiveSome(char* buf, int len);
    // Received bytes that ReadText took in a piece and has not yet used:
    // they come before anything the socket holds, and are cut into lines
    // a block at a time when lines are asked for one by one.
    bool HasRawBytes() const { return m_nRawPos < m_raw.size(); }
    // Cuts the next block of them into lines; false when there are none.
    bool AssembleRawBlock();
    int ReportError();
    void Shutdown();
    void SendHead();
    void EnableTraffic();
    void End(Ending why);

    int m_nState = Idle;
    CString m_strGreeting;
    CString m_strTlsError;
    bool m_bCertificateRejected = false;
    CStringList m_ReceivedLines;
    CString m_strPartial;
    static constexpr std::size_t kSpareLines = 64, kSpareLineCapacity = 4096;
    std::vector<CString> m_spareLines;  // emptied strings, reused for new lines
    static constexpr std::size_t kRawPiece = 64 * 1024;
    CString m_raw;
    std::size_t m_nRawPos = 0;
    CString m_strTextLine;      // ReadText's line when it is read one by one
    CStringList m_SendQueue;
    const CWakeup* m_pWakeup = nullptr;
    Ending m_ending = NotEnded;
};

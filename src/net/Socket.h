// The client connection to the news server: sends command lines and hands
// the server's reply lines back one at a time, each with its line end.
#pragma once

#include "platform/AsyncSocket.h"
#include "platform/String.h"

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

    CNntpSocket();
    ~CNntpSocket() override;

    // Connects and reads the server's greeting. TRUE when the connection is
    // up and a greeting line (of any reply code) has been read, or the server
    // closed the connection before greeting. Blocks until the attempt ends.
    BOOL ConnectToHost(const CString& host, unsigned port);
    // Queues line (which ends in "\r\n") and sends what the socket takes.
    void SendLine(const CString& line);
    // The oldest complete received line, its line end included; the empty
    // string once nothing complete is left and the connection has ended.
    CString ReadLine();

    int m_nState = Idle;
    CStringList m_ReceivedLines;
    CString m_strPartial;
    CStringList m_SendQueue;

protected:
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    BOOL ConnectHelper(const sockaddr* addr, socklen_t len) override;
    bool WantsReadNotification() const override { return m_ReceivedLines.IsEmpty(); }

public:
    // Cuts a NUL-terminated block of at most kBlockSize bytes into lines. The
    // search for line ends stops at a NUL: the text before it joins the
    // partial line and the rest of the block is dropped.
    void AssembleLines(const char* data, int length);

private:
    void OpenSocket();
    int ReportError();
    void Shutdown();
    void SendHead();
    void EnableTraffic();
};

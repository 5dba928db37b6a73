// One connection of the job to the news server, with the session on it
// (TLS, MODE READER, the login, also when the server asks for one later).
// It is made anew when the one before can no longer be trusted, and every
// wait on it ends at once at a stop and after the time-out.
#pragma once

#include "job/JobSettings.h"
#include "net/Session.h"
#include "net/Socket.h"
#include "platform/String.h"
#include "platform/Wakeup.h"

class CConnection {
public:
    // wakeup: signalled by a stop; settings: the server and the time-out,
    // as the pass read them (both outlive the connection).
    CConnection(const CWakeup& wakeup, const CJobSettings& settings) : m_wakeup(wakeup), m_settings(settings) {}
    ~CConnection() { Discard(); }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // A fresh connection in place of any other; not opened yet.
    void New();
    // Takes over a connection made elsewhere, for running a step on its own.
    void Adopt(CNntpSocket* pSocket);
    // Connects and readies it; false with the session's failure when it cannot be used.
    bool Open() { return m_session.Open(); }
    // Closes it (no QUIT: connections are closed).
    void Discard();
    // Ends a connection that can no longer be trusted (its replies no longer
    // match the requests): the pass goes on as after a lost connection.
    void Abandon();

    // One command and its status line, through the session, which logs in
    // when the server asks.
    CString Command(const CString& line) { return m_session.Command(line); }
    // A line sent without waiting for its reply.
    void Send(const CString& line) { m_pSocket->SendLine(line); }
    CString ReadLine() { return m_pSocket->ReadLine(); }
    CNntpSocket::TextLine ReadTextLine(CString& line, std::size_t* pReceived = nullptr)
    {
        return m_pSocket->ReadTextLine(line, pReceived);
    }
    CNntpSocket::TextLine ReadText(const CNntpSocket::TakeLine& take) { return m_pSocket->ReadText(take); }

    // The connection moves to another thread: this one leaves it, that one
    // joins it (see CAsyncSocket).
    void LeaveThread()
    {
        if (m_pSocket) m_pSocket->LeaveThread();
    }
    void JoinThread()
    {
        if (m_pSocket) m_pSocket->JoinThread();
    }

    bool IsConnected() const { return m_pSocket && m_pSocket->IsConnected(); }
    // Why it is no longer up; Closed when there is none.
    CNntpSocket::Ending EndedBy() const { return m_pSocket ? m_pSocket->EndedBy() : CNntpSocket::Closed; }
    // The server closed it, or a socket call failed: no stop, time-out or
    // line past the bound ended it.
    bool ClosedByServer() const;

    const nntp::CSession& Session() const { return m_session; }
    bool Failed() const { return m_session.Failed(); }

private:
    const CWakeup& m_wakeup;
    const CJobSettings& m_settings;
    CNntpSocket* m_pSocket = nullptr;
    nntp::CSession m_session;  // works on m_pSocket
};

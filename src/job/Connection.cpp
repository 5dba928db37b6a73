/*
 * Replaces the socket and the session together: New and Adopt delete the old socket first, then
 * attach a blank session, so nothing the earlier session held carries over.
 */
#include "job/Connection.h"

void CConnection::New()
{
    Discard();
    m_pSocket = new CNntpSocket;
    m_pSocket->LimitWaits(&m_wakeup, m_settings.timeoutSeconds);
    m_session = nntp::CSession();
    m_session.Attach(m_pSocket, m_settings.server);
}

void CConnection::Adopt(CNntpSocket* pSocket)
{
    Discard();
    m_pSocket = pSocket;
    m_session = nntp::CSession();
    m_session.Attach(m_pSocket, m_settings.server);
}

void CConnection::Discard()
{
    delete m_pSocket;
    m_pSocket = nullptr;
}

void CConnection::Abandon()
{
    Discard();
    m_session = nntp::CSession();  // it worked on the connection just deleted
}

bool CConnection::ClosedByServer() const
{
    // Without a socket this is false, although EndedBy then gives Closed.
    if (!m_pSocket || m_pSocket->IsConnected() || m_wakeup.IsSignalled()) return false;
    return m_pSocket->EndedBy() == CNntpSocket::Closed || m_pSocket->EndedBy() == CNntpSocket::Broken;
}

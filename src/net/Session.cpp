/*
 * Readies a news server connection for reading and then carries commands over it. Open connects,
 * judges the greeting, reads the capabilities, switches the server to reading, starts TLS and logs
 * in, in that order; Command then sends single lines and answers a 480 with a login. The steps
 * share the capability list, the flag that a login was tried and the first failure recorded, which
 * stops Command from sending more. Attach must have supplied the socket before Open or Command
 * runs.
 */
#include "net/Session.h"

#include <cassert>

#include "net/Reply.h"

namespace nntp {

namespace {

// Compares the whole word at position at. Just the text is folded, so word must be given in upper
// case. The match must end at a blank, a tab or the end of the text: "READER" matches "reader" but
// not "READERS".
bool SameWordNoCase(const CString& text, std::size_t at, const char* word)
{
    std::size_t i = 0;
    for (; word[i]; ++i) {
        if (at + i >= text.size()) return false;
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c != word[i]) return false;
    }
    return at + i == text.size() || text[at + i] == ' ' || text[at + i] == '\t';
}

// A line break inside a user or password would end the command early and send the rest as a
// command of its own. The length 3 keeps the NUL in the set; without it the set would stop after
// "\n".
bool HoldsLineBreak(const CString& text)
{
    return text.find_first_of(CString("\r\n\0", 3)) != CString::npos;
}

// Where a connection was to go, as it is written: "news.example.com:119",
// an IPv6 address in brackets, "[::1]:119".
CString HostAndPort(const CString& host, unsigned port)
{
    const CString bare = BareHost(host);
    // The port comes separately, so a colon in the host means an IPv6 address; without brackets
    // the port would read as one more group of it.
    const CString where = bare.find(':') != CString::npos ? "[" + bare + "]" : bare;
    return where + ":" + std::to_string(port);
}

}  // namespace

CServer CServer::Read() { return Read(settings::kAppSection); }

CServer CServer::Read(const CString& section)
{
    CServer s;
    s.host = settings::Host(section);
    s.security = settings::ConnectionSecurity(section);
    s.port = settings::Port(section);
    s.user = settings::User(section);
    s.password = settings::Password(section);
    s.caFile = settings::CAFile(section);
    s.connections = settings::Connections(section);
    return s;
}

std::vector<CServer> CServer::ReadFills()
{
    std::vector<CServer> fills;
    for (const CString& section : settings::FillSections()) fills.push_back(Read(section));
    return fills;
}

void CSession::Attach(CNntpSocket* socket, const CServer& server)
{
    m_pSocket = socket;
    m_server = server;
}

CString CSession::ReplyText(const CString& reply) { return WithoutLineEnd(reply); }

// The first failure is kept, since later ones tend to follow from it. The result is false so that
// a caller can record and return in one statement.
bool CSession::Fail(Failure failure, const CString& detail)
{
    if (m_failure == NoFailure) {
        m_failure = failure;
        m_strDetail = detail;
    }
    return false;
}

CString CSession::FailureText() const
{
    const CString& host = m_server.host;
    switch (m_failure) {
    case NoFailure: return CString();
    case ConnectFailed: {
        // What failed, and where, after the words the status always gave.
        CString text = "Can't connect to server";
        if (!host.empty()) text += " " + HostAndPort(host, m_server.port);
        return m_strDetail.empty() ? text : text + ": " + m_strDetail;
    }
    case Refused: return host + " refused the connection: " + m_strDetail;
    case CertificateRejected: return "Can't verify " + host + ": " + m_strDetail;
    case TlsFailed: return "TLS with " + host + " failed: " + m_strDetail;
    case StartTlsRefused: return host + " refused STARTTLS: " + m_strDetail;
    case LoginNeeded: return host + " asks for a login -- set User and Password in Setup";
    case LoginRefused: return "Login refused by " + host + ": " + m_strDetail;
    case BadLogin: return "User or Password holds a line break -- correct it in Setup";
    case TlsRequired: return host + " requires TLS -- set Security to STARTTLS or TLS in Setup";
    case ConnectionLost: return "Error--connection to " + host + " lost";
    }
    // Every enumerator returns above; this serves a value outside the enum.
    return CString();
}

// One line out, one status line in, with no look at the code. Login and StartTls use this rather
// than Command, so that a 480 to their own lines does not start another login.
CString CSession::Exchange(const CString& line)
{
    m_pSocket->SendLine(line);
    return m_pSocket->ReadLine();
}

bool CSession::Open()
{
    const bool tls = m_server.security == settings::Security::Tls;
    if (!m_pSocket->ConnectToHost(m_server.host, m_server.port, tls, m_server.caFile)) {
        // An empty TLS error means that the connection itself failed, before or apart from any
        // handshake.
        if (m_pSocket->TlsError().empty()) return Fail(ConnectFailed, m_pSocket->ConnectError());
        return Fail(m_pSocket->CertificateRejected() ? CertificateRejected : TlsFailed, m_pSocket->TlsError());
    }
    const CString& greeting = m_pSocket->Greeting();
    // An empty greeting reads as code 0 and so lands in the refusal below.
    int code = ReplyCode(greeting);
    if (code != kPostingAllowed && code != kPostingProhibited)
        return Fail(Refused, greeting.empty() ? CString("it closed without a greeting") : ReplyText(greeting));

    ReadCapabilities();
    if (!Failed() && NeedsModeReader()) ModeReader();
    if (!Failed() && m_server.security == settings::Security::StartTls) StartTls();
    if (!Failed() && !m_server.user.empty() && !m_bLoginTried && (!m_bCapabilitiesKnown || OffersUserLogin()))
        Login(/*unasked=*/true);
    if (Failed()) return false;
    // ReadCapabilities records no failure when the connection drops under it, so the connection is
    // looked at once more.
    if (!m_pSocket->IsConnected()) return Fail(ConnectionLost);
    return true;
}

CString CSession::Command(const CString& line)
{
    if (Failed()) return CString();
    CString reply = Exchange(line);
    int code = ReplyCode(reply);
    if (code == kAuthRequired) {
        if (m_server.user.empty()) {
            Fail(LoginNeeded);
            return reply;
        }
        // Before STARTTLS has protected the connection the login waits.
        if (!CanLogInNow()) return reply;
        if (!m_bLoginTried) {
            // On failure Login has recorded why, and the caller gets the first 480 back.
            if (!Login(/*unasked=*/false)) return reply;
            reply = Exchange(line);
            code = ReplyCode(reply);
        }
        // Logged in and still asked: another login would change nothing,
        // and the command's refusal must not pass for an answer.
        if (code == kAuthRequired) {
            Fail(LoginRefused, ReplyText(reply));
            return reply;
        }
    }
    if (code == kEncryptionRequired) Fail(TlsRequired);
    return reply;
}

bool CSession::CanLogInNow() const
{
    return m_server.security == settings::Security::None || m_pSocket->IsTls();
}

// The list is read anew after every change of state. A server
// that does not know the command (500) leaves us trying instead.
void CSession::ReadCapabilities()
{
    // Cleared before the command goes out, so that no stale list survives a refusal. It also
    // matters when CAPABILITIES itself draws a 480: Login then sees no known list and leaves the
    // reading to the command sent again.
    m_bCapabilitiesKnown = false;
    m_capabilities.clear();
    CString reply = Command("CAPABILITIES\r\n");
    if (ReplyCode(reply) != kCapabilityList) return;
    CString line;
    while (m_pSocket->ReadTextLine(line) == CNntpSocket::TextMore) m_capabilities.push_back(ReplyText(line));
    m_bCapabilitiesKnown = true;
}

bool CSession::HasCapability(const char* word) const
{
    for (const CString& c : m_capabilities)
        if (SameWordNoCase(c, 0, word)) return true;
    return false;
}

bool CSession::OffersUserLogin() const
{
    for (const CString& c : m_capabilities) {
        if (!SameWordNoCase(c, 0, "AUTHINFO")) continue;
        // In "AUTHINFO SASL USER" the blanks at 8 and 13 lead to the words at 9 and 14, and the
        // second matches. Stepping past the blank also keeps the next find from stopping at it
        // again.
        for (std::size_t at = 0; (at = c.find(' ', at)) != CString::npos;)
            if (SameWordNoCase(c, ++at, "USER")) return true;
    }
    return false;
}

// A mode-switching server (INN's innd for a feed peer) reads only after
// MODE READER; a server that does not say gets it anyway.
bool CSession::NeedsModeReader() const
{
    if (!m_bCapabilitiesKnown) return true;
    return HasCapability("MODE-READER") && !HasCapability("READER");
}

bool CSession::ModeReader()
{
    CString reply = Command("MODE READER\r\n");
    if (Failed()) return false;
    int code = ReplyCode(reply);
    if (code == kPostingAllowed || code == kPostingProhibited) {
        // The switch can change what is offered. A server that gave no list before is not asked
        // again.
        if (m_bCapabilitiesKnown) ReadCapabilities();
        return !Failed();
    }
    // Not known, not needed, or not before a login: the reading goes on.
    if (code == kUnknownCommand || code == kSyntaxError || code == kPermissionDenied || code == kAuthRequired)
        return true;
    // A lost connection also gives an empty reply, which would otherwise be reported as a refusal
    // without a reason.
    if (reply.empty() && !m_pSocket->IsConnected()) return Fail(ConnectionLost);
    return Fail(Refused, ReplyText(reply));
}

bool CSession::StartTls()
{
    CString reply = Exchange("STARTTLS\r\n");
    if (ReplyCode(reply) != kContinueWithTls) {
        if (reply.empty() && !m_pSocket->IsConnected()) return Fail(ConnectionLost);
        return Fail(StartTlsRefused, ReplyText(reply));
    }
    // The socket refuses the handshake when more text has already come in behind the 382, so no
    // other command may be outstanding here.
    if (!m_pSocket->StartTls(m_server.host, m_server.caFile))
        return Fail(m_pSocket->CertificateRejected() ? CertificateRejected : TlsFailed, m_pSocket->TlsError());
    // What was learnt before the handshake no longer holds.
    ReadCapabilities();
    // Without a list NeedsModeReader answers yes, so the list must be known for its answer to mean
    // that the server asked for the switch.
    if (!Failed() && m_bCapabilitiesKnown && NeedsModeReader()) ModeReader();
    return !Failed();
}

bool CSession::Login(bool unasked)
{
    // Set before anything is sent: ReadCapabilities below goes through Command, where a 480 would
    // otherwise start a login within the login, again and again.
    m_bLoginTried = true;
    if (!CanLogInNow()) {
        assert(false && "a login must wait for TLS");
        return Fail(TlsRequired);
    }
    if (HoldsLineBreak(m_server.user) || HoldsLineBreak(m_server.password)) return Fail(BadLogin);
    CString reply = Exchange("AUTHINFO USER " + m_server.user + "\r\n");
    int code = ReplyCode(reply);
    // A login nobody asked for, on a server that has none or needs none
    // now: reading goes on, and a 480 later may still ask for it.
    if (unasked && (code == kUnknownCommand || code == kSyntaxError || code == kPermissionDenied)) {
        // Taken back so that Command can still log in when a 480 comes later.
        m_bLoginTried = false;
        return true;
    }
    // A server may accept the user alone with 281; the password is then not sent.
    if (code == kPasswordRequired) {
        reply = Exchange("AUTHINFO PASS " + m_server.password + "\r\n");
        code = ReplyCode(reply);
    }
    if (code == kAuthAccepted) {
        // The server may offer more now, reading among it.
        if (m_bCapabilitiesKnown) {
            ReadCapabilities();
            if (!Failed() && m_bCapabilitiesKnown && NeedsModeReader()) ModeReader();
        }
        return !Failed();
    }
    if (code == kEncryptionRequired) return Fail(TlsRequired);
    if (reply.empty() && !m_pSocket->IsConnected()) return Fail(ConnectionLost);
    return Fail(LoginRefused, ReplyText(reply));
}

}  // namespace nntp

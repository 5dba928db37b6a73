// The steps that make a connection ready for reading, the same for the
// download job and the group list refresh: TLS from the first byte or by
// STARTTLS, the greeting, CAPABILITIES and MODE READER, and the login
// (AUTHINFO USER/PASS), also when the server asks for it later with 480.
//
// The password goes only into the AUTHINFO PASS line: it is in no status,
// no failure text and no log, and it is never sent on a connection that is
// not protected when the settings ask for TLS.
#pragma once

#include <vector>

#include "net/Socket.h"
#include "platform/String.h"
#include "settings/Settings.h"

namespace nntp {

// Where and how to reach the news server.
struct CServer {
    CString host;
    unsigned port = 119;
    CString user;
    CString password;
    settings::Security security = settings::Security::None;
    CString caFile;
    int connections = 8;  // how many a pass may open to it at once

    // From the profile, as it is now: the main server of the application
    // section, or the server of another section (a fill server's).
    static CServer Read();
    static CServer Read(const CString& section);
    // The fill servers, in the order they are asked.
    static std::vector<CServer> ReadFills();
};

class CSession {
public:
    enum Failure {
        NoFailure,
        ConnectFailed,        // no connection at all
        Refused,              // the greeting (or MODE READER) said no
        CertificateRejected,  // the server's certificate did not pass
        TlsFailed,            // the handshake failed otherwise
        StartTlsRefused,      // STARTTLS was answered with anything but 382
        LoginNeeded,          // 480, and no user is set
        LoginRefused,         // 481, 482, 502 or another no to the login; 480 after it
        BadLogin,             // a user or password that cannot be sent
        TlsRequired,          // 483
        ConnectionLost,       // the server went away while the session was opened
    };

    CSession() = default;
    // The connection to work on (not owned) and the server's settings.
    void Attach(CNntpSocket* socket, const CServer& server);

    // Connects and readies the connection; false with a failure when it
    // cannot be used.
    bool Open();
    // Sends one command line (ending in "\r\n") and reads its status line.
    // A 480 logs in (once per session; a login offered unasked and declined
    // does not count) and sends the command again; a 480 once logged in
    // ends the session as a refused login. After a failure nothing more is
    // sent and the reply is empty.
    CString Command(const CString& line);

    bool Failed() const { return m_failure != NoFailure; }
    Failure GetFailure() const { return m_failure; }
    // What to show for the failure, without the status line's two blanks.
    CString FailureText() const;

    // The status line as it is shown in a text: without its line end.
    static CString ReplyText(const CString& reply);

private:
    CString Exchange(const CString& line);
    bool Fail(Failure failure, const CString& detail = CString());
    bool CanLogInNow() const;
    void ReadCapabilities();
    bool HasCapability(const char* word) const;
    bool OffersUserLogin() const;
    bool NeedsModeReader() const;
    bool ModeReader();
    bool StartTls();
    bool Login(bool unasked);

    CNntpSocket* m_pSocket = nullptr;
    CServer m_server;
    bool m_bCapabilitiesKnown = false;
    std::vector<CString> m_capabilities;  // each line without its line end
    bool m_bLoginTried = false;
    Failure m_failure = NoFailure;
    CString m_strDetail;  // the reply or reason that goes with the failure
};

}  // namespace nntp

// A private INN2 server for end-to-end tests and benchmarks, run by
// scripts/news-server in a fresh directory on a free port, stopped (with
// every process of it) when the object goes.
#pragma once

#include <memory>
#include <string>

#include "support/Helpers.h"

class CInnServer {
public:
    // The certificates of the server's own CA (made per server by
    // scripts/news-server make-certs).
    enum class Cert {
        Good,        // for 127.0.0.1, ::1 and localhost
        WrongName,   // for wrong-name.invalid only
        Expired,     // for the right names, expired in 2020
        SelfSigned,  // for the right names, signed by no CA
    };

    struct Options {
        bool nodelay = false;    // TCP_NODELAY on the server's side (benchmarks)
        bool tls = false;        // STARTTLS (without it, STARTTLS answers 580)
        bool tlsPort = false;    // also TLS from the first byte on a second port; implies tls
        Cert cert = Cert::Good;
        std::string user{};      // set: readers must log in (480 until AUTHINFO)
        std::string password{};
        bool requireTls = false; // with a user: AUTHINFO on a plain connection answers 483
        bool transit = false;    // 127.0.0.1 is a feed peer: GROUP answers 401 until MODE READER
        bool ipv6 = false;       // also on ::1, the same ports (needs HasIpv6Loopback())
    };

    // Starts a new instance; nodelay sets TCP_NODELAY on the server's side.
    explicit CInnServer(bool nodelay = false);
    explicit CInnServer(Options options);
    ~CInnServer();
    CInnServer(const CInnServer&) = delete;
    CInnServer& operator=(const CInnServer&) = delete;

    bool Running() const { return m_running; }
    unsigned Port() const { return m_port; }
    unsigned TlsPort() const { return m_tlsPort; }  // 0 without Options::tlsPort
    const std::string& Dir() const { return m_dir; }
    // The PEM of the CA that signed the server's certificates; "" without TLS.
    std::string CaFile() const;
    const Options& Settings() const { return m_options; }

    void Group(const std::string& name);
    // Posts through the server's local feed socket (no login needed, in
    // transit mode too); returns the message-id, or "" when the server
    // refused the article. Lines: is written when lines >= 0; moreHead
    // (whole header lines, each ending in CR LF) goes after the others.
    // id: the message-id to give it (another server's, for the same
    // article on two servers); "" for one of the server's own.
    std::string Post(const std::string& group, const std::string& subject, const std::string& body,
                     long lines = -1, const std::string& moreHead = "", const std::string& id = "");
    // A file uuencoded as the body, with a Lines: header counting its lines.
    std::string PostFile(const std::string& group, const std::string& name, const std::string& data,
                         const std::string& subject = "");

    static std::string Script();  // scripts/news-server of this source tree

private:
    Options m_options;
    std::string m_dir;
    unsigned m_port = 0;
    unsigned m_tlsPort = 0;
    bool m_running = false;
    int m_feed = -1;
    std::unique_ptr<CLineReader> m_reader;
    unsigned long m_posted = 0;
};

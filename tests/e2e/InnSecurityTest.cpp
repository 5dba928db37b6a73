// The test servers themselves: INN2 with TLS (STARTTLS and a TLS port),
// logins, transit mode, and the relay that adds a round trip and shows the
// wire. The client here is OpenSSL straight, so that these hold before and
// apart from the program's own TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/Helpers.h"
#include "support/InnServer.h"
#include "support/RelayProxy.h"

namespace {

// A blocking NNTP client that can switch to TLS part way (STARTTLS) or
// from the first byte.
class CClient {
public:
    explicit CClient(unsigned port) : m_fd(ConnectLoopback(port)) {}
    ~CClient()
    {
        if (m_ssl) SSL_free(m_ssl);
        if (m_ctx) SSL_CTX_free(m_ctx);
        ::close(m_fd);
    }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // TLS from here on, the server's certificate checked against caFile
    // (none: the default trust store) and host (a name or an address).
    // X509_V_OK, the verify error, or -1 when the handshake failed otherwise.
    long Secure(const std::string& caFile, const std::string& host)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        if (!caFile.empty()) SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        in_addr addr{};
        if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str());
        } else {
            SSL_set1_host(m_ssl, host.c_str());
            SSL_set_tlsext_host_name(m_ssl, host.c_str());
        }
        if (SSL_connect(m_ssl) == 1) return X509_V_OK;
        ERR_clear_error();
        long verify = SSL_get_verify_result(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return verify != X509_V_OK ? verify : -1;
    }

    // The next line without its CR LF; "" once the server has closed.
    std::string Line()
    {
        for (;;) {
            std::size_t nl = m_pending.find("\r\n");
            if (nl != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 2);
                return line;
            }
            char buf[16384];
            int n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf) : int(::recv(m_fd, buf, sizeof buf, 0));
            if (n <= 0) {
                m_closed = true;
                return std::string();
            }
            m_pending.append(buf, std::size_t(n));
        }
    }

    // A multi-line reply's lines up to the closing dot, as sent.
    std::string Block()
    {
        std::string text;
        for (std::string line = Line(); line != "." && !Closed(line); line = Line()) text += line + "\n";
        return text;
    }

    void Send(const std::string& bytes)
    {
        if (m_ssl)
            SSL_write(m_ssl, bytes.data(), int(bytes.size()));
        else
            SendAll(m_fd, bytes);
    }

    std::string Ask(const std::string& command)
    {
        Send(command + "\r\n");
        return Line();
    }

    // Logs in; the last reply.
    std::string Login(const std::string& user, const std::string& password)
    {
        std::string r = Ask("AUTHINFO USER " + user);
        return r.compare(0, 3, "381") == 0 ? Ask("AUTHINFO PASS " + password) : r;
    }

private:
    bool Closed(const std::string& line) const { return line.empty() && m_closed; }

    int m_fd;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_pending;
    bool m_closed = false;
};

const std::string kUser = "alice";
const std::string kPassword = "o'Brien$!pw";  // quoting matters on the way to the script

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A body of about 1 MB, large enough to cross in many chunks; dotted lines
// come back stuffed.
std::string LargeBody()
{
    std::string body;
    for (int i = 0; i < 20000; ++i) body += (i % 7 ? "line " : ".dotted ") + std::to_string(i) + " of the body\r\n";
    return body;
}

// Connections read side by side for a while, counting what arrives on
// each after the command that starts the count.
struct CReaders {
    std::vector<int> fds;
    std::vector<std::size_t> bytes;
    ~CReaders()
    {
        for (int fd : fds) ::close(fd);
    }
    // Connects and waits for the greeting and the reply to command, so
    // that what comes later is counted from a server already running.
    void Open(unsigned port, const std::string& command)
    {
        fds.push_back(ConnectLoopback(port));
        bytes.push_back(0);
        SendAll(fds.back(), command + "\r\n");
        std::string replies;
        char buf[4096];
        while (std::count(replies.begin(), replies.end(), '\n') < 2) {
            const ssize_t n = ::recv(fds.back(), buf, sizeof buf, 0);
            if (n <= 0) return;
            replies.append(buf, std::size_t(n));
        }
    }
    void SendToAll(const std::string& command)
    {
        for (int fd : fds) SendAll(fd, command + "\r\n");
    }
    void ReadFor(std::chrono::milliseconds window)
    {
        const auto end = std::chrono::steady_clock::now() + window;
        std::vector<pollfd> p;
        for (int fd : fds) p.push_back({fd, POLLIN, 0});
        char buf[65536];
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (::poll(p.data(), p.size(), int(left) + 1) <= 0) continue;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n > 0) bytes[i] += std::size_t(n);
                if (n == 0) p[i].events = 0;
            }
        }
    }
};

}  // namespace

TEST(InnSecurityTest, TlsPortCertificatesVerifyOnlyWhenRight)
{
    using Cert = CInnServer::Cert;
    struct Case {
        Cert cert;
        const char* name;
        long byName, byAddress;
    };
    const Case cases[] = {
        {Cert::Good, "good", X509_V_OK, X509_V_OK},
        {Cert::WrongName, "wrong name", X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {Cert::Expired, "expired", X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_CERT_HAS_EXPIRED},
        {Cert::SelfSigned, "self-signed", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInnServer inn({.tlsPort = true, .cert = c.cert});
        ASSERT_TRUE(inn.Running());
        ASSERT_NE(inn.TlsPort(), 0u);
        for (auto [host, expected] : {std::pair{"localhost", c.byName}, std::pair{"127.0.0.1", c.byAddress}}) {
            SCOPED_TRACE(host);
            CClient client(inn.TlsPort());
            long verify = client.Secure(inn.CaFile(), host);
            EXPECT_EQ(verify, expected) << X509_verify_cert_error_string(verify);
            if (verify == X509_V_OK) {
                EXPECT_TRUE(StartsWith(client.Line(), "200 "));
            }
        }
        if (c.cert == Cert::Good) {
            // Only the run's own CA vouches for it (INN sends the CA along).
            CClient client(inn.TlsPort());
            EXPECT_EQ(client.Secure("", "localhost"), X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
        }
    }
}

TEST(InnSecurityTest, LoginOnAPlainConnection)
{
    CInnServer inn({.user = kUser, .password = kPassword});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.login");
    ASSERT_NE(inn.Post("alt.test.login", "one", "text\r\n"), "");  // the feed needs no login

    CClient wrong(inn.Port());
    EXPECT_TRUE(StartsWith(wrong.Line(), "200 "));
    EXPECT_EQ(wrong.Ask("GROUP alt.test.login"), "480 Authentication required for command");
    EXPECT_EQ(wrong.Ask("AUTHINFO PASS " + kPassword), "482 Authentication commands issued out of sequence");
    EXPECT_EQ(wrong.Ask("AUTHINFO USER " + kUser), "381 Enter password");
    EXPECT_EQ(wrong.Ask("AUTHINFO PASS x" + kPassword), "481 Authentication failed");

    CClient right(inn.Port());
    right.Line();
    EXPECT_EQ(right.Login(kUser, kPassword), "281 Authentication succeeded");
    EXPECT_EQ(right.Ask("GROUP alt.test.login"), "211 1 1 1 alt.test.login");
}

TEST(InnSecurityTest, RequireTlsRefusesPlainLoginsAndTakesThemOverTls)
{
    CInnServer inn({.tlsPort = true, .user = kUser, .password = kPassword, .requireTls = true});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.tls");

    CClient plain(inn.Port());
    plain.Line();
    EXPECT_EQ(plain.Ask("AUTHINFO USER " + kUser), "483 Encryption required");

    CClient starttls(inn.Port());
    starttls.Line();
    ASSERT_EQ(starttls.Ask("STARTTLS"), "382 Begin TLS negotiation now");
    ASSERT_EQ(starttls.Secure(inn.CaFile(), "127.0.0.1"), X509_V_OK);
    EXPECT_EQ(starttls.Login(kUser, kPassword), "281 Authentication succeeded");
    EXPECT_EQ(starttls.Ask("GROUP alt.test.tls"), "211 0 1 0 alt.test.tls");
    EXPECT_EQ(starttls.Ask("STARTTLS"), "502 Already using a security layer");

    CClient implicit(inn.TlsPort());
    ASSERT_EQ(implicit.Secure(inn.CaFile(), "localhost"), X509_V_OK);
    EXPECT_TRUE(StartsWith(implicit.Line(), "200 "));
    EXPECT_EQ(implicit.Login(kUser, kPassword), "281 Authentication succeeded");
    EXPECT_EQ(implicit.Ask("GROUP alt.test.tls"), "211 0 1 0 alt.test.tls");
}

TEST(InnSecurityTest, TransitModeAnswers401UntilModeReader)
{
    CInnServer inn({.transit = true});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.transit");
    ASSERT_NE(inn.Post("alt.test.transit", "one", "text\r\n"), "");

    CClient client(inn.Port());
    EXPECT_NE(client.Line().find("(transit mode)"), std::string::npos);
    EXPECT_EQ(client.Ask("GROUP alt.test.transit"), "401 MODE-READER");
    EXPECT_TRUE(StartsWith(client.Ask("MODE READER"), "200 "));
    EXPECT_EQ(client.Ask("GROUP alt.test.transit"), "211 1 1 1 alt.test.transit");
}

TEST(InnSecurityTest, RelayShowsAPasswordOnlyWhereItCrossedInPlainText)
{
    CInnServer inn({.tlsPort = true, .user = kUser, .password = kPassword});
    ASSERT_TRUE(inn.Running());
    CRelayProxy plainRelay(inn.Port(), {.logClientBytes = true});
    CRelayProxy tlsRelay(inn.TlsPort(), {.logClientBytes = true});
    ASSERT_NE(plainRelay.Port(), 0u);

    {
        CClient plain(plainRelay.Port());
        EXPECT_TRUE(StartsWith(plain.Line(), "200 "));
        EXPECT_EQ(plain.Login(kUser, kPassword), "281 Authentication succeeded");
        EXPECT_EQ(plain.Ask("QUIT"), "205 Bye!");
    }
    {
        CClient starttls(plainRelay.Port());
        starttls.Line();
        ASSERT_EQ(starttls.Ask("STARTTLS"), "382 Begin TLS negotiation now");
        ASSERT_EQ(starttls.Secure(inn.CaFile(), "localhost"), X509_V_OK);
        EXPECT_EQ(starttls.Login(kUser, kPassword), "281 Authentication succeeded");
    }
    {
        CClient implicit(tlsRelay.Port());
        ASSERT_EQ(implicit.Secure(inn.CaFile(), "localhost"), X509_V_OK);
        implicit.Line();
        EXPECT_EQ(implicit.Login(kUser, kPassword), "281 Authentication succeeded");
    }

    // Closed connections may still be draining in the relay's thread.
    plainRelay.Stop();
    tlsRelay.Stop();
    const auto streams = plainRelay.ClientStreams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_NE(streams[0].find("AUTHINFO PASS " + kPassword + "\r\n"), std::string::npos);
    EXPECT_TRUE(StartsWith(streams[1], "STARTTLS\r\n"));
    EXPECT_EQ(streams[1].find(kPassword), std::string::npos);
    EXPECT_EQ(streams[1].find("AUTHINFO"), std::string::npos);
    ASSERT_EQ(tlsRelay.Accepted(), 1u);
    EXPECT_FALSE(tlsRelay.ClientSent(kPassword));
    EXPECT_FALSE(tlsRelay.ClientSent("AUTHINFO"));
}

// Posts a large article to alt.test.relay and reads it straight from the
// server, for the relay's copy to be held against; "" when that failed.
std::string PostLargeAndReadIt(CInnServer& inn)
{
    inn.Group("alt.test.relay");
    if (inn.Post("alt.test.relay", "big", LargeBody()).empty()) return "";
    CClient client(inn.Port());
    client.Line();
    client.Ask("GROUP alt.test.relay");
    if (!StartsWith(client.Ask("ARTICLE 1"), "220 ")) return "";
    return client.Block();
}

TEST(InnSecurityTest, RelayHoldsEachDirectionForHalfTheRoundTrip)
{
    CInnServer inn;
    ASSERT_TRUE(inn.Running());
    const std::string direct = PostLargeAndReadIt(inn);
    ASSERT_FALSE(direct.empty());

    const auto roundTrip = std::chrono::milliseconds(40);
    CRelayProxy relay(inn.Port(), {.roundTrip = roundTrip});
    const int exchanges = 5;
    auto t0 = std::chrono::steady_clock::now();
    CClient client(relay.Port());
    EXPECT_TRUE(StartsWith(client.Line(), "200 "));  // half a round trip
    for (int i = 0; i < exchanges; ++i) EXPECT_TRUE(StartsWith(client.Ask("DATE"), "111 "));
    EXPECT_EQ(client.Ask("GROUP alt.test.relay"), "211 1 1 1 alt.test.relay");
    ASSERT_TRUE(StartsWith(client.Ask("ARTICLE 1"), "220 "));
    EXPECT_EQ(client.Block(), direct);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, roundTrip / 2 + (exchanges + 2) * roundTrip);

    // Stop ends a connection still open.
    CClient idle(relay.Port());
    EXPECT_TRUE(StartsWith(idle.Line(), "200 "));
    relay.Stop();
    EXPECT_EQ(idle.Line(), "");
    EXPECT_EQ(relay.Accepted(), 2u);
}

TEST(InnSecurityTest, RelayCapsEachConnectionOnItsOwn)
{
    CInnServer inn;
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.relay");
    ASSERT_NE(inn.Post("alt.test.relay", "big", LargeBody()), "");

    // Two connections through one capped relay, a third alone through
    // another with the same cap, all read in the same window: each may get
    // no more than its cap over the window and the burst. If the two shared
    // one cap, they would get together what the third gets alone; that is
    // compared between connections, not with the clock, so a slow machine
    // slows all three alike.
    const std::int64_t cap = 256 << 10;
    const CRelayProxy::Options capped{.roundTrip = std::chrono::milliseconds(10), .capBytesPerSecond = cap};
    CRelayProxy pair(inn.Port(), capped), alone(inn.Port(), capped);
    ASSERT_NE(pair.Port(), 0u);
    ASSERT_NE(alone.Port(), 0u);
    CReaders readers;
    readers.Open(pair.Port(), "GROUP alt.test.relay");
    readers.Open(pair.Port(), "GROUP alt.test.relay");
    readers.Open(alone.Port(), "GROUP alt.test.relay");
    const auto t0 = std::chrono::steady_clock::now();
    readers.SendToAll("ARTICLE 1");
    readers.ReadFor(std::chrono::milliseconds(600));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double allowed = double(cap) * seconds + double(CRelayProxy::kCapBurst);
    for (std::size_t got : readers.bytes) EXPECT_LE(double(got), allowed);
    EXPECT_GT(double(readers.bytes[0] + readers.bytes[1]), 1.5 * double(readers.bytes[2]));
}

TEST(InnSecurityTest, ACappedRelayPassesEveryByteAndCountsThem)
{
    CInnServer inn;
    ASSERT_TRUE(inn.Running());
    const std::string direct = PostLargeAndReadIt(inn);
    ASSERT_FALSE(direct.empty());
    // A cap that sends the article in a fraction of a second, in many
    // steps that end anywhere in a chunk.
    CRelayProxy relay(inn.Port(), {.roundTrip = std::chrono::milliseconds(10), .capBytesPerSecond = 8 << 20});
    std::size_t received = 0;
    {
        CClient client(relay.Port());
        received += client.Line().size() + 2;
        const std::string group = client.Ask("GROUP alt.test.relay");
        const std::string status = client.Ask("ARTICLE 1");
        ASSERT_TRUE(StartsWith(status, "220 "));
        const std::string text = client.Block();
        EXPECT_EQ(text, direct);
        const std::string bye = client.Ask("QUIT");
        EXPECT_EQ(bye, "205 Bye!");
        EXPECT_EQ(client.Line(), "");  // the server closed after its last reply
        // Line ends as sent; the text's lines and its closing dot line.
        received += group.size() + status.size() + bye.size() + 3 * 2 + text.size() +
                    std::size_t(std::count(text.begin(), text.end(), '\n')) + 3;
    }
    relay.Stop();
    EXPECT_EQ(relay.BytesToClients(), received);
}

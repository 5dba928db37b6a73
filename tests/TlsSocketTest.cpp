// The connection over TLS against a TLS server of OpenSSL's own in this
// process, for what no real news server does on purpose: bursts larger
// than a receive, held inside OpenSSL while the socket is quiet, and text
// slipped in after the go-ahead for STARTTLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/Socket.h"
#include "support/Helpers.h"
#include "support/TempDir.h"

namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
struct CTestCertificate {
    explicit CTestCertificate(const std::string& dir) : certFile(dir + "/cert.pem"), keyFile(dir + "/key.pem")
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(x, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(x, key, EVP_sha256());
        FILE* f = std::fopen(certFile.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(keyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(key);
    }
    std::string certFile, keyFile;
};

// Serves one connection on 127.0.0.1 with script, on a thread of its own,
// blocking; the script may turn the connection into TLS with Secure.
class CTlsServer {
public:
    using Script = std::function<void(CTlsServer&)>;
    CTlsServer(const CTestCertificate& cert, Script script)
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(m_ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, script] {
            m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_fd >= 0) script(*this);
        });
    }
    ~CTlsServer()
    {
        Finish();
        if (m_ssl) SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        if (m_fd >= 0) ::close(m_fd);
        ::close(m_listener);
    }
    unsigned Port() const { return m_port; }
    // Waits for the script to end: what it found may be read after this.
    void Finish()
    {
        if (m_thread.joinable()) m_thread.join();
    }

    bool Secure()
    {
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_accept(m_ssl) == 1) return true;
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
    void Write(const std::string& bytes)
    {
        if (m_ssl)
            SSL_write(m_ssl, bytes.data(), int(bytes.size()));
        else
            SendAll(m_fd, bytes);
    }
    // Up to and with the next LF; what came before the end when it ends.
    std::string Line()
    {
        std::string line;
        char c;
        while ((m_ssl ? SSL_read(m_ssl, &c, 1) : int(::recv(m_fd, &c, 1, 0))) == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    // Everything the client sends until it closes, as it crossed the wire.
    std::string RestInTheClear()
    {
        std::string rest;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0) rest.append(buf, std::size_t(n));
        return rest;
    }
    void Goodbye()
    {
        if (m_ssl) SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
    }
    // The end of the stream without TLS's goodbye, as most servers close.
    void HangUp() { ::shutdown(m_fd, SHUT_WR); }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_listener = -1;
    int m_fd = -1;
    unsigned m_port = 0;
    std::thread m_thread;
};

TEST(TlsSocketTest, BurstsLargerThanAReceiveComeOutWholeThroughReadLineAndThePump)
{
    CTempDir dir;
    CTestCertificate cert(dir.Path());
    // Far more than one receive takes, in writes of awkward sizes: records
    // from one byte to the largest, many of them waiting inside OpenSSL.
    std::vector<std::string> lines;
    for (int i = 0; i < 12000; ++i) lines.push_back("line " + std::to_string(i) + std::string(i % 97, 'x') + "\r\n");
    lines.push_back(".\r\n");
    std::string text;
    for (const std::string& l : lines) text += l;
    CTlsServer server(cert, [&text](CTlsServer& s) {
        if (!s.Secure()) return;
        s.Write("200 hello\r\n");
        if (s.Line() != "X\r\n") return;
        const std::size_t sizes[] = {1, 7, 16384, 100000, 3, 70000};
        for (std::size_t at = 0, i = 0; at < text.size(); at += sizes[i++ % 6])
            s.Write(text.substr(at, sizes[i % 6]));
        s.Goodbye();
    });

    CNntpSocket socket;
    ASSERT_TRUE(socket.ConnectToHost("127.0.0.1", server.Port(), /*tls=*/true, cert.certFile)) << socket.TlsError();
    EXPECT_TRUE(socket.IsTls());
    EXPECT_EQ(socket.Greeting(), "200 hello\r\n");
    socket.SendLine("X\r\n");
    std::vector<std::string> got;
    for (std::size_t i = 0; got.size() < lines.size(); ++i) {
        if (i % 3 == 0) DrainMessageQueue();  // the pump reads as well, in its own turns
        CString line = socket.ReadLine();
        if (line.empty()) break;
        got.push_back(line);
    }
    EXPECT_EQ(got, lines);
    EXPECT_EQ(socket.ReadLine(), "");  // then the end, after the goodbye
    EXPECT_FALSE(socket.IsConnected());
}

TEST(TlsSocketTest, AServerThatClosesWithoutTheGoodbyeEndsTheStream)
{
    CTempDir dir;
    CTestCertificate cert(dir.Path());
    CTlsServer server(cert, [](CTlsServer& s) {
        if (!s.Secure()) return;
        s.Write("200 hello\r\n");
        if (s.Line() != "QUIT\r\n") return;
        s.Write("205 bye\r\n");
        s.HangUp();
        s.RestInTheClear();  // until the client has gone
    });
    CNntpSocket socket;
    ASSERT_TRUE(socket.ConnectToHost("127.0.0.1", server.Port(), /*tls=*/true, cert.certFile)) << socket.TlsError();
    socket.SendLine("QUIT\r\n");
    EXPECT_EQ(socket.ReadLine(), "205 bye\r\n");
    // The end, not a wait that never ends nor a spin on a socket at its end.
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_EQ(socket.State(), Idle);
}

TEST(TlsSocketTest, TextAfterTheGoAheadForStartTlsIsRefusedAndNothingFollows)
{
    CTempDir dir;
    CTestCertificate cert(dir.Path());
    std::string after;
    CTlsServer server(cert, [&after](CTlsServer& s) {
        s.Write("200 hello\r\n");
        if (s.Line() != "STARTTLS\r\n") return;
        // One write: the client has it all before it could start the handshake.
        s.Write("382 go ahead\r\n281 Authentication succeeded\r\n");
        after = s.RestInTheClear();
    });
    {
        CNntpSocket socket;
        ASSERT_TRUE(socket.ConnectToHost("127.0.0.1", server.Port()));
        socket.SendLine("STARTTLS\r\n");
        ASSERT_EQ(socket.ReadLine(), "382 go ahead\r\n");
        // Make sure the rest has arrived, as it would with any server.
        for (int i = 0; i < 200 && socket.ReceivedLines().IsEmpty(); ++i) {
            DrainMessageQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(socket.StartTls("127.0.0.1", cert.certFile));
        EXPECT_EQ(socket.TlsError(), "the server sent text before the handshake");
        EXPECT_FALSE(socket.IsConnected());
        EXPECT_FALSE(socket.IsTls());
    }
    server.Finish();
    EXPECT_EQ(after, "");  // not even a ClientHello
}

TEST(TlsSocketTest, ACertificateForAnotherNameSendsNothing)
{
    CTempDir dir;
    CTestCertificate cert(dir.Path());
    std::string after;
    bool secured = true;
    CTlsServer server(cert, [&](CTlsServer& s) {
        secured = s.Secure();
        after = s.Line();
    });
    {
        CNntpSocket socket;
        // The certificate names 127.0.0.1 only, not the name the user typed.
        EXPECT_FALSE(socket.ConnectToHost("localhost", server.Port(), /*tls=*/true, cert.certFile));
        EXPECT_TRUE(socket.CertificateRejected());
        EXPECT_EQ(socket.TlsError(), X509_verify_cert_error_string(X509_V_ERR_HOSTNAME_MISMATCH));
        EXPECT_FALSE(socket.IsConnected());
    }
    server.Finish();
    EXPECT_FALSE(secured);
    EXPECT_EQ(after, "");
}

}  // namespace

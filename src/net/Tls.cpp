#include "net/Tls.h"

#include "platform/HostName.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// OpenSSL's own socket layer writes with write(), which raises SIGPIPE when
// the server has gone; ours sends without it, as the plain connection does.
int BioWrite(BIO* bio, const char* data, int len)
{
    BIO_clear_retry_flags(bio);
    int fd = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n;
    do {
        n = ::send(fd, data, std::size_t(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) BIO_set_retry_write(bio);
    return int(n);
}

int BioRead(BIO* bio, char* data, int len)
{
    BIO_clear_retry_flags(bio);
    int fd = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n;
    do {
        n = ::recv(fd, data, std::size_t(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) BIO_set_retry_read(bio);
    return int(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nntp socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

CString LastReason(const char* fallback)
{
    unsigned long err = ERR_peek_last_error();
    const char* reason = err ? ERR_reason_error_string(err) : nullptr;
    return reason ? reason : fallback;
}

bool IsAddress(const CString& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::unique_ptr<CTlsTransport> CTlsTransport::Create(const CString& host, const CString& caFile,
                                                     CString& error)
{
    std::unique_ptr<CTlsTransport> t(new CTlsTransport);
    ERR_clear_error();
    t->m_pCtx = SSL_CTX_new(TLS_client_method());
    if (!t->m_pCtx) {
        error = LastReason("TLS cannot be set up");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(t->m_pCtx, TLS1_2_VERSION);
    // AES-128 first: as safe for this, and cheaper on both sides for every
    // article a server that takes our order sends.
    SSL_CTX_set_ciphersuites(t->m_pCtx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_verify(t->m_pCtx, SSL_VERIFY_PEER, nullptr);
    // Articles are framed by NNTP itself, so a server that closes without
    // TLS's goodbye (most do) ends the stream like a plain close.
    SSL_CTX_set_options(t->m_pCtx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Send takes part of a line and is called again with the rest, as the
    // plain socket's does.
    SSL_CTX_set_mode(t->m_pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Several records per receive: an article streams in 16 KB records.
    SSL_CTX_set_read_ahead(t->m_pCtx, 1);
    SSL_CTX_set_default_read_buffer_len(t->m_pCtx, 64 * 1024);
    if (SSL_CTX_set_default_verify_paths(t->m_pCtx) != 1) ERR_clear_error();
    if (!caFile.empty() && SSL_CTX_load_verify_locations(t->m_pCtx, caFile.c_str(), nullptr) != 1) {
        error = "can't read the CA file " + caFile + " (" + LastReason("unreadable") + ")";
        return nullptr;
    }
    t->m_pSsl = SSL_new(t->m_pCtx);
    if (!t->m_pSsl) {
        error = LastReason("TLS cannot be set up");
        return nullptr;
    }
    // An address, "[::1]" as much as "::1", must be named in the
    // certificate as an address; a name as a name, and it goes in the hello.
    const CString name = BareHost(host);
    bool named = IsAddress(name)
                     ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->m_pSsl), name.c_str()) == 1
                     : SSL_set1_host(t->m_pSsl, name.c_str()) == 1 &&
                           SSL_set_tlsext_host_name(t->m_pSsl, name.c_str()) == 1;
    if (!named) {
        error = "the host name can't be checked";
        return nullptr;
    }
    return t;
}

CTlsTransport::~CTlsTransport()
{
    if (m_pSsl) {
        // One try at the goodbye; the socket closes right after in any case.
        if (m_bFdSet && !m_bFatal && SSL_is_init_finished(m_pSsl)) {
            ERR_clear_error();
            SSL_shutdown(m_pSsl);
        }
        SSL_free(m_pSsl);
    }
    if (m_pCtx) SSL_CTX_free(m_pCtx);
    ERR_clear_error();
}

CTlsTransport::Step CTlsTransport::Handshake(int fd)
{
    if (!m_bFdSet) {
        BIO* bio = BIO_new(SocketMethod());
        BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t(fd)));
        SSL_set_bio(m_pSsl, bio, bio);
        m_bFdSet = true;
    }
    ERR_clear_error();
    int r = SSL_connect(m_pSsl);
    if (r == 1) return Done;
    int e = SSL_get_error(m_pSsl, r);
    if (e == SSL_ERROR_WANT_READ) return WantRead;
    if (e == SSL_ERROR_WANT_WRITE) return WantWrite;
    m_bFatal = true;
    long verdict = SSL_get_verify_result(m_pSsl);
    if (verdict != X509_V_OK) {
        m_bCertificateRejected = true;
        m_strError = X509_verify_cert_error_string(verdict);
    } else if (e == SSL_ERROR_SSL) {
        m_strError = LastReason("the handshake failed");
    } else {
        m_strError = "the server closed the connection";
    }
    return Failed;
}

long CTlsTransport::Receive(int, void* buf, std::size_t len)
{
    m_bReadWantsWrite = false;
    m_bStarved = false;
    std::size_t got = 0;
    while (got < len) {
        ERR_clear_error();
        std::size_t n = 0;
        int r = SSL_read_ex(m_pSsl, static_cast<char*>(buf) + got, len - got, &n);
        if (r == 1) {
            got += n;
            if (!SSL_has_pending(m_pSsl)) break;  // the next record is not here yet
            continue;
        }
        long failure = Failure(r, true);
        if (got == 0) return failure;
        break;  // what came before the stall or the end is handed out first
    }
    return long(got);
}

long CTlsTransport::Send(int, const void* buf, std::size_t len)
{
    ERR_clear_error();
    std::size_t n = 0;
    int r = SSL_write_ex(m_pSsl, buf, len, &n);
    if (r == 1) return long(n);
    return Failure(r, false);
}

long CTlsTransport::Failure(int result, bool reading)
{
    int saved = errno;
    switch (SSL_get_error(m_pSsl, result)) {
    case SSL_ERROR_WANT_READ:
        if (reading) m_bStarved = true;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        if (reading) m_bReadWantsWrite = true;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        if (reading) return 0;
        errno = EPIPE;
        return -1;
    case SSL_ERROR_SYSCALL:
        m_bFatal = true;
        if (saved == 0) {
            if (reading) return 0;
            saved = EPIPE;
        }
        errno = saved;
        return -1;
    default:
        m_bFatal = true;
        errno = EPROTO;
        return -1;
    }
}

bool CTlsTransport::HasPending() const
{
    // A piece of a record is no use until the rest arrives through poll.
    return SSL_pending(m_pSsl) > 0 || (!m_bStarved && SSL_has_pending(m_pSsl));
}

short CTlsTransport::ReceiveWaitsFor() const { return m_bReadWantsWrite ? POLLOUT : POLLIN; }

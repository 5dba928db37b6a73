// TLS for the connection to the news server (from the first byte, or
// after STARTTLS), by OpenSSL, as a transport under the socket: the
// line assembly, the pump and the waits work on its plain text as they do
// on the kernel's stream.
#pragma once

#include <memory>

#include "platform/AsyncSocket.h"
#include "platform/String.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CTlsTransport : public ISocketTransport {
public:
    enum Step { Done, WantRead, WantWrite, Failed };

    // A client for host (a name or an address, IPv6 in brackets or not,
    // which the certificate must name) trusting the system's certificates
    // (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR count) and
    // those in caFile, when given.
    // nullptr, with error set, when that cannot be set up.
    static std::unique_ptr<CTlsTransport> Create(const CString& host, const CString& caFile,
                                                 CString& error);
    ~CTlsTransport() override;
    CTlsTransport(const CTlsTransport&) = delete;
    CTlsTransport& operator=(const CTlsTransport&) = delete;

    // One step of the handshake on the non-blocking socket fd; the caller
    // waits as the step says and calls again. On Failed, Error() tells why
    // and CertificateRejected() whether the server's certificate did not pass.
    Step Handshake(int fd);
    const CString& Error() const { return m_strError; }
    bool CertificateRejected() const { return m_bCertificateRejected; }

    long Receive(int fd, void* buf, std::size_t len) override;
    long Send(int fd, const void* buf, std::size_t len) override;
    bool HasPending() const override;
    short ReceiveWaitsFor() const override;

private:
    CTlsTransport() = default;
    long Failure(int result, bool reading);

    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    bool m_bFdSet = false;    // the socket is attached
    bool m_bReadWantsWrite = false;
    bool m_bStarved = false;  // what OpenSSL holds is not yet a whole record
    bool m_bFatal = false;    // no goodbye after a failure
    bool m_bCertificateRejected = false;
    CString m_strError;
};

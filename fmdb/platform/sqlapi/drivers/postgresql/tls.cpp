// The second look at a refused server certificate: a TLS handshake of its own through OpenSSL.
#include "fmdb/platform/sqlapi/drivers/postgresql/tls.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace sqlapi::postgresql {

namespace {

// The deleters let unique_ptr free the OpenSSL and resolver objects on each early return;
// unique_ptr does not call them for a null pointer.
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Sole owner of a descriptor, closed when the object ends. A negative value means no socket, so
// the -1 of openTlsLink can be wrapped directly.
class Socket {
public:
    explicit Socket(int fd) : m_iFd(fd) {}
    ~Socket() {
        if (m_iFd >= 0)
            ::close(m_iFd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_iFd; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and
    // leaves it alone.
    int release() {
        const int fd = m_iFd;
        m_iFd = -1;
        return fd;
    }

private:
    int m_iFd;
};

// While it lives, a SIGPIPE of this thread (OpenSSL writes to a link the server may have closed)
// is held back and then dropped, as libpq does, instead of ending the process.
class SigpipeHold {
public:
    SigpipeHold() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        m_bHeld = pthread_sigmask(SIG_BLOCK, &pipe, &m_old) == 0;
        sigset_t pending;
        // A SIGPIPE already pending here was raised before this object and is not its to drop, so
        // the destructor leaves it pending.
        m_bPendingBefore = m_bHeld && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~SigpipeHold() {
        if (!m_bHeld)
            return;
        sigset_t pending;
        if (!m_bPendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            // The zero timeout takes the pending signal without waiting. This must come before the
            // old mask returns, since unblocking would deliver the signal.
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t m_old{};
    bool m_bHeld = false;
    bool m_bPendingBefore = false;
};

std::string defaultRootCert() {
    if (const char* env = std::getenv("PGSSLROOTCERT"); env != nullptr && *env != '\0')
        return env;
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) + "/.postgresql/root.crt" : std::string();
}

// The link to the server after it agreed to TLS, or -1.
int openTlsLink(const std::string& address, const std::string& port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup takes place, which the socket timeouts below could not
    // bound.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return -1;
    const std::unique_ptr<addrinfo, AddrInfoFree> info(found);
    const int fd = ::socket(info->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    Socket link(fd);
    // Set before connect, which on Linux the send limit bounds too. The limits stay on the socket
    // and so cover the handshake's reads and writes, each on its own, not their sum.
    timeval limit{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, info->ai_addr, info->ai_addrlen) != 0)
        return -1;
    // The protocol's SSLRequest (length 8, code 80877103); the server answers 'S' or 'N'.
    const unsigned char request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    char answer = 0;
    // Exactly one byte is read, so whatever follows stays in the socket for OpenSSL. Any answer
    // but 'S' means no TLS here.
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
        ::recv(fd, &answer, 1, 0) != 1 || answer != 'S')
        return -1;
    return link.release();
}

// Returns OpenSSL's reason, or empty both when the chain passes and when a step fails before a
// verdict exists.
std::string certificateRefusal(const std::string& address, const std::string& port,
                               const std::string& rootCert, const std::string& crl,
                               int timeoutSeconds) {
    const std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return std::string();
    const std::string roots = rootCert.empty() ? defaultRootCert() : rootCert;
    // Without loaded roots every chain would fail for want of an issuer, a misleading reason, so
    // the look ends here. The error queue belongs to the thread and is cleared so that later
    // OpenSSL calls on it do not meet these entries.
    if (SSL_CTX_load_verify_locations(ctx.get(), roots.c_str(), nullptr) != 1) {
        ERR_clear_error();
        return std::string();
    }
    if (!crl.empty()) {
        // As libpq does: the list is checked for every certificate of the chain.
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        // The flags are set only once the list has loaded: with them and no list, verification
        // would fail for the missing list instead.
        if (X509_STORE_load_locations(store, crl.c_str(), nullptr) == 1) {
            X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        }
    }
    // The handshake goes on whatever the chain: only its result is wanted.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Declared before link and ssl, so it is destroyed after them and SIGPIPE stays held while
    // they are torn down.
    const SigpipeHold hold;
    Socket link(openTlsLink(address, port, timeoutSeconds));
    if (link.fd() < 0)
        return std::string();
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    // SSL_set_fd does not pass ownership: ssl is freed first, then link closes the descriptor.
    if (!ssl || SSL_set_fd(ssl.get(), link.fd()) != 1 || SSL_connect(ssl.get()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    const long result = SSL_get_verify_result(ssl.get());
    ERR_clear_error();
    if (result == X509_V_OK)
        return std::string();
    std::string reason = X509_verify_cert_error_string(result);
    // These codes mean that the chain led to no loaded root. An expired certificate, for example,
    // keeps OpenSSL's text unchanged.
    switch (result) {
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            reason += ", not signed by a CA of sslrootcert";
            break;
        default:
            break;
    }
    return reason;
}

}  // namespace

std::string certificateRefusalDetail(PGconn* conn, const std::string& rootCert,
                                     const std::string& crl, int timeoutSeconds) noexcept {
    // Building strings can throw, and an exception leaving a noexcept function would end the
    // process.
    try {
        const char* message = conn != nullptr ? PQerrorMessage(conn) : nullptr;
        const char* address = conn != nullptr ? PQhostaddr(conn) : nullptr;
        const char* port = conn != nullptr ? PQport(conn) : nullptr;
        if (message == nullptr || std::strstr(message, "certificate verify failed") == nullptr ||
            address == nullptr || *address == '\0' || port == nullptr)
            return std::string();
        // A zero timeval means no limit to the socket options, so 0 and negative values become 1
        // second.
        const std::string reason = certificateRefusal(address, port, rootCert, crl,
                                                      timeoutSeconds < 1 ? 1 : timeoutSeconds);
        // An empty reason stays empty, so the prefix never stands alone.
        return reason.empty() ? reason : "the server's certificate: " + reason;
    } catch (...) {
        return std::string();
    }
}

}  // namespace sqlapi::postgresql

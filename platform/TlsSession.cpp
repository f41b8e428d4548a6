/*
 * Runs the client side of a TLS connection over a connected descriptor. start() makes an SSL
 * object from the shared context, ties it to the descriptor through the BIO, sets the name to
 * check and returns a session only once SSL_connect has succeeded. After that, send and receive go
 * through OpenSSL to bioWrite and bioRead, which leave the cause of a failure in errno. A failed
 * flag joins the calls: a fatal error or close() sets it, and from then on send, receive, pending
 * and close leave the SSL object alone.
 */
#include "platform/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

/*
 * The TLS records travel through a BIO of our own over the descriptor: it
 * sends with MSG_NOSIGNAL (a server that went away must give an error, not
 * SIGPIPE, as the plain connection's sends do) and retries a call that a
 * signal interrupted. One client context serves the process: the trust store
 * is read once, at the first handshake.
 */

namespace ql {
namespace {

// Applies to each socket call and not to the handshake as a whole: a server that sends a little
// every 20 seconds does not reach it.
constexpr int kHandshakeSeconds = 30;

int descriptorOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    // The retry flags stay clear even when the call fails, so SSL_get_error gives
    // SSL_ERROR_SYSCALL and not a request to call again; handshakeReason needs that to see the
    // EAGAIN of a timeout.
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t n = ::send(descriptorOf(bio), data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        *written = static_cast<size_t>(n);
        return 1;
    }
}

int bioRead(BIO* bio, char* buffer, size_t length, size_t* got) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t n = ::recv(descriptorOf(bio), buffer, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) {
            errno = 0;  // the end of the stream, not an error of the system
            return 0;
        }
        *got = static_cast<size_t>(n);
        return 1;
    }
}

long bioControl(BIO*, int command, long, void*) {
    // OpenSSL flushes during the handshake and gives up if that fails; nothing is buffered here,
    // so success is the whole answer.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ql socket");
        if (m != nullptr) {
            BIO_meth_set_write_ex(m, bioWrite);
            BIO_meth_set_read_ex(m, bioRead);
            BIO_meth_set_ctrl(m, bioControl);
            BIO_meth_set_create(m, bioCreate);
        }
        return m;
    }();
    return method;
}

SSL_CTX* clientContext() {
    static SSL_CTX* context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c == nullptr) return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(c);
        // A server that closes without a close notification ends the stream
        // as a plain one would; NNTP's own "." marks where a reply ends.
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
        return c;
    }();
    return context;
}

void setTimeouts(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string verifyReason(long result) {
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "host name mismatch";
    return X509_verify_cert_error_string(result);
}

// Goes from the most exact cause to the vaguest. A refused certificate also leaves a general error
// in the queue, so the verify result must be read first; errno counts only when the queue gives no
// text.
std::string handshakeReason(SSL* ssl, int rc, int savedErrno) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return verifyReason(verify);
    unsigned long e = ERR_peek_last_error();
    if (e != 0) {
        const char* text = ERR_reason_error_string(e);
        if (text != nullptr) return text;
    }
    if (SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL && savedErrno != 0) {
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) return "handshake timed out";
        return std::strerror(savedErrno);
    }
    return "connection closed during handshake";
}

}  // namespace

struct TlsSession::State {
    SSL* ssl = nullptr;
    bool failed = false;  // after a fatal error OpenSSL forbids a shutdown
    // SSL_free releases the BIO too, since SSL_set_bio handed it over; the BIO has no destroy
    // callback, so the descriptor stays open for its owner.
    ~State() {
        if (ssl != nullptr) SSL_free(ssl);
    }
};

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::start(int fd, const std::string& host,
                                              std::string& reason) {
    ERR_clear_error();
    SSL_CTX* context = clientContext();
    const BIO_METHOD* method = socketMethod();
    if (context == nullptr || method == nullptr) {
        reason = "TLS is not available";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->ssl = SSL_new(context);
    BIO* bio = state->ssl == nullptr ? nullptr : BIO_new(method);
    if (bio == nullptr) {
        reason = "out of memory";
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    SSL_set_bio(state->ssl, bio, bio);
    in6_addr ip{};
    bool ok = true;
    if (inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1) {
        // No SNI for an address (RFC 6066); the certificate must name the address.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), host.c_str()) == 1;
    } else {
        // The first call sends the name, so that the server can choose its certificate; the second
        // makes verification compare the certificate with it. Without the second, a valid
        // certificate for another host would pass.
        ok = SSL_ctrl(state->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(host.c_str())) == 1 &&
             SSL_set1_host(state->ssl, host.c_str()) == 1;
    }
    if (!ok) {
        reason = "invalid host name";
        return nullptr;
    }
    setTimeouts(fd, kHandshakeSeconds);
    errno = 0;
    int rc = SSL_connect(state->ssl);
    // Taken before setTimeouts, whose system calls may overwrite errno. Zero seconds then removes
    // the limit, so later reads may wait for as long as they need.
    int savedErrno = errno;
    setTimeouts(fd, 0);
    if (rc != 1) {
        reason = handshakeReason(state->ssl, rc, savedErrno);
        ERR_clear_error();
        return nullptr;
    }
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

ssize_t TlsSession::send(const void* data, size_t length) {
    if (state_->failed) return -1;
    if (length == 0) return 0;
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(state_->ssl, data, length, &written) == 1)
        return static_cast<ssize_t>(written);
    state_->failed = true;
    ERR_clear_error();
    if (errno == 0) errno = EPIPE;
    return -1;
}

ssize_t TlsSession::receive(void* buffer, size_t length) {
    if (state_->failed) return -1;
    ERR_clear_error();
    errno = 0;
    size_t got = 0;
    int rc = SSL_read_ex(state_->ssl, buffer, length, &got);
    if (rc == 1) return static_cast<ssize_t>(got);
    // SSL_get_error looks at the error queue, so it has to run before the queue is cleared.
    int kind = SSL_get_error(state_->ssl, rc);
    int savedErrno = errno;
    ERR_clear_error();
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    state_->failed = true;
    // errno was set to 0 before the read and bioRead leaves 0 at the end of the stream, so 0 means
    // that the peer closed. The next call returns -1, since failed is set by now.
    if (kind == SSL_ERROR_SYSCALL && savedErrno == 0) return 0;
    errno = kind == SSL_ERROR_SYSCALL ? savedErrno : EIO;
    return -1;
}

bool TlsSession::pending() const {
    return !state_->failed && SSL_pending(state_->ssl) > 0;
}

void TlsSession::close() {
    if (state_->failed) return;
    ERR_clear_error();
    SSL_shutdown(state_->ssl);
    ERR_clear_error();
    state_->failed = true;
}

}  // namespace ql

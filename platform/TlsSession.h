#pragma once
// TlsSession: the client side of implicit TLS (OpenSSL 3) over a TCP stream
// that is already connected, directly or through the SOCKS proxy.
//
// The server's chain is verified against the system's trust store
// (OpenSSL's default paths: SSL_CERT_FILE and SSL_CERT_DIR override them),
// its certificate must match the host name (or IP address) the user gave,
// the name goes out as SNI, and TLS 1.2 is the lowest version accepted. A
// failure of any of these fails start(); there is no plain-text fallback.
//
// Threads: one thread uses a session at a time; another thread may only wake
// it by shutting the socket down (shutdownSocket), which makes a blocked
// receive return an error. The session never owns or closes the descriptor.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class TlsSession {
  public:
    // The handshake on fd for host (a DNS name or a dotted IPv4 address).
    // Nothing on failure, with reason set to one short text naming it
    // ("certificate has expired", "self-signed certificate", "host name
    // mismatch", "connection closed during handshake", ...). A server that
    // sends nothing for 30 seconds fails the handshake.
    static std::unique_ptr<TlsSession> start(int fd, const std::string& host, std::string& reason);

    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // As send(2): the bytes written (all of them unless the connection
    // failed), -1 on failure.
    ssize_t send(const void* data, size_t length);
    // As recv(2): at most length plain bytes, 0 when the server closed the
    // stream, -1 on failure (errno set; EIO for a TLS protocol error).
    ssize_t receive(void* buffer, size_t length);
    // True when receive() has plain bytes already decrypted (the socket may
    // then have nothing more to read).
    bool pending() const;
    // Sends the close notification without waiting for the server's. Before
    // the descriptor is closed; never blocks for long.
    void close();

  private:
    struct State;
    explicit TlsSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ql

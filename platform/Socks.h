#pragma once
// The SOCKS v5 client library (RFC 1928, with RFC 1929 user/password): the
// four socket operations every connection of the system uses. Whether a proxy
// is used is decided here from the environment variable SOCKS_SERVER:
//
//   unset or empty            direct connection
//   host[:port]               proxy without authentication (port 1080 by default)
//   user:password@host[:port] proxy with user/password (offered beside "none")
//
// A proxy that refuses, fails authentication or cannot reach the target makes
// the connect fail (-1, errno set) exactly as a failed direct connect would.
// A SOCKS_SERVER that cannot be parsed also fails the connect rather than
// silently going direct. Thread-safe; blocking.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

struct SocksServer {
    std::string host;  // empty: direct connection
    uint16_t port = 1080;
    std::string user;  // empty: no authentication
    std::string password;
    bool direct() const { return host.empty(); }
};

// Parses the SOCKS_SERVER form above; blank text gives a direct server. False
// when malformed (an empty host, a bad port, a user without '@' host, a user
// or password longer than 255 bytes).
bool parseSocksServer(std::string_view text, SocksServer& out);

// Connects fd to addr (IPv4), through the proxy SOCKS_SERVER names. 0 on
// success, -1 on failure.
int socksConnect(int fd, const sockaddr* addr, socklen_t length);
// The same through an explicit proxy (direct() connects directly).
int socksConnectVia(int fd, const sockaddr* addr, socklen_t length, const SocksServer& proxy);

// Once connected the stream is plain: these are send, recv and close.
ssize_t socksSend(int fd, const void* data, size_t length, int flags);
ssize_t socksRecv(int fd, void* buffer, size_t length, int flags);
int socksClose(int fd);

}  // namespace ql

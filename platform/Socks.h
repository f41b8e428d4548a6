#pragma once
// The SOCKS v5 client library (RFC 1928, with RFC 1929 user/password): the
// four socket operations every connection of the system uses. Whether a proxy
// is used is decided here from the environment variable SOCKS_SERVER:
//
//   unset or empty            direct connection
//   host[:port]               proxy without authentication (port 1080 by default)
//   user:password@host[:port] proxy with user/password (offered beside "none")
//
// The server's name goes to the proxy to resolve (address type 3), so that no
// name is looked up on this host; SOCKS_RESOLVE=local resolves it here and
// hands the proxy an address instead. The proxy may be named by an IPv6
// address in brackets, "[::1]:1080".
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

#include "platform/SocketAddress.h"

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

// SOCKS_SERVER as parsed by parseSocksServer (direct when unset).
bool socksServerFromEnvironment(SocksServer& out);
// False when SOCKS_RESOLVE is "local".
bool proxyResolvesNames();

// What the proxy is asked to connect to: a name it resolves itself, or (name
// empty) an IPv4 or IPv6 address.
struct SocksTarget {
    std::string name;
    SocketAddress address;
    uint16_t port = 0;
};

// The proxy's part on fd, already connected to the proxy: 0, or -1 with errno
// set and reason the proxy's own ("connection not allowed by ruleset", "user
// name or password refused"), empty when the stream itself failed.
int socksHandshake(int fd, const SocksTarget& target, const SocksServer& proxy,
                   std::string& reason);

// Connects fd to addr (IPv4 or IPv6), through the proxy SOCKS_SERVER names. 0 on
// success, -1 on failure.
int socksConnect(int fd, const sockaddr* addr, socklen_t length);
// The same through an explicit proxy (direct() connects directly).
int socksConnectVia(int fd, const sockaddr* addr, socklen_t length, const SocksServer& proxy);

// Once connected the stream is plain: these are send, recv and close.
ssize_t socksSend(int fd, const void* data, size_t length, int flags);
ssize_t socksRecv(int fd, void* buffer, size_t length, int flags);
int socksClose(int fd);

}  // namespace ql

#pragma once
// One IPv4 or IPv6 socket address with its port, as the resolver gives it.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace ql {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    uint16_t port() const;
    // The numeric address without the port: "127.0.0.1", "::1".
    std::string text() const;

    // A numeric IPv4 or IPv6 address (without brackets) and a port; false for
    // anything else, out untouched.
    static bool fromNumeric(const std::string& host, uint16_t port, SocketAddress& out);
};

}  // namespace ql

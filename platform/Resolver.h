#pragma once
// Name resolution and the "host:port" form of a server name. Thread-safe.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SocketAddress.h"

namespace ql {

// Looks names up for the connections. The system's is getaddrinfo over IPv4
// and IPv6; tests pass one of their own where a connection takes a resolver.
class Resolver {
  public:
    virtual ~Resolver() = default;
    // Every address of host in the order to try them (a numeric address as it
    // is); empty when the name does not resolve.
    virtual std::vector<SocketAddress> resolve(const std::string& host, uint16_t port) const;
    // hostNameForAddress and officialHostName below.
    virtual std::string nameOfAddress(const std::string& address) const;
    virtual std::string officialName(const std::string& name) const;
    static const Resolver& system();
};

// Splits "host:port", "[v6]" and "[v6]:port". Without a port the port is 0.
// False (host and port untouched) when the port is not a decimal 1..65535,
// the host part is empty, a bracket is not closed or holds no IPv6 address,
// or an IPv6 address goes without brackets ("::1:119" is refused, not guessed).
bool splitHostPort(std::string_view text, std::string& host, uint16_t& port);

// host as a server name puts it back together: brackets around an IPv6
// address, ":port" unless port is 0.
std::string joinHostPort(const std::string& host, uint16_t port);

// True when text is a dotted IPv4 address a.b.c.d.
bool parseDottedIPv4(const std::string& text, in_addr& out);

// A dotted address as it is; any other name looked up by name (IPv4).
bool resolveIPv4(const std::string& name, in_addr& out);

// The host name registered for a numeric IPv4 or IPv6 address (without
// brackets); empty when there is none or the text is no such address.
std::string hostNameForAddress(const std::string& address);

// The official (canonical) name of a host name; empty when it cannot be resolved.
std::string officialHostName(const std::string& name);

}  // namespace ql

#pragma once
// Name resolution (IPv4, as the connection uses) and the "host:port" form of
// a server name. Thread-safe.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// Splits "host:port". Without a colon the port is 0 and the whole text is the
// host. False (host and port untouched) when the part after the last colon is
// not a decimal port 1..65535, or when the host part is empty.
bool splitHostPort(std::string_view text, std::string& host, uint16_t& port);

// True when text is a dotted IPv4 address a.b.c.d.
bool parseDottedIPv4(const std::string& text, in_addr& out);

// A dotted address as it is; any other name looked up by name (IPv4).
bool resolveIPv4(const std::string& name, in_addr& out);

// The host name registered for a dotted address; empty when there is none or
// the text is not a dotted address.
std::string hostNameForAddress(const std::string& dotted);

// The official (canonical) name of a host name; empty when it cannot be resolved.
std::string officialHostName(const std::string& name);

}  // namespace ql

#pragma once
// Opens the TCP stream of a connection: every address of the name in the
// resolver's order, the next one after a short wait (a simple form of
// RFC 8305), directly or through a SOCKS v5 proxy. Thread-safe; blocking.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Resolver.h"
#include "platform/Socks.h"

namespace ql {

struct ConnectRequest {
    std::string host;  // a name or a numeric address, without brackets
    uint16_t port = 0;
    const Resolver* resolver = nullptr;  // the system's when null
    SocksServer proxy;                   // direct when its host is empty
    // The proxy gets the name; else each address of it in turn, while the
    // proxy answers that it cannot reach one.
    bool proxyResolves = true;
    // Each address but the last gets this long before the next is tried.
    int attemptMs = 1000;
    // Called with each new socket before it connects, so that another thread
    // can shut it down; false stops (the socket is closed). Called with -1
    // before a socket that failed is closed.
    std::function<bool(int fd)> adopt;
};

struct ConnectResult {
    int fd = -1;            // the connected socket, or -1
    std::string reason;     // the proxy's refusal, when it refused
    int error = 0;          // errno of the last attempt
    bool stopped = false;   // adopt said stop
    bool noSocket = false;  // no socket could be created
};

ConnectResult connectStream(const ConnectRequest& request);

}  // namespace ql

#include "platform/Connector.h"

#include <cerrno>
#include <vector>

#include "platform/Socket.h"

namespace ql {
namespace {

// One socket of the address's family connected to it (and through the proxy
// to target when there is one); false with result's error and reason set.
bool attempt(const ConnectRequest& request, const SocketAddress& to, const SocksTarget* target,
             int ms, ConnectResult& result) {
    const int fd = createTcpSocket(to.family());
    if (fd < 0) {
        result.error = errno;
        result.noSocket = true;
        return false;
    }
    if (request.adopt && !request.adopt(fd)) {
        socksClose(fd);
        result.stopped = true;
        return false;
    }
    int rc = connectWithin(fd, to.get(), to.length, ms);
    if (rc == 0 && target != nullptr)
        rc = socksHandshake(fd, *target, request.proxy, result.reason);
    if (rc != 0) {
        result.error = errno;
        if (request.adopt) request.adopt(-1);
        socksClose(fd);
        return false;
    }
    result.fd = fd;
    return true;
}

// Tries each address in turn; the last one waits as long as the kernel does.
bool tryEach(const ConnectRequest& request, const std::vector<SocketAddress>& addresses,
             const SocksTarget* target, ConnectResult& result) {
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int ms = i + 1 < addresses.size() ? request.attemptMs : 0;
        if (attempt(request, addresses[i], target, ms, result)) return true;
        // A proxy that refused has answered: another of its addresses would too.
        if (result.stopped || result.noSocket || !result.reason.empty()) return false;
    }
    return false;
}

}  // namespace

ConnectResult connectStream(const ConnectRequest& request) {
    const Resolver& resolver = request.resolver != nullptr ? *request.resolver : Resolver::system();
    ConnectResult result;
    result.error = EHOSTUNREACH;
    if (request.proxy.direct()) {
        tryEach(request, resolver.resolve(request.host, request.port), nullptr, result);
        return result;
    }
    const std::vector<SocketAddress> proxies =
        resolver.resolve(request.proxy.host, request.proxy.port);
    SocksTarget target;
    target.port = request.port;
    SocketAddress numeric;
    if (SocketAddress::fromNumeric(request.host, request.port, numeric)) {
        target.address = numeric;
    } else if (request.proxyResolves) {
        target.name = request.host;
    } else {
        // Resolved here: the proxy is asked for each address in turn while it
        // says that one cannot be reached; a login or rule it refuses ends it.
        for (const SocketAddress& address : resolver.resolve(request.host, request.port)) {
            target.address = address;
            result = ConnectResult{};
            result.error = EHOSTUNREACH;
            const bool unreachable = result.error == ENETUNREACH || result.error == EHOSTUNREACH ||
                                     result.error == ECONNREFUSED || result.error == ETIMEDOUT;
            if (tryEach(request, proxies, &target, result) || result.reason.empty() ||
                !unreachable) {
                break;
            }
        }
        return result;
    }
    tryEach(request, proxies, &target, result);
    return result;
}

}  // namespace ql

/*
 * Reads and fills a sockaddr_storage that holds either an IPv4 or an IPv6 address. The family
 * stored in it decides which structure it is read as, and ports are swapped between host and
 * network byte order here.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace ql {

uint16_t SocketAddress::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

std::string SocketAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (family() == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr;
    if (family() == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    // An address that was never filled has neither family and gives an empty text.
    if (raw == nullptr || ::inet_ntop(family(), raw, buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

bool SocketAddress::fromNumeric(const std::string& host, uint16_t port, SocketAddress& out) {
    // v4 and v6 are two views of the same storage, and the family is set only after one of them
    // has parsed.
    SocketAddress made;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&made.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&made.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        made.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        made.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    out = made;
    return true;
}

}  // namespace ql

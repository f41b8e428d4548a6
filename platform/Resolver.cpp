/*
 * Turns host names into socket addresses and back, and takes apart or rebuilds the host and port
 * text of a server name. Lookups go through the system's getaddrinfo and getnameinfo; numeric text
 * is tried first when addresses are wanted, so it needs no query. The class's reverse and
 * canonical lookups forward to the free functions further down, which lets a subclass replace
 * them. Failure shows as an empty result, false or a ServerNameProblem, and the getaddrinfo error
 * code itself is dropped.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/ServerName.h"

namespace ql {

namespace {

// At most five digits keep value at or below 99999, so the sum cannot overflow before the range
// check. Leading zeros pass ("00119" gives 119), and port is written only on success.
bool parsePort(std::string_view digits, uint16_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::vector<SocketAddress> Resolver::resolve(const std::string& host, uint16_t port) const {
    std::vector<SocketAddress> found;
    SocketAddress numeric;
    if (SocketAddress::fromNumeric(host, port, numeric)) {
        found.push_back(numeric);
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        // No service was passed to getaddrinfo, so the wanted port is put into each copy here, in
        // the field that belongs to its family.
        SocketAddress one;
        std::memcpy(&one.storage, a->ai_addr, a->ai_addrlen);
        one.length = a->ai_addrlen;
        if (a->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&one.storage)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(&one.storage)->sin6_port = htons(port);
        }
        found.push_back(one);
    }
    ::freeaddrinfo(list);
    return found;
}

std::string Resolver::nameOfAddress(const std::string& address) const {
    return hostNameForAddress(address);
}

std::string Resolver::officialName(const std::string& name) const {
    return officialHostName(name);
}

const Resolver& Resolver::system() {
    static const Resolver instance;
    return instance;
}

ServerNameProblem splitHostPortProblem(std::string_view text, std::string& host, uint16_t& port) {
    // For "[::1]:119" close is 4, the text between the brackets is "::1" and rest is ":119". host
    // and port are assigned only after every check has passed, so a refusal leaves both untouched.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return ServerNameProblem::Unclosed;
        in6_addr v6{};
        if (::inet_pton(AF_INET6, std::string(text.substr(1, close - 1)).c_str(), &v6) != 1) {
            return ServerNameProblem::NotIPv6;
        }
        std::string_view rest = text.substr(close + 1);
        uint16_t number = 0;
        if (!rest.empty() && rest.front() != ':') return ServerNameProblem::AfterBracket;
        // A colon with nothing after it is BadPort, not a missing port; so is ":0", because 0 is
        // kept to mean that no port was given.
        if (!rest.empty() && !parsePort(rest.substr(1), number)) return ServerNameProblem::BadPort;
        host.assign(text.substr(1, close - 1));
        port = number;
        return ServerNameProblem::None;
    }
    const size_t colon = text.rfind(':');
    // Two colons: an IPv6 address without its brackets, where a port cannot be told apart.
    if (colon != std::string_view::npos && text.find(':') != colon) {
        return ServerNameProblem::BareIPv6;
    }
    if (colon == std::string_view::npos) {
        if (text.empty()) return ServerNameProblem::Empty;
        host.assign(text);
        port = 0;
        return ServerNameProblem::None;
    }
    uint16_t number = 0;
    // ":119" has a port but no host.
    if (colon == 0) return ServerNameProblem::Empty;
    if (!parsePort(text.substr(colon + 1), number)) return ServerNameProblem::BadPort;
    host.assign(text.substr(0, colon));
    port = number;
    return ServerNameProblem::None;
}

bool splitHostPort(std::string_view text, std::string& host, uint16_t& port) {
    return splitHostPortProblem(text, host, port) == ServerNameProblem::None;
}

std::string joinHostPort(const std::string& host, uint16_t port) {
    // A colon in host can only mean an IPv6 address here: "::1" with 119 becomes "[::1]:119",
    // which splitHostPort takes apart again.
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0) name += ":" + std::to_string(port);
    return name;
}

bool parseDottedIPv4(const std::string& text, in_addr& out) {
    // inet_pton accepts exactly a.b.c.d in decimal.
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool resolveIPv4(const std::string& name, in_addr& out) {
    if (parseDottedIPv4(name, out)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // Only the first address found is used. The hints ask for AF_INET alone, which is what makes
    // the cast to sockaddr_in valid.
    std::memcpy(&out, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, sizeof out);
    ::freeaddrinfo(found);
    return true;
}

std::string hostNameForAddress(const std::string& address) {
    SocketAddress numeric;
    if (!SocketAddress::fromNumeric(address, 0, numeric)) return {};
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a registered name fail; otherwise getnameinfo would
    // hand back the numeric text as if it were a name.
    if (::getnameinfo(numeric.get(), numeric.length, name, sizeof name, nullptr, 0, NI_NAMEREQD) !=
        0) {
        return {};
    }
    return name;
}

std::string officialHostName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    // getaddrinfo puts the canonical name in the first entry only. It is copied because
    // freeaddrinfo releases it with the list.
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : name;
    ::freeaddrinfo(found);
    return canonical;
}

}  // namespace ql

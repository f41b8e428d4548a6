/*
 * Turns server names into IPv4 addresses and back through the system resolver, and splits the
 * host:port form. The functions share no state and report failure by false or an empty string.
 * resolveIPv4 and hostNameForAddress both start with parseDottedIPv4: a dotted address spares the
 * first its lookup, and is what the second requires.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace ql {

bool splitHostPort(std::string_view text, std::string& host, uint16_t& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        if (text.empty()) return false;
        host.assign(text);
        port = 0;
        return true;
    }
    std::string_view digits = text.substr(colon + 1);
    // Five digits at most keep value at 99999 or less, so it cannot overflow before the range
    // check. For "news:119" colon is 4 and value runs 1, 11, 119.
    if (colon == 0 || digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    host.assign(text.substr(0, colon));
    port = static_cast<uint16_t>(value);
    return true;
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
    // The address is copied out before freeaddrinfo releases the list; the first entry wins.
    std::memcpy(&out, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, sizeof out);
    ::freeaddrinfo(found);
    return true;
}

std::string hostNameForAddress(const std::string& dotted) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!parseDottedIPv4(dotted, addr.sin_addr)) return {};
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name an error; without it getnameinfo would return the dotted
    // text as if it were a name.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, name, sizeof name, nullptr,
                      0, NI_NAMEREQD) != 0) {
        return {};
    }
    return name;
}

std::string officialHostName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : name;
    ::freeaddrinfo(found);
    return canonical;
}

}  // namespace ql

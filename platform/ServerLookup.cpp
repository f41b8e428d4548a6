#include "platform/ServerLookup.h"

#include <cstdint>

#include "common/TextUtil.h"
#include "platform/Resolver.h"

namespace ql {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool serverPortValid(const std::string& text) {
    std::string_view name = text;
    if (startsWithIgnoreCase(name, "nntps://")) name.remove_prefix(8);
    // "[v6]": only what follows the bracket may be a port.
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos || close + 1 == name.size()) return true;
        if (name[close + 1] != ':') return false;
        name.remove_prefix(close);
    }
    if (name.find(':') == std::string_view::npos) return true;
    std::string host;
    uint16_t port = 0;
    return splitHostPort(name, host, port) && port != 0;
}

LookupOutcome lookupKind(const std::string& text) {
    if (text.empty() || !(isDigit(text[0]) || isLetter(text[0]))) return LookupOutcome::Beep;
    return LookupOutcome::Found;
}

LookupResult lookupServerName(const std::string& text) {
    LookupResult result;
    result.outcome = lookupKind(text);
    if (result.outcome == LookupOutcome::Beep) return result;
    if (!serverPortValid(text)) {
        result.outcome = LookupOutcome::BadPort;
        result.message = kBadPortMessage;
        return result;
    }
    // "host:port": the host is looked up, the port kept as typed.
    std::string host = text;
    std::string port;
    std::string split;
    uint16_t number = 0;
    if (splitHostPort(text, split, number) && number != 0) {
        host = split;
        port = text.substr(text.rfind(':'));
    }
    std::string found;
    if (isDigit(text[0])) {
        in_addr address{};
        if (!parseDottedIPv4(host, address)) {
            result.outcome = LookupOutcome::BadAddress;
            result.message = "IP Address must be in a.b.c.d format";
            return result;
        }
        found = hostNameForAddress(host);
    } else {
        found = officialHostName(host);
    }
    if (found.empty()) {
        result.outcome = LookupOutcome::Failed;
        result.message = formatBounded(1024, "Lookup on \"%s\" failed", text.c_str());
        return result;
    }
    result.outcome = LookupOutcome::Found;
    result.name = found + port;
    for (const SocketAddress& a : Resolver::system().resolve(host, 0)) {
        result.addresses.push_back(a.text());
    }
    return result;
}

}  // namespace ql

#include "platform/ServerName.h"

#include <arpa/inet.h>

#include "common/TextUtil.h"
#include "platform/Resolver.h"

namespace ql {
namespace {

bool isIPv6(std::string_view text) {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &v6) == 1;
}

// Why splitHostPort refused the name (it knows only that it did).
ServerNameProblem splitProblem(std::string_view name) {
    if (name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos) return ServerNameProblem::Unclosed;
        if (!isIPv6(name.substr(1, close - 1))) return ServerNameProblem::NotIPv6;
        if (close + 1 < name.size() && name[close + 1] != ':')
            return ServerNameProblem::AfterBracket;
        return ServerNameProblem::BadPort;
    }
    const size_t colon = name.find(':');
    if (name.find(':', colon + 1) != std::string_view::npos) return ServerNameProblem::BareIPv6;
    return colon == 0 ? ServerNameProblem::Empty : ServerNameProblem::BadPort;
}

}  // namespace

ServerNameProblem parseServerName(std::string_view text, ServerName& out) {
    ServerName parsed;
    if (startsWithIgnoreCase(text, kTlsScheme)) {
        parsed.tls = true;
        text.remove_prefix(kTlsScheme.size());
    }
    if (text.empty()) return ServerNameProblem::Empty;
    if (text.find("://") != std::string_view::npos) return ServerNameProblem::OtherScheme;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == ',' || c == '/')
            return ServerNameProblem::BadCharacter;
    }
    if (!splitHostPort(text, parsed.host, parsed.port)) return splitProblem(text);
    // A bracket belongs only around an IPv6 address, which cannot hold one.
    if (parsed.host.find_first_of("[]") != std::string::npos) return ServerNameProblem::NotIPv6;
    out = std::move(parsed);
    return ServerNameProblem::None;
}

const char* serverNameProblemText(ServerNameProblem problem) {
    switch (problem) {
        case ServerNameProblem::None:
            return "";
        case ServerNameProblem::Empty:
            return "The server name has no host";
        case ServerNameProblem::BadPort:
            return kBadPortMessage;
        case ServerNameProblem::Unclosed:
            return "The \"[\" before an IPv6 address needs its \"]\": [v6] or [v6]:port";
        case ServerNameProblem::NotIPv6:
            return "Only an IPv6 address goes in brackets: [v6] or [v6]:port";
        case ServerNameProblem::AfterBracket:
            return "Only \":port\" may follow the \"]\" of an IPv6 address";
        case ServerNameProblem::BareIPv6:
            return "An IPv6 address goes in brackets: [v6] or [v6]:port";
        case ServerNameProblem::OtherScheme:
            return "Only nntps:// may come before the server's name";
        case ServerNameProblem::BadCharacter:
            return "A server name holds no blanks, commas or \"/\"";
    }
    return "";
}

}  // namespace ql

/*
 * Checks a typed server name and words the refusal for the user. The scheme is taken off first,
 * then characters are checked, and the rest goes to splitHostPortProblem for host and port.
 * Parsing fills a local ServerName that reaches the caller only when everything has passed.
 */
#include "platform/ServerName.h"

#include "common/TextUtil.h"
#include "platform/Resolver.h"

namespace ql {

ServerNameProblem parseServerName(std::string_view text, ServerName& out) {
    ServerName parsed;
    if (startsWithIgnoreCase(text, kTlsScheme)) {
        parsed.tls = true;
        text.remove_prefix(kTlsScheme.size());
    }
    if (text.empty()) return ServerNameProblem::Empty;
    if (text.find("://") != std::string_view::npos) return ServerNameProblem::OtherScheme;
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == ',' || c == '/')
            return ServerNameProblem::BadCharacter;
    }
    const ServerNameProblem problem = splitHostPortProblem(text, parsed.host, parsed.port);
    if (problem != ServerNameProblem::None) return problem;
    // A bracket belongs only around an IPv6 address, which cannot hold one.
    if (parsed.host.find_first_of("[]") != std::string::npos) return ServerNameProblem::NotIPv6;
    out = std::move(parsed);
    return ServerNameProblem::None;
}

const char* serverNameProblemText(ServerNameProblem problem) {
    // There is no default case, so compilers can warn when a new enumerator has no text.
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

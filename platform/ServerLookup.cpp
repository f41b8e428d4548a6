/*
 * Answers a lookup request on a typed server name. The first character of the host picks the way:
 * a bracket or a digit leads to a reverse lookup, a letter to the canonical name. Syntax is
 * checked before the resolver is asked, and the scheme and port are cut from the typed text and
 * put back around the name found.
 */
#include "platform/ServerLookup.h"

#include "common/TextUtil.h"

namespace ql {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The text after any "nntps://": the host and its port.
std::string_view afterScheme(const std::string& text) {
    std::string_view name = text;
    // The result is a view into text and lives no longer than it does.
    if (startsWithIgnoreCase(name, kTlsScheme)) name.remove_prefix(kTlsScheme.size());
    return name;
}

}  // namespace

LookupOutcome lookupKind(const std::string& text) {
    const std::string_view name = afterScheme(text);
    if (name.empty() || !(isDigit(name[0]) || isLetter(name[0]) || name[0] == '['))
        return LookupOutcome::Beep;
    return LookupOutcome::Found;
}

LookupResult lookupServerName(const std::string& text, const Resolver& resolver) {
    LookupResult result;
    result.outcome = lookupKind(text);
    if (result.outcome == LookupOutcome::Beep) return result;
    ServerName parsed;
    const ServerNameProblem problem = parseServerName(text, parsed);
    if (problem != ServerNameProblem::None) {
        result.outcome = LookupOutcome::BadName;
        result.message = serverNameProblemText(problem);
        return result;
    }
    // Only the host is looked up; what stands around it is kept as typed.
    const std::string_view name = afterScheme(text);
    std::string before(text.substr(0, text.size() - name.size()));
    // A nonzero parsed port proves that the last colon starts the port, even in "[::1]:119", which
    // yields ":119".
    std::string port = parsed.port != 0 ? std::string(name.substr(name.rfind(':'))) : "";
    std::string found;
    if (name[0] == '[') {
        found = resolver.nameOfAddress(parsed.host);
    } else if (isDigit(name[0])) {
        // A host that starts with a digit is taken as an address, so "3news.example" ends as
        // BadAddress without a lookup.
        in_addr address{};
        if (!parseDottedIPv4(parsed.host, address)) {
            result.outcome = LookupOutcome::BadAddress;
            result.message = "IP Address must be in a.b.c.d format";
            return result;
        }
        found = resolver.nameOfAddress(parsed.host);
    } else {
        found = resolver.officialName(parsed.host);
    }
    if (found.empty()) {
        result.outcome = LookupOutcome::Failed;
        result.message = formatBounded(1024, "Lookup on \"%s\" failed", text.c_str());
        return result;
    }
    result.outcome = LookupOutcome::Found;
    result.name = before + found + port;
    // Port 0 will do, as text() leaves the port out. An empty list does not change the outcome.
    for (const SocketAddress& a : resolver.resolve(parsed.host, 0)) {
        result.addresses.push_back(a.text());
    }
    return result;
}

}  // namespace ql

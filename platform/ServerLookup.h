#pragma once
// "Lookup" in the server dialog: a numeric address (dotted IPv4, or IPv6 in
// brackets) is resolved to its host name, a name to the host's official
// name; an "nntps://" before and a ":port" after either are kept. Every
// address of the host is listed beside it.
// Blocking (the resolver): the dialog runs it on a thread of its own.

#include <string>
#include <vector>

#include "platform/Resolver.h"
#include "platform/ServerName.h"

namespace ql {

enum class LookupOutcome {
    Beep,        // no host, or it starts with neither a digit, an ASCII letter nor "["
    BadName,     // not a server name: serverNameProblemText
    BadAddress,  // "IP Address must be in a.b.c.d format"
    Failed,      // "Lookup on \"%s\" failed"
    Found,       // name holds the name found
};

struct LookupResult {
    LookupOutcome outcome = LookupOutcome::Beep;
    std::string name;     // Found: the name found, with the text's nntps:// and ":port"
    std::string message;  // BadName, BadAddress, Failed: the text to show
    // Found: every address of the host, IPv4 and IPv6, in the order a
    // connection tries them.
    std::vector<std::string> addresses;
};

// Without resolving: Beep when the host's first character (after any
// "nntps://") is not a decimal digit, an ASCII letter or "[" (or there is
// no host), else Found (not yet looked up).
LookupOutcome lookupKind(const std::string& text);

LookupResult lookupServerName(const std::string& text,
                              const Resolver& resolver = Resolver::system());

}  // namespace ql

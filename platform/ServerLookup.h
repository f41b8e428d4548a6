#pragma once
// "Lookup" in the server dialog: a dotted address is resolved to its host
// name, a name to the host's official name; a ":port" after either is kept.
// Every address of the host is listed beside it.
// Blocking (the resolver): the dialog runs it on a thread of its own.

#include <string>
#include <vector>

namespace ql {

enum class LookupOutcome {
    Beep,        // the text is empty or starts with neither a digit nor a letter
    BadPort,     // kBadPortMessage
    BadAddress,  // "IP Address must be in a.b.c.d format"
    Failed,      // "Lookup on \"%s\" failed"
    Found,       // name holds the name found
};

struct LookupResult {
    LookupOutcome outcome = LookupOutcome::Beep;
    std::string name;     // Found: the name found, with the text's ":port" (any length)
    std::string message;  // BadAddress, Failed: the text to show
    // Found: every address of the host, IPv4 and IPv6, in the order a
    // connection tries them.
    std::vector<std::string> addresses;
};

inline constexpr const char* kBadPortMessage =
    "The port after \":\" must be a number from 1 to 65535";

// False when the server name carries a port ("host:port", "[v6]:port",
// "nntps://host:port") that is not a number from 1 to 65535.
bool serverPortValid(const std::string& text);

// Without resolving: Beep when the first character is not a decimal digit
// or an ASCII letter (or the text is empty), else Found (not yet looked up).
LookupOutcome lookupKind(const std::string& text);

LookupResult lookupServerName(const std::string& text);

}  // namespace ql

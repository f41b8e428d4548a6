#pragma once
// A news server's name as it is entered, stored and passed: "host",
// "host:port", "[v6]" or "[v6]:port", any of them after "nntps://" (TLS).
// An IPv6 address is always written in brackets: bare, "::1:119" could be the
// address ::1:119 or ::1 with the port 119, so it is refused, not guessed.
// Thread-safe (no state).

#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

struct ServerName {
    bool tls = false;   // "nntps://" (any letter case) came first
    std::string host;   // a name or a numeric address, without brackets
    uint16_t port = 0;  // 0 when the name gives none
};

enum class ServerNameProblem {
    None,
    Empty,         // no host
    BadPort,       // kBadPortMessage
    Unclosed,      // "[" without "]"
    NotIPv6,       // brackets around something else than an IPv6 address
    AfterBracket,  // "]" followed by anything but ":port"
    BareIPv6,      // an IPv6 address without its brackets
    OtherScheme,   // "nntp://", "http://": only nntps:// is known
    BadCharacter,  // a blank, a control character, a comma or a '/'
};

inline constexpr std::string_view kTlsScheme = "nntps://";
inline constexpr const char* kBadPortMessage =
    "The port after \":\" must be a number from 1 to 65535";

// Parses text; None with out set, or what is wrong (out untouched).
ServerNameProblem parseServerName(std::string_view text, ServerName& out);

// "host", "host:port", "[v6]" or "[v6]:port" into host and port (0 when
// none), or why not; splitHostPort of Resolver.h is this as a yes or no.
ServerNameProblem splitHostPortProblem(std::string_view text, std::string& host, uint16_t& port);

// The sentence that tells the user what is wrong ("" for None).
const char* serverNameProblemText(ServerNameProblem problem);

}  // namespace ql

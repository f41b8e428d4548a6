#pragma once
// The fetcher's command line: the server name (a host, optionally ":port",
// and the name of its group-list file), then optionally the user name and
// the password. The harvester hands the login over in the environment
// (QL_NNTP_USER, QL_NNTP_PASS), where other users of the machine cannot read
// it; the three-argument form is still accepted.

#include <optional>
#include <string>
#include <vector>

namespace ql {

struct FetchArguments {
    static constexpr size_t kServerMax = 255;
    static constexpr size_t kLoginMax = 79;

    std::string server;  // at most 255 characters
    bool login = false;  // log on with user and password
    std::string user;    // at most 79 characters each
    std::string password;
};

// args are the program's arguments without the program name. Nothing when
// there is none ("Give server as argument"). Exactly three arguments give
// the login; the server alone takes it from envUser and envPassword (either
// may be null); any other count means no log-on. An empty user name or
// password means no log-on.
std::optional<FetchArguments> parseFetchArguments(const std::vector<std::string>& args,
                                                  const char* envUser, const char* envPassword);

}  // namespace ql

/*
 * Turns the argument list into a FetchArguments: picks the login from the arguments or the
 * environment values, cuts what is too long, and drops a half-given login so that login, user and
 * password agree.
 */
#include "fetcher/FetchArguments.h"

#include <algorithm>

namespace ql {

std::optional<FetchArguments> parseFetchArguments(const std::vector<std::string>& args,
                                                  const char* envUser, const char* envPassword) {
    if (args.empty()) return std::nullopt;
    FetchArguments result;
    result.server = args[0].substr(0, FetchArguments::kServerMax);
    if (args.size() == 3) {
        result.user = args[1];
        result.password = args[2];
    } else if (args.size() == 1 && envUser != nullptr) {
        result.user = envUser;
        result.password = envPassword != nullptr ? envPassword : "";
    }
    // The minimum lets resize only shorten; a bare resize to kLoginMax would pad short names with
    // NUL bytes.
    result.user.resize(std::min(result.user.size(), FetchArguments::kLoginMax));
    result.password.resize(std::min(result.password.size(), FetchArguments::kLoginMax));
    // A log-on needs both halves; the harvester passes neither when one is empty.
    result.login = !result.user.empty() && !result.password.empty();
    if (!result.login) {
        result.user.clear();
        result.password.clear();
    }
    return result;
}

}  // namespace ql

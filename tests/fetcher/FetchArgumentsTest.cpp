/*
 * Checks how a server and an optional login are taken from the argument list and two environment
 * values. A table of cases runs through one loop that compares each field of the result; a second
 * test covers the empty argument list and the length limits. The login is all or nothing: without
 * both a user and a password, login is false and both strings are empty.
 */
#include <gtest/gtest.h>

#include "fetcher/FetchArguments.h"

namespace ql {
namespace {

struct ArgumentsCase {
    const char* what;
    std::vector<std::string> args;
    // Null stands for a variable that is not set.
    const char* envUser;
    const char* envPassword;
    bool login;
    std::string user;
    std::string password;
};

TEST(FetchArguments, LoginOnlyFromThreeArgumentsOrTheEnvironment) {
    const ArgumentsCase cases[] = {
        {"server only", {"news.example:1119"}, nullptr, nullptr, false, "", ""},
        {"three arguments",
         {"news.example", "bob", "secret"},
         nullptr,
         nullptr,
         true,
         "bob",
         "secret"},
        {"four arguments", {"news.example", "bob", "secret", "x"}, nullptr, nullptr, false, "", ""},
        {"two arguments", {"news.example", "bob"}, nullptr, nullptr, false, "", ""},
        {"environment", {"news.example"}, "bob", "secret", true, "bob", "secret"},
        {"environment without password", {"news.example"}, "bob", nullptr, false, "", ""},
        {"arguments win over the environment",
         {"news.example", "ann", "pw"},
         "bob",
         "secret",
         true,
         "ann",
         "pw"},
        {"four arguments ignore the environment",
         {"news.example", "a", "b", "c"},
         "bob",
         "secret",
         false,
         "",
         ""},
        {"empty user", {"news.example", "", "secret"}, nullptr, nullptr, false, "", ""},
        {"empty password", {"news.example", "bob", ""}, nullptr, nullptr, false, "", ""},
    };
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FetchArguments> parsed =
            parseFetchArguments(c.args, c.envUser, c.envPassword);
        ASSERT_TRUE(parsed.has_value());
        // The server is kept even when no login results, as with two or four arguments.
        EXPECT_EQ(parsed->server, c.args[0]);
        EXPECT_EQ(parsed->login, c.login);
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->password, c.password);
    }
}

TEST(FetchArguments, NoArgumentAndLengthLimits) {
    EXPECT_FALSE(parseFetchArguments({}, "bob", "secret").has_value());

    std::optional<FetchArguments> parsed = parseFetchArguments(
        {std::string(300, 's'), std::string(100, 'u'), std::string(100, 'p')}, nullptr, nullptr);
    ASSERT_TRUE(parsed.has_value());
    // The server is cut to 255 characters, user and password to 79 each; too long a value is
    // shortened, not refused.
    EXPECT_EQ(parsed->server, std::string(255, 's'));
    EXPECT_EQ(parsed->user, std::string(79, 'u'));
    EXPECT_EQ(parsed->password, std::string(79, 'p'));
}

}  // namespace
}  // namespace ql

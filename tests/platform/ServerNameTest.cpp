// Server names as they are entered, stored and passed.

#include "platform/ServerName.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

// Port 0 stands for "no port given", which works because a typed 0 is refused. The host is stored
// without its brackets, and the scheme counts in either case of letters.
TEST(ServerName, TheFiveFormsWithAndWithoutTls) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"news.example", false, "news.example", 0},
        {"news.example:8119", false, "news.example", 8119},
        {"10.0.0.1:119", false, "10.0.0.1", 119},
        {"[::1]", false, "::1", 0},
        {"[2001:db8::7]:119", false, "2001:db8::7", 119},
        {"nntps://news.example", true, "news.example", 0},
        {"NNTPS://news.example:8563", true, "news.example", 8563},
        {"nntps://[::1]", true, "::1", 0},
        {"nntps://[::1]:563", true, "::1", 563},
    };
    for (const Case& c : cases) {
        ServerName name;
        ASSERT_EQ(parseServerName(c.text, name), ServerNameProblem::None) << c.text;
        EXPECT_EQ(name.tls, c.tls) << c.text;
        EXPECT_EQ(name.host, c.host) << c.text;
        EXPECT_EQ(name.port, c.port) << c.text;
    }
}

TEST(ServerName, MalformedNamesAreRefusedWithTheirReason) {
    using P = ServerNameProblem;
    struct Case {
        const char* text;
        ServerNameProblem problem;
    } cases[] = {
        {"", P::Empty},
        {"nntps://", P::Empty},
        {":119", P::Empty},
        {"news:0", P::BadPort},
        {"news:", P::BadPort},
        {"news:65536", P::BadPort},
        {"news:x1", P::BadPort},
        {"[::1]:", P::BadPort},
        {"nntps://[::1]:99999", P::BadPort},
        {"[::1", P::Unclosed},
        {"nntps://[::1:563", P::Unclosed},
        {"[]", P::NotIPv6},
        {"[news.example]:119", P::NotIPv6},
        {"[127.0.0.1]", P::NotIPv6},
        {"host]:119", P::NotIPv6},
        {"ho[st", P::NotIPv6},
        {"[::1]x", P::AfterBracket},
        {"[::1]119", P::AfterBracket},
        // Bare IPv6: "::1:119" is the address ::1:119 or ::1 with port 119.
        {"::1:119", P::BareIPv6},
        {"::1", P::BareIPv6},
        {"nntps://2001:db8::7", P::BareIPv6},
        {"news:119:1", P::BareIPv6},
        {"nntp://news.example", P::OtherScheme},
        {"nntps://nntps://news", P::OtherScheme},
        {"news example", P::BadCharacter},
        {"news,example", P::BadCharacter},
        {"news.example/x", P::BadCharacter},
        {"news\texample", P::BadCharacter},
    };
    for (const Case& c : cases) {
        ServerName name;
        // A marker that shows whether a refused name was partly stored: on failure the caller's
        // host must keep its old value.
        name.host = "untouched";
        EXPECT_EQ(parseServerName(c.text, name), c.problem) << c.text;
        EXPECT_EQ(name.host, "untouched") << c.text;
        // Every problem listed needs a text, since an empty one would leave the user without a
        // reason.
        EXPECT_STRNE(serverNameProblemText(c.problem), "") << c.text;
    }
    EXPECT_STREQ(serverNameProblemText(P::BadPort), kBadPortMessage);
}

}  // namespace
}  // namespace ql

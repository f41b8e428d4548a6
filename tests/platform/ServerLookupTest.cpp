// "Lookup" of the server dialog.

#include "platform/ServerLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Resolver.h"
#include "tests/support/FixedResolver.h"

namespace ql {
namespace {

TEST(ServerLookup, WhatTheFirstCharacterDecides) {
    for (const char* text : {"", " x", "!x", "-host", ".1.2.3", ":119", "nntps://", "nntps://-x"}) {
        EXPECT_EQ(lookupKind(text), LookupOutcome::Beep) << text;
        EXPECT_EQ(lookupServerName(text).outcome, LookupOutcome::Beep) << text;
    }
    // Only lookupKind is asked here, since lookupServerName would go on to resolve these names.
    for (const char* text : {"x", "1x", "[::1]", "nntps://[::1]:563", "NNTPS://news"}) {
        EXPECT_EQ(lookupKind(text), LookupOutcome::Found) << text;
    }
}

// A malformed name is said before anything is looked up.
TEST(ServerLookup, MalformedNamesAreSaid) {
    // The dialog must show the parser's own words for each problem, so the expected message is
    // taken from serverNameProblemText and not written out.
    struct Case {
        const char* text;
        ServerNameProblem problem;
    } cases[] = {
        {"news.example.com:99999", ServerNameProblem::BadPort},
        {"news.example.com:0", ServerNameProblem::BadPort},
        {"127.0.0.1:port", ServerNameProblem::BadPort},
        {"nntps://news.example.com:x", ServerNameProblem::BadPort},
        {"[::1]:70000", ServerNameProblem::BadPort},
        {"[::1", ServerNameProblem::Unclosed},
        {"[::1]x", ServerNameProblem::AfterBracket},
        {"[news.example]", ServerNameProblem::NotIPv6},
        {"2001:db8::1:119", ServerNameProblem::BareIPv6},
        {"nntp://news.example", ServerNameProblem::OtherScheme},
    };
    for (const Case& c : cases) {
        const LookupResult r = lookupServerName(c.text);
        EXPECT_EQ(r.outcome, LookupOutcome::BadName) << c.text;
        EXPECT_EQ(r.message, serverNameProblemText(c.problem)) << c.text;
    }
}

TEST(ServerLookup, AddressesAndNamesOnLoopback) {
    for (const char* text : {"1.2.3", "1.2.3.4.5", "300.1.1.1", "nntps://1.2.3:563"}) {
        LookupResult r = lookupServerName(text);
        EXPECT_EQ(r.outcome, LookupOutcome::BadAddress) << text;
        EXPECT_EQ(r.message, "IP Address must be in a.b.c.d format");
    }
    LookupResult byAddress = lookupServerName("127.0.0.1");
    ASSERT_EQ(byAddress.outcome, LookupOutcome::Found);
    EXPECT_FALSE(byAddress.name.empty());
    EXPECT_EQ(lookupServerName("127.0.0.1:8119").name, byAddress.name + ":8119");
    EXPECT_EQ(lookupServerName("NNTPS://127.0.0.1:8563").name,
              "NNTPS://" + byAddress.name + ":8563");
    LookupResult byName = lookupServerName("localhost:119");
    ASSERT_EQ(byName.outcome, LookupOutcome::Found);
    EXPECT_EQ(byName.name.substr(byName.name.size() - 4), ":119");
    EXPECT_NE(std::find(byName.addresses.begin(), byName.addresses.end(), "127.0.0.1"),
              byName.addresses.end());
    EXPECT_EQ(lookupServerName("nntps://localhost").name,
              "nntps://" + lookupServerName("localhost").name);
    EXPECT_EQ(byAddress.addresses, std::vector<std::string>{"127.0.0.1"});
    // The .invalid domain is reserved and never resolves. The message quotes the whole text as
    // typed, with scheme and port, though the host alone was looked up.
    LookupResult missing = lookupServerName("no-such-host.invalid");
    EXPECT_EQ(missing.outcome, LookupOutcome::Failed);
    EXPECT_EQ(missing.message, "Lookup on \"no-such-host.invalid\" failed");
    EXPECT_EQ(lookupServerName("nntps://no-such-host.invalid:563").message,
              "Lookup on \"nntps://no-such-host.invalid:563\" failed");
}

// Only the host is looked up, without its brackets, scheme and port: an
// IPv6 address by address, a name by name (the test's resolver: no
// /etc/hosts entry for ::1 needed).
TEST(ServerLookup, OnlyTheHostIsLookedUp) {
    test::FixedResolver resolver;
    resolver.add("news6.ql.test", {"::1"});
    resolver.add("two.ql.test", {"::2", "192.0.2.2"});
    const struct {
        const char* text;
        const char* name;
        const char* host;
        std::vector<std::string> addresses;
    } cases[] = {
        {"[::1]", "news6.ql.test", "::1", {"::1"}},
        {"[::1]:119", "news6.ql.test:119", "::1", {"::1"}},
        {"nntps://[::1]:563", "nntps://news6.ql.test:563", "::1", {"::1"}},
        {"NNTPS://[::1]", "NNTPS://news6.ql.test", "::1", {"::1"}},
        {"nntps://two.ql.test:8563",
         "nntps://two.ql.test:8563",
         "two.ql.test",
         {"::2", "192.0.2.2"}},
        {"two.ql.test", "two.ql.test", "two.ql.test", {"::2", "192.0.2.2"}},
    };
    for (const auto& c : cases) {
        // The cases share one resolver and four of them ask for "::1", so only the growth of the
        // count tells about this case.
        const int before = resolver.lookups(c.host);
        const LookupResult r = lookupServerName(c.text, resolver);
        ASSERT_EQ(r.outcome, LookupOutcome::Found) << c.text << ": " << r.message;
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.addresses, c.addresses) << c.text;
        EXPECT_GE(resolver.lookups(c.host), before + 1) << c.text;
        // Where the text is the bare host, as with "two.ql.test", both counts are the same one and
        // can't be zero.
        if (c.text != std::string(c.host)) {
            EXPECT_EQ(resolver.lookups(c.text), 0) << c.text;
        }
    }
    // The resolver was given no name for ::3, so a well-formed address can still fail.
    const LookupResult unnamed = lookupServerName("[::3]:119", resolver);
    EXPECT_EQ(unnamed.outcome, LookupOutcome::Failed);
    EXPECT_EQ(unnamed.message, "Lookup on \"[::3]:119\" failed");
}

}  // namespace
}  // namespace ql

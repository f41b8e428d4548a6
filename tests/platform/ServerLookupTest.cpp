// "Lookup" of the server dialog.

#include "platform/ServerLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ql {
namespace {

TEST(ServerLookup, WhatTheFirstCharacterDecides) {
    for (const char* text : {"", " x", "!x", "-host", ".1.2.3"}) {
        EXPECT_EQ(lookupKind(text), LookupOutcome::Beep) << text;
        EXPECT_EQ(lookupServerName(text).outcome, LookupOutcome::Beep) << text;
    }
    EXPECT_EQ(lookupKind("x"), LookupOutcome::Found);
    EXPECT_EQ(lookupKind("1x"), LookupOutcome::Found);
}

TEST(ServerLookup, APortIsANumberFrom1To65535) {
    for (const char* text :
         {"news.example.com", "news.example.com:1", "1.2.3.4:65535", "nntps://news.example.com",
          "NNTPS://news.example.com:563", "[::1]", "[::1]:119", "nntps://[::1]:8563"}) {
        EXPECT_TRUE(serverPortValid(text)) << text;
    }
    for (const char* text :
         {"news.example.com:99999", "news.example.com:0", "news.example.com:", "127.0.0.1:port",
          "1.2.3.4:65536", "nntps://news.example.com:x", "[::1]:70000", "[::1]x"}) {
        EXPECT_FALSE(serverPortValid(text)) << text;
        if (lookupKind(text) == LookupOutcome::Beep) continue;  // "[": Lookup only beeps
        const LookupResult r = lookupServerName(text);
        EXPECT_EQ(r.outcome, LookupOutcome::BadPort) << text;
        EXPECT_EQ(r.message, kBadPortMessage);
    }
}

TEST(ServerLookup, AddressesAndNamesOnLoopback) {
    for (const char* text : {"1.2.3", "1.2.3.4.5", "300.1.1.1"}) {
        LookupResult r = lookupServerName(text);
        EXPECT_EQ(r.outcome, LookupOutcome::BadAddress) << text;
        EXPECT_EQ(r.message, "IP Address must be in a.b.c.d format");
    }
    LookupResult byAddress = lookupServerName("127.0.0.1");
    ASSERT_EQ(byAddress.outcome, LookupOutcome::Found);
    EXPECT_FALSE(byAddress.name.empty());
    EXPECT_EQ(lookupServerName("127.0.0.1:8119").name, byAddress.name + ":8119");
    LookupResult byName = lookupServerName("localhost:119");
    ASSERT_EQ(byName.outcome, LookupOutcome::Found);
    EXPECT_EQ(byName.name.substr(byName.name.size() - 4), ":119");
    EXPECT_NE(std::find(byName.addresses.begin(), byName.addresses.end(), "127.0.0.1"),
              byName.addresses.end());
    EXPECT_EQ(byAddress.addresses, std::vector<std::string>{"127.0.0.1"});
    LookupResult missing = lookupServerName("no-such-host.invalid");
    EXPECT_EQ(missing.outcome, LookupOutcome::Failed);
    EXPECT_EQ(missing.message, "Lookup on \"no-such-host.invalid\" failed");
}

}  // namespace
}  // namespace ql

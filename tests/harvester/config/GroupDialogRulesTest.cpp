// The group text, picking groups, and "Lookup" of the server dialog.

#include <gtest/gtest.h>

#include <algorithm>

#include "harvester/config/GroupPicking.h"
#include "harvester/config/GroupText.h"
#include "harvester/config/ServerLookup.h"

namespace ql {
namespace {

using Names = std::vector<std::string>;

// A run of blanks or tabs counts as one separator, and blanks at either end add no empty word, so
// a text of blanks alone gives an empty list just as "" does.
TEST(GroupText, SplitAtBlanks) {
    struct Case {
        const char* text;
        Names words;
    };
    const Case cases[] = {
        {"a.b c.d", {"a.b", "c.d"}},
        {"  a.b   c.d  ", {"a.b", "c.d"}},
        {"alt.one\talt.two ", {"alt.one", "alt.two"}},
        {"one", {"one"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitGroupText(c.text), c.words) << c.text;
}

TEST(GroupText, ChosenGroupsFillTheTextUpToItsLimit) {
    // A single name stands bare, while with several each name is followed by one blank, the last
    // one included.
    ChosenGroupsText one = chosenGroupsText({"alt.one"});
    EXPECT_EQ(one.text, "alt.one");
    EXPECT_EQ(one.taken, 1);
    ChosenGroupsText three = chosenGroupsText({"a.b", "c.d", "e.f"});
    EXPECT_EQ(three.text, "a.b c.d e.f ");
    EXPECT_EQ(three.taken, 3);
    EXPECT_FALSE(three.cut);
    // The trailing blank must not read back as a fourth, empty name.
    EXPECT_EQ(splitGroupText(three.text), (Names{"a.b", "c.d", "e.f"}));

    // 40 names of 98 characters: (98 + 2) * 40 = 4000 fits, a 41st does not.
    Names many(45, std::string(98, 'g'));
    ChosenGroupsText cut = chosenGroupsText(many);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.taken, 40);
    // Each name is charged its length plus 2 against the limit but adds only its length plus 1 to
    // the text: 4000 are counted, 3960 characters are written. A 41st name would bring the count
    // to 4100.
    EXPECT_EQ(cut.text.size(), 40u * 99u);
    // Exactly at the limit: 4096 = 32 * 128.
    ChosenGroupsText exact = chosenGroupsText(Names(32, std::string(126, 'h')));
    // The limit is inclusive: a count of exactly 4096 is not a cut.
    EXPECT_FALSE(exact.cut);
    EXPECT_EQ(exact.taken, 32);
    EXPECT_LE(exact.text.size(), kGroupTextMax);
}

TEST(GroupPicking, FilterKeepsHiddenNamesHiddenUntilAnEmptyFilter) {
    const Names names{"alt.binaries.pictures", "alt.Test", "comp.lang.c", "alt.test.x"};
    // Starts empty; the first filter call gives it one flag per name, in the order of names, where
    // 1 means hidden.
    std::vector<char> hidden;
    filterGroupNames(names, hidden, "alt.");
    EXPECT_EQ(hidden, (std::vector<char>{0, 0, 1, 0}));
    // The filter matches anywhere in a name, not just at its start: "alt.test.x" stays visible.
    filterGroupNames(names, hidden, "test");  // case kept: alt.Test goes too
    EXPECT_EQ(hidden, (std::vector<char>{1, 1, 1, 0}));
    filterGroupNames(names, hidden, "comp");  // a hidden match stays hidden
    EXPECT_EQ(hidden, (std::vector<char>{1, 1, 1, 1}));
    filterGroupNames(names, hidden, "");
    EXPECT_EQ(hidden, (std::vector<char>{0, 0, 0, 0}));
}

TEST(GroupPicking, ChosenNamesSortedAndOnce) {
    Names chosen;
    EXPECT_EQ(insertChosenGroup(chosen, "comp.lang.c"), 0);
    EXPECT_EQ(insertChosenGroup(chosen, "alt.test"), 0);
    EXPECT_EQ(insertChosenGroup(chosen, "alt.test"), -1);
    // Names differing only in case are separate groups, and 'T' sorts before 't' in byte order, so
    // this one goes to the front.
    EXPECT_EQ(insertChosenGroup(chosen, "alt.tesT"), 0);
    EXPECT_EQ(chosen, (Names{"alt.tesT", "alt.test", "comp.lang.c"}));
}

TEST(ServerLookup, WhatTheFirstCharacterDecides) {
    for (const char* text : {"", " x", "!x", "-host", ".1.2.3"}) {
        EXPECT_EQ(lookupKind(text), LookupOutcome::Beep) << text;
        EXPECT_EQ(lookupServerName(text).outcome, LookupOutcome::Beep) << text;
    }
    // Found from lookupKind means only that the first character lets the lookup go on;
    // lookupServerName can still end in BadPort, BadAddress or Failed.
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
        // A bad port decides the outcome whether or not the host could be resolved.
        EXPECT_EQ(r.outcome, LookupOutcome::BadPort) << text;
        EXPECT_EQ(r.message, kBadPortMessage);
    }
}

TEST(ServerLookup, AddressesAndNamesOnLoopback) {
    // Digits and dots alone are taken as an address, never as a host name: too few parts, too
    // many, or a part above 255 gives BadAddress instead of a failed lookup.
    for (const char* text : {"1.2.3", "1.2.3.4.5", "300.1.1.1"}) {
        LookupResult r = lookupServerName(text);
        EXPECT_EQ(r.outcome, LookupOutcome::BadAddress) << text;
        EXPECT_EQ(r.message, "IP Address must be in a.b.c.d format");
    }
    LookupResult byAddress = lookupServerName("127.0.0.1");
    ASSERT_EQ(byAddress.outcome, LookupOutcome::Found);
    EXPECT_FALSE(byAddress.name.empty());
    // The port is left out of the lookup and put back behind the name that was found.
    EXPECT_EQ(lookupServerName("127.0.0.1:8119").name, byAddress.name + ":8119");
    LookupResult byName = lookupServerName("localhost:119");
    ASSERT_EQ(byName.outcome, LookupOutcome::Found);
    EXPECT_EQ(byName.name.substr(byName.name.size() - 4), ":119");
    // localhost may have further addresses, such as ::1, so the list is searched rather than
    // compared whole.
    EXPECT_NE(std::find(byName.addresses.begin(), byName.addresses.end(), "127.0.0.1"),
              byName.addresses.end());
    EXPECT_EQ(byAddress.addresses, std::vector<std::string>{"127.0.0.1"});
    // The top-level domain "invalid" is reserved and has no hosts, so this lookup fails on a
    // normally configured network.
    LookupResult missing = lookupServerName("no-such-host.invalid");
    EXPECT_EQ(missing.outcome, LookupOutcome::Failed);
    EXPECT_EQ(missing.message, "Lookup on \"no-such-host.invalid\" failed");
}

}  // namespace
}  // namespace ql

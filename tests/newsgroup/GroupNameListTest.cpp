#include "newsgroup/GroupNameList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ql {
namespace {

std::vector<std::string> sortedUnique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Names that share prefixes of every length around the 8-byte steps of the
// sort, prefixes of each other, repeats, bytes above 0x7f and the empty name.
TEST(GroupNameList, SortsAsStringsCompareAndKeepsEachNameOnce) {
    std::mt19937 random(11);
    const std::string alphabet = "ab.\x01\x7f\x80\xff";
    const std::string prefixes[] = {"",
                                    "alt.bin",
                                    "alt.bina",
                                    "alt.binar",
                                    "alt.binaries.",
                                    "alt.binaries.pictures.",
                                    std::string(40, 'x')};
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> names;
        GroupNameList list;
        for (int i = 0; i < 400; ++i) {
            std::string name = prefixes[random() % std::size(prefixes)];
            name.append(random() % 12, 'a');
            for (size_t k = name.size() - std::min<size_t>(name.size(), 5); k < name.size(); ++k) {
                name[k] = alphabet[random() % alphabet.size()];
            }
            names.push_back(name);
            list.add(name);
            if (random() % 4 == 0) {  // a repeat
                names.push_back(name);
                list.add(name);
            }
        }
        EXPECT_EQ(list.names(), names);  // the order added, before the sort
        list.sortUnique();
        EXPECT_EQ(list.names(), sortedUnique(names));
        EXPECT_EQ(list.size(), sortedUnique(names).size());
    }
}

// Lists large enough for the sort's other ways of splitting a run (two
// bytes at once, and in place): names sharing one prefix with numbers of
// every length behind it (each a prefix of others, ending at either byte of
// a two-byte split), and short names of a small alphabet.
TEST(GroupNameList, SortsLargeListsAsStringsCompare) {
    std::mt19937 random(5);
    for (int shape = 0; shape < 2; ++shape) {
        std::vector<std::string> names;
        GroupNameList list;
        for (int i = 0; i < 150000; ++i) {
            std::string name;
            if (shape == 0) {
                name = "alt.binaries.group" + std::to_string(random() % 200000);
                name.resize(18 + random() % (name.size() - 17));
            } else {
                name.resize(random() % 20);
                for (char& c : name) c = "ab.\x01\xff"[random() % 5];
            }
            names.push_back(name);
            list.add(name);
        }
        list.sortUnique();
        EXPECT_EQ(list.names(), sortedUnique(names)) << shape;
    }
}

// A list whose first names are in order (the stored part of a group-list
// file) has the names behind them sorted and merged in: repeats of stored
// names and of each other, names before, between and after the stored
// ones, a stored part out of order somewhere, and more names after a sort.
TEST(GroupNameList, MergesNamesBehindAStoredPartInOrder) {
    struct Case {
        int stored, received;
        int outOfOrderAt;  // -1: none
        bool repeatsOnly;
    };
    const Case cases[] = {{5000, 1000, -1, false},  {5000, 5000, -1, false}, {5000, 0, -1, false},
                          {5000, 800, 2500, false}, {5000, 300, -1, true},   {1, 3, -1, false}};
    std::mt19937 random(3);
    auto nameOf = [](unsigned n) { return "alt.binaries.g" + std::to_string(n); };
    for (const Case& c : cases) {
        std::vector<std::string> stored;
        for (int i = 0; i < c.stored; ++i) stored.push_back(nameOf(2 * i + 1000));
        std::sort(stored.begin(), stored.end());
        if (c.outOfOrderAt >= 0) std::swap(stored[c.outOfOrderAt], stored[c.outOfOrderAt + 7]);
        std::vector<std::string> all = stored;
        GroupNameList list;
        for (const std::string& name : stored) list.add(name);
        for (int i = 0; i < c.received; ++i) {
            const unsigned n = static_cast<unsigned>(random() % (4 * c.stored + 2000));
            const std::string name = c.repeatsOnly ? stored[n % stored.size()] : nameOf(n);
            all.push_back(name);
            list.add(name);
        }
        list.add("a");
        list.add("zz");
        all.insert(all.end(), {"a", "zz"});
        list.sortUnique();
        EXPECT_EQ(list.names(), sortedUnique(all)) << c.stored << " " << c.received;
        for (const std::string& name : {nameOf(7), nameOf(1000), std::string("zzz")}) {
            list.add(name);
            all.push_back(name);
        }
        list.sortUnique();
        EXPECT_EQ(list.names(), sortedUnique(all)) << c.stored << " " << c.received;
    }
}

TEST(GroupNameList, LowerCasesLongNamesAndNamesAddedAfterTheSort) {
    GroupNameList list;
    const std::string longName(3u << 20, 'Q');  // larger than a block
    list.add("Alt.Test", true);
    list.add(longName);
    list.add("cut\0here", false);
    list.add(std::string("nul\0inside", 10));
    list.sortUnique();
    list.add("a.late");
    list.add("Alt.Test");
    EXPECT_EQ(list.names(),
              (std::vector<std::string>{longName, "alt.test", "cut", "nul", "a.late", "Alt.Test"}));
    list.sortUnique();
    EXPECT_EQ(list.names(),
              (std::vector<std::string>{"Alt.Test", longName, "a.late", "alt.test", "cut", "nul"}));
    std::vector<std::string> fromThird;
    list.forEach([&](std::string_view name) { fromThird.emplace_back(name); }, 3);
    EXPECT_EQ(fromThird, (std::vector<std::string>{"alt.test", "cut", "nul"}));
}

}  // namespace
}  // namespace ql

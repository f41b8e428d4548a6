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

#include <gtest/gtest.h>

#include <forward_list>
#include <random>

#include "fetcher/GroupNames.h"

namespace ql {
namespace {

// The order the group-list file is defined by, built the slow and obvious
// way: insertion into a singly linked list kept in ascending byte order,
// appending directly after the last entry when greater, dropping a name
// already there, and a received ".." (a path out of the output directory).
std::vector<std::string> insertionSorted(const std::vector<std::string>& stored,
                                         const std::vector<std::string>& received) {
    std::forward_list<std::string> list;
    auto insert = [&](const std::string& name) {
        auto before = list.before_begin();
        for (auto it = list.begin(); it != list.end() && *it < name; ++it) before = it;
        auto next = std::next(before);
        if (next != list.end() && *next == name) return;
        list.insert_after(before, name);
    };
    for (const std::string& name : stored) insert(name);
    for (const std::string& line : received) {
        if (groupNameOf(line) != "..") insert(groupNameOf(line));
    }
    return {list.begin(), list.end()};
}

TEST(GroupNames, NameIsTheLowerCasedTextUpToTheFirstBlank) {
    EXPECT_EQ(groupNameOf("Alt.Binaries.TEST 0001234 0001200 y"), "alt.binaries.test");
    EXPECT_EQ(groupNameOf("alt.test"), "alt.test");
    EXPECT_EQ(groupNameOf(" leading 1 1 y"), "");
}

TEST(GroupNames, MergeMatchesTheLinkedListInsertion) {
    std::mt19937 random(7);
    const std::string alphabet = "abcABC.-_19\xe9";
    auto name = [&] {
        std::string s(1 + random() % 6, 'a');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> stored, received;
        for (int i = 0; i < 40; ++i) stored.push_back(name());
        for (int i = 0; i < 300; ++i) received.push_back(name() + " 12 3 y");
        std::vector<std::string> expected = insertionSorted(stored, received);
        EXPECT_EQ(mergeGroupNames(stored, received), expected);
    }
}

TEST(GroupNames, MixedCaseDuplicatesAndStoredNamesEndAsOneSortedList) {
    std::vector<std::string> merged =
        mergeGroupNames({"zz.old", "alt.test", "Upper.Stored"},
                        {"Alt.Test 3 1 y", "alt.test 4 1 y", "ALT.TEST 5 1 y", " 1 1 y",
                         "comp.b 1 1 m", ".. 2 1 y", "alt..x 1 1 y"});
    // Stored names keep their case (the file is ours); the line that begins
    // with a blank gives the empty name; ".." is never offered.
    EXPECT_EQ(merged, (std::vector<std::string>{"", "Upper.Stored", "alt..x", "alt.test", "comp.b",
                                                "zz.old"}));
}

TEST(GroupNames, ProgressReportsEachNewPercentageWithItsName) {
    std::vector<std::string> received;
    for (int i = 0; i < 250; ++i) received.push_back("g." + std::to_string(1000 + i) + " 1 1 y");
    std::vector<long> percents;
    std::string lastName;
    mergeGroupNames({}, received, [&](long percent, const std::string& name) {
        percents.push_back(percent);
        lastName = name;
    });
    ASSERT_EQ(percents.size(), 101u);  // 0 … 100, each once
    for (size_t i = 0; i < percents.size(); ++i) EXPECT_EQ(percents[i], static_cast<long>(i));
    EXPECT_EQ(lastName, "g.1249");

    percents.clear();
    mergeGroupNames({"kept"}, {},
                    [&](long percent, const std::string&) { percents.push_back(percent); });
    EXPECT_TRUE(percents.empty());
}

}  // namespace
}  // namespace ql

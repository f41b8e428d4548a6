// The group text and picking groups.

#include <gtest/gtest.h>

#include "harvester/forms/GroupPicking.h"
#include "harvester/forms/GroupText.h"

namespace ql {
namespace {

using Names = std::vector<std::string>;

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
    // A lone name is returned bare, while in a list of several each name, the last one too, gets a
    // blank after it.
    ChosenGroupsText one = chosenGroupsText({"alt.one"});
    EXPECT_EQ(one.text, "alt.one");
    EXPECT_EQ(one.taken, 1);
    ChosenGroupsText three = chosenGroupsText({"a.b", "c.d", "e.f"});
    EXPECT_EQ(three.text, "a.b c.d e.f ");
    EXPECT_EQ(three.taken, 3);
    EXPECT_FALSE(three.cut);
    EXPECT_EQ(splitGroupText(three.text), (Names{"a.b", "c.d", "e.f"}));

    // 40 names of 98 characters: (98 + 2) * 40 = 4000 fits, a 41st does not.
    Names many(45, std::string(98, 'g'));
    // The limit counts two characters beyond each name but only one blank is written, so 40 names
    // count as 4000 and give 40 * 99 = 3960 characters; a 41st would count 4100.
    ChosenGroupsText cut = chosenGroupsText(many);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.taken, 40);
    EXPECT_EQ(cut.text.size(), 40u * 99u);
    // Exactly at the limit: 4096 = 32 * 128.
    ChosenGroupsText exact = chosenGroupsText(Names(32, std::string(126, 'h')));
    EXPECT_FALSE(exact.cut);
    EXPECT_EQ(exact.taken, 32);
    EXPECT_LE(exact.text.size(), kGroupTextMax);
}

TEST(GroupPicking, FilterKeepsHiddenNamesHiddenUntilAnEmptyFilter) {
    const Names names{"alt.binaries.pictures", "alt.Test", "comp.lang.c", "alt.test.x"};
    std::vector<char> hidden;
    // The empty vector is sized by the call to one flag per name, in the order of names, with 1
    // for hidden.
    filterGroupNames(names, hidden, "alt.");
    EXPECT_EQ(hidden, (std::vector<char>{0, 0, 1, 0}));
    filterGroupNames(names, hidden, "test");  // case kept: alt.Test goes too
    EXPECT_EQ(hidden, (std::vector<char>{1, 1, 1, 0}));
    // Filters add up: comp.lang.c matches but was hidden by the first filter, and alt.test.x fails
    // this one, so nothing is left.
    filterGroupNames(names, hidden, "comp");  // a hidden match stays hidden
    EXPECT_EQ(hidden, (std::vector<char>{1, 1, 1, 1}));
    filterGroupNames(names, hidden, "");
    EXPECT_EQ(hidden, (std::vector<char>{0, 0, 0, 0}));
}

TEST(GroupPicking, ChosenNamesSortedAndOnce) {
    Names chosen;
    // The result is the row where the name went in, or -1 for a name already there.
    EXPECT_EQ(insertChosenGroup(chosen, "comp.lang.c"), 0);
    EXPECT_EQ(insertChosenGroup(chosen, "alt.test"), 0);
    EXPECT_EQ(insertChosenGroup(chosen, "alt.test"), -1);
    // Names compare by character code, so this is no duplicate, and 'T' (84) sorts before 't'
    // (116).
    EXPECT_EQ(insertChosenGroup(chosen, "alt.tesT"), 0);
    EXPECT_EQ(chosen, (Names{"alt.tesT", "alt.test", "comp.lang.c"}));
}

}  // namespace
}  // namespace ql

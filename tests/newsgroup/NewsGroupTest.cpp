// The group record and the group-list file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "newsgroup/GroupListFile.h"
#include "newsgroup/GroupNameRules.h"
#include "newsgroup/NewsGroup.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// The cases sit on both sides of the length limit and show which problem is reported when two
// apply. "misc." has exactly five characters and passes, "misc" has four and does not. ".." is too
// short as well, but it must be reported as unsafe, while "..." gets the length message.
TEST(GroupNameRules, ShortAndUnsafeNames) {
    const std::string shortName = "a group name has at least 5 characters";
    const std::string unsafe = "a group name holds no \"/\" and is not \"..\"";
    const struct {
        const char* name;
        std::string problem;
    } cases[] = {
        {"misc.", ""},         {"alt..binaries", ""},  {"misc", shortName},
        {"", shortName},       {"...", shortName},     {"..", unsafe},
        {"../escape", unsafe}, {"alt/test.x", unsafe}, {"/etc/cron.d", unsafe},
    };
    for (const auto& c : cases) EXPECT_EQ(groupNameProblem(c.name), c.problem) << c.name;
}

TEST(NewsGroup, LengthRulesAndNormalising) {
    struct Case {
        const char* host;
        const char* group;
        bool empty;
        const char* name;
        const char* hostName;
    };
    // Trailing spaces are cut, but the cut stops at a tab: "Alt.Binaries.TEST \t " loses its last
    // space and becomes "alt.binaries.test \t". Host and group are both lower-cased.
    const Case cases[] = {
        {"news.example.com", "alt.test", false, "alt.test", "news.example.com"},
        {"News.Example.COM  ", "Alt.Binaries.TEST \t ", false, "alt.binaries.test \t",
         "news.example.com"},
        {"abc", "alt.test", true, "", ""},  // host of three characters
        {"abcd", "misc", true, "", ""},     // group of four characters
        {"abcd", "misc.", false, "misc.", "abcd"},
    };
    for (const Case& c : cases) {
        // The numbers are count 7, first 100 and last 200. A host or group that is too short must
        // leave them at 0 and both names empty, so nothing of the refused input remains in the
        // record.
        NewsGroup g(c.host, c.group, 7, 100, 200);
        EXPECT_EQ(g.empty(), c.empty) << c.group;
        EXPECT_EQ(g.name(), c.name);
        EXPECT_EQ(g.host(), c.hostName);
        EXPECT_EQ(g.first(), c.empty ? 0 : 100);
        EXPECT_EQ(g.last(), c.empty ? 0 : 200);
        EXPECT_EQ(g.count(), c.empty ? 0 : 7);
    }
}

// The tests compare date lines with fixed text, so the fixture sets the time zone to UTC for the
// length of a test and puts the old one back afterwards.
class GroupListFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag tells a TZ that was set but empty from one that was not set.
        const char* tz = std::getenv("TZ");
        oldTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            ::setenv("TZ", oldTz_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    test::TestDir dir;
    std::string oldTz_;
    bool hadTz_ = false;
};

TEST_F(GroupListFileTest, WritesDateCountAndNamesAndReadsThemBack) {
    std::time_t when = 978698096;  // Fri 5 Jan 2001 12:34:56 UTC
    EXPECT_EQ(groupListDateLine(when), "Jan 05 2001/010105 123456");
    std::string path = dir.file("news.example.com");
    // Names may come as whole server lines: "alt.one 12 1 y" is cut at its first blank. The second
    // line of the file is the number of names, here 3.
    ASSERT_TRUE(writeGroupListFile(path, {"alt.one 12 1 y", "alt.two", "comp.x"}, when));
    EXPECT_EQ(dir.read("news.example.com"),
              "Jan 05 2001/010105 123456\n3\nalt.one\nalt.two\ncomp.x\n");
    EXPECT_EQ(readGroupListStartDate(path), "010105 123456");
    EXPECT_EQ(readGroupListNames(path), (std::vector<std::string>{"alt.one", "alt.two", "comp.x"}));
}

// Written in pieces of about 1 MB: a list of several pieces comes back whole.
TEST_F(GroupListFileTest, AListLargerThanAPieceIsWrittenWhole) {
    GroupNameList names;
    // The names add up to about 2.4 MB, so the writer has to pass a piece boundary more than once.
    std::string expected = groupListDateLine(0) + "\n100000\n";
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "alt.binaries.group" + std::to_string(i);
        names.add(name + " 0000000012 0000000001 y");
        expected += name + "\n";
    }
    const std::string path = dir.file("big");
    ASSERT_TRUE(writeGroupListFile(path, names, 0));
    EXPECT_EQ(dir.read("big"), expected);
    GroupNameList back;
    readGroupListNames(path, back);
    EXPECT_EQ(back.size(), 100000u);
}

TEST_F(GroupListFileTest, DamagedOrMissingFiles) {
    EXPECT_EQ(readGroupListStartDate(dir.file("missing")), std::nullopt);
    EXPECT_TRUE(readGroupListNames(dir.file("missing")).empty());
    struct Case {
        const char* content;
        std::optional<std::string> date;
        std::vector<std::string> names;
    };
    // Date and names are read independently: a damaged date line still leaves the names readable.
    // The count is an upper limit, so 5 with two names behind it gives two, and 0 or -3 gives
    // none.
    const Case cases[] = {
        {"Jan 05 2001 010105 123456\n2\na.b\nc.d\n", std::nullopt, {"a.b", "c.d"}},  // no slash
        {"Jan 05 2001/x10105\n1\na.b\n", std::nullopt, {"a.b"}},  // no digit after it
        {"Jan 05 2001/010105 123456\r\n5\r\na.b\r\nc.d\r\n", "010105 123456", {"a.b", "c.d"}},
        {"Jan 05 2001/010105 123456\n0\na.b\n", "010105 123456", {}},
        {"Jan 05 2001/010105 123456\n-3\na.b\n", "010105 123456", {}},
    };
    for (const Case& c : cases) {
        dir.write("list", c.content);
        EXPECT_EQ(readGroupListStartDate(dir.file("list")), c.date) << c.content;
        EXPECT_EQ(readGroupListNames(dir.file("list")), c.names) << c.content;
    }
}

TEST_F(GroupListFileTest, UnwritablePathFails) {
    EXPECT_FALSE(writeGroupListFile(dir.file("no/such/dir/list"), {"a.b"}, 0));
}

}  // namespace
}  // namespace ql

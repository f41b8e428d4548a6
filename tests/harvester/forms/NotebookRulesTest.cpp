// The notebook's field rules, spin steps, directory test and append test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harvester/forms/NotebookRules.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(NotebookRules, TypedFieldsKeepWhatTheirRuleAllows) {
    struct Case {
        std::string (*rule)(std::string_view);
        const char* typed;
        const char* kept;
    };
    // The minus sign survives only as the first kept character: "-500" stays "-500", "5-00" loses
    // its minus because a digit came first, and "--5a" keeps one minus and becomes "-5". A plus is
    // dropped like a letter.
    const Case cases[] = {
        {keepDigits, "12ab3", "123"},
        {keepDigits, "-500", "500"},
        {keepDigits, "x", ""},
        {keepSignedDigits, "-500", "-500"},
        {keepSignedDigits, "5-00", "500"},
        {keepSignedDigits, "--5a", "-5"},
        {keepSignedDigits, "+5", "5"},
        {withoutBlanks, " news.example.com ", "news.example.com"},
        {withoutBlanks, "host :119", "host:119"},
        {trimmedText, "\t /tmp/out \r\n", "/tmp/out"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rule(c.typed), c.kept) << c.typed;
}

TEST(NotebookRules, BandwidthArrowSteps) {
    struct Case {
        long from;
        long up;
        long down;
    };
    // Up adds a quarter in whole numbers, at least 1, and stops at 2000000000: 1250 + 312 = 1562,
    // 1 + 0 becomes 2, and 1900000000 hits the ceiling. Down takes a quarter off, and a result of
    // 512 or less becomes 0: 682 - 170 = 512 gives 0, while 683 - 170 = 513 stays. From 0, up
    // jumps straight to 512.
    const Case cases[] = {
        {0, 512, 0},
        {1, 2, 0},
        {3, 4, 0},
        {4, 5, 0},
        {512, 640, 0},
        {640, 800, 0},
        {800, 1000, 600},
        {1000, 1250, 750},
        {1250, 1562, 938},
        {682, 852, 0},
        {683, 853, 513},
        {999999, 1249998, 750000},
        {2000000000, 2000000000, 1500000000},
        {1900000000, 2000000000, 1425000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bandwidthStepUp(c.from), c.up) << c.from;
        EXPECT_EQ(bandwidthStepDown(c.from), c.down) << c.from;
    }
    // Up from 0 walks the published steps.
    long v = 0;
    std::vector<long> walk;
    for (int i = 0; i < 5; ++i) walk.push_back(v = bandwidthStepUp(v));
    EXPECT_EQ(walk, (std::vector<long>{512, 640, 800, 1000, 1250}));
}

TEST(NotebookRules, RelativePriorityTitle) {
    // The title shows the argument less 31, so 0 to 62 reads as -31 to 31.
    EXPECT_EQ(relativePriorityTitle(31), "Relative Priority (0)");
    EXPECT_EQ(relativePriorityTitle(0), "Relative Priority (-31)");
    EXPECT_EQ(relativePriorityTitle(62), "Relative Priority (31)");
}

TEST(NotebookRules, DirectoryTest) {
    test::TestDir dir;
    const std::string sub = dir.file("out");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    struct Case {
        std::string typed;
        bool usable;
        std::string path;
    };
    // The path is trimmed and given one closing slash even when the directory is missing, but
    // blank input stays empty and does not turn into "/".
    const Case cases[] = {
        {"", false, ""},
        {"   ", false, ""},
        {"  " + sub + " ", true, sub + "/"},
        {sub + "/", true, sub + "/"},
        {dir.file("missing"), false, dir.file("missing") + "/"},
    };
    for (const Case& c : cases) {
        const DirectoryTest t = testDirectory(c.typed);
        EXPECT_EQ(t.usable, c.usable) << c.typed;
        EXPECT_EQ(t.path, c.path) << c.typed;
    }
    // Root may write anywhere; only an ordinary user is refused a read-only directory.
    if (::geteuid() != 0) {
        EXPECT_FALSE(testDirectory(locked).usable);
    }
    // The usable directory was tested twice by now, and no file of this name may remain in it.
    EXPECT_FALSE(test::fileExists(sub + "/QL_tmp.$$$"));
    ::chmod(locked.c_str(), 0755);
}

TEST(NotebookRules, AppendTestCreatesButNeverTruncates) {
    test::TestDir dir;
    dir.write("log", "kept\n");
    EXPECT_TRUE(canAppendTo(dir.file("log")));
    EXPECT_EQ(dir.read("log"), "kept\n");
    // Asking about a missing file creates it, so the question has a side effect when the answer is
    // yes.
    EXPECT_TRUE(canAppendTo(dir.file("new.log")));
    EXPECT_TRUE(test::fileExists(dir.file("new.log")));
    EXPECT_FALSE(canAppendTo(dir.path()));  // a directory
    EXPECT_FALSE(canAppendTo(dir.file("no/such/dir/log")));
}

TEST(NotebookRules, DefaultPathsUnderHome) {
    const char* old = std::getenv("HOME");
    // The value is copied before setenv, which may invalidate the pointer getenv returned;
    // afterwards old only tells whether HOME was set.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("HOME", "/home/user", 1);
    EXPECT_EQ(defaultOutputDirectory(), "/home/user/QLOutput/");
    EXPECT_EQ(defaultLogFile(), "/home/user/QLOutput/Logfile.txt");
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(defaultOutputDirectory(), "/QLOutput/");
    ::unsetenv("HOME");
    // Without HOME the directory becomes relative to the working directory.
    EXPECT_EQ(defaultOutputDirectory(), "QLOutput/");
    if (old != nullptr) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ql

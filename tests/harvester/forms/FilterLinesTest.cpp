// The Filtering page's list of filter lines and the filter file it writes.

#include <gtest/gtest.h>

#include "harvester/forms/FilterLines.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using Lines = std::vector<std::string>;

TEST(FilterLines, LoadTrimsSortsKeepsEachLineOnceAndDropsShortOnes) {
    test::TestDir dir;
    dir.write("filters", "  zeta \r\nx\n\nalpha\n\"quoted\n*regex.*\nalpha\n ab");
    FilterLines lines;
    ASSERT_TRUE(lines.load("  " + dir.file("filters") + " "));
    EXPECT_EQ(lines.lines(), (Lines{"\"quoted", "*regex.*", "ab", "alpha", "zeta"}));
    // A file that cannot be read leaves the list as it was.
    EXPECT_FALSE(lines.load(dir.file("missing")));
    EXPECT_FALSE(lines.load(""));
    EXPECT_EQ(lines.lines().size(), 5u);
}

TEST(FilterLines, InsertInOrderOnceAndRemoveRows) {
    FilterLines lines;
    EXPECT_EQ(lines.insert(" mm "), 0);
    EXPECT_EQ(lines.insert("aa"), 0);
    EXPECT_EQ(lines.insert("zz"), 2);
    EXPECT_EQ(lines.insert("mm"), -1);
    EXPECT_EQ(lines.insert("   "), -1);
    EXPECT_EQ(lines.lines(), (Lines{"aa", "mm", "zz"}));
    lines.remove({2, 0, 9, -1, 0});
    EXPECT_EQ(lines.lines(), (Lines{"mm"}));
}

TEST(FilterLines, DefaultsAreDescendingAndWrittenWithAnEmptyLastLine) {
    test::TestDir dir;
    FilterLines lines;
    lines.insert("old line");
    lines.setDefaults();
    EXPECT_EQ(lines.lines(), (Lines{"thumbnail", "MAKE MONEY", "$$$"}));
    ASSERT_TRUE(lines.write(dir.file("filters")));
    EXPECT_EQ(dir.read("filters"), "thumbnail\nMAKE MONEY\n$$$\n\n");
    // Added later, a line goes before the first line that is not smaller.
    EXPECT_EQ(lines.insert("abc"), 0);
    EXPECT_FALSE(lines.write(dir.file("no/such/dir/filters")));
}

}  // namespace
}  // namespace ql

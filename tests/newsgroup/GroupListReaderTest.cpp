// Reading a group-list file in batches for "Host News Groups".

#include <gtest/gtest.h>

#include "newsgroup/GroupListReader.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Builds a list file: a date line, a count line and then the names. The count and the number of
// names are separate, so a test can write a header that does not match its list.
std::string listOf(long count, long names) {
    std::string text = "Jan 05 2001/010105 123456\r\n" + std::to_string(count) + "\n";
    for (long i = 0; i < names; ++i) text += "alt.group." + std::to_string(i) + "\n";
    return text;
}

// Loads a whole file and returns how many names each read gave. The last batch size and the
// running total go back into nextBatchSize, and a read without names ends the loop, so the count
// in the header does not decide when to stop.
std::vector<size_t> batches(const std::string& path) {
    GroupListReader reader;
    EXPECT_TRUE(reader.open(path));
    std::vector<size_t> sizes;
    size_t batch = 0;
    long loaded = 0;
    for (;;) {
        batch = nextBatchSize(batch, loaded, reader.expected());
        std::vector<std::string> names;
        const size_t got = reader.readNames(batch, names);
        if (got == 0) break;
        sizes.push_back(got);
        loaded += static_cast<long>(got);
    }
    return sizes;
}

TEST(GroupListReader, BatchSizes) {
    struct Case {
        size_t previous;
        long loaded;
        long expected;
        size_t next;
    };
    // A batch is the previous one plus 50, at most 1000, and no more than the names still
    // expected: after 50 of 120 it would be 100, but 70 are left. Once the expected count is
    // reached, or if it is 0 or negative, that last limit no longer applies, so {100, 150, 100}
    // gives 150.
    const Case cases[] = {
        {0, 0, 120, 50},         {50, 50, 120, 70},  {0, 0, 10, 10},       {950, 0, 100000, 1000},
        {1000, 0, 100000, 1000}, {100, 150, 0, 150}, {100, 150, 100, 150}, {0, 0, -3, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextBatchSize(c.previous, c.loaded, c.expected), c.next)
            << c.previous << " " << c.loaded << " " << c.expected;
    }
}

TEST(GroupListReader, ListsLoadInGrowingBatches) {
    test::TestDir dir;
    struct Case {
        long count;
        long names;
        std::vector<size_t> sizes;
    };
    // The sizes are names read, not names asked for. With a count of 10 and 120 names, the reads
    // ask for 10, 60 and 110, and the last finds only 50. With 450, the fourth would be 200 but is
    // cut to the 150 left.
    const Case cases[] = {
        {120, 120, {50, 70}},
        {0, 0, {}},
        {3, 3, {3}},
        {200, 120, {50, 70}},     // fewer names than the count says
        {10, 120, {10, 60, 50}},  // more: the rest in growing batches
        {450, 450, {50, 100, 150, 150}},
    };
    for (const Case& c : cases) {
        dir.write("list", listOf(c.count, c.names));
        EXPECT_EQ(batches(dir.file("list")), c.sizes) << c.count << " " << c.names;
    }
    std::vector<size_t> big;
    dir.write("list", listOf(100000, 100000));
    big = batches(dir.file("list"));
    // The batches grow by 50 from 50, so the one at index 19 is 20 * 50 = 1000, the largest size.
    EXPECT_EQ(big[19], 1000u);
    size_t sum = 0;
    for (size_t s : big) sum += s;
    EXPECT_EQ(sum, 100000u);
}

TEST(GroupListReader, HeaderAndNames) {
    test::TestDir dir;
    GroupListReader reader;
    EXPECT_FALSE(reader.open(dir.file("missing")));
    dir.write("list",
              "Jan 05 2001/010105 123456\r\n2 groups\nalt.one\r\n" + std::string(300, 'n') + "\n");
    ASSERT_TRUE(reader.open(dir.file("list")));
    EXPECT_EQ(reader.refreshed(), "Jan 05 2001");
    // The number is taken from the start of the line; the word after it does no harm.
    EXPECT_EQ(reader.expected(), 2);
    std::vector<std::string> names;
    EXPECT_EQ(reader.readNames(10, names), 2u);
    EXPECT_EQ(names[0], "alt.one");
    // A name is cut to 254 characters, and the other 46 do not turn up as a third name, since the
    // read above returned 2.
    EXPECT_EQ(names[1], std::string(254, 'n'));

    dir.write("list", std::string(100, 'd') + "\n");
    // The same reader is opened again and must forget the old header: the date is cut to 79
    // characters, and without a count line the expected number is 0, not the earlier 2.
    ASSERT_TRUE(reader.open(dir.file("list")));
    EXPECT_EQ(reader.refreshed(), std::string(79, 'd'));
    EXPECT_EQ(reader.expected(), 0);
}

}  // namespace
}  // namespace ql

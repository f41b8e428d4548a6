#include "common/TextUtil.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(TextUtil, LeadingNumbers) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {{"123abc", 123}, {"  -42", -42}, {"+7", 7}, {"k12", 0}, {"", 0}, {"-", 0}};
    for (const auto& c : cases) EXPECT_EQ(leadingLong(c.text), c.value) << c.text;
    EXPECT_DOUBLE_EQ(leadingDouble("1234.5x"), 1234.5);
    EXPECT_DOUBLE_EQ(leadingDouble(" 0     "), 0.0);
    EXPECT_DOUBLE_EQ(leadingDouble("abc"), 0.0);
}

TEST(TextUtil, BoundedFormatCuts) {
    EXPECT_EQ(formatBounded(6, "%s", "abcdefgh"), "abcde");
    EXPECT_EQ(formatBounded(64, "%d-%s", 5, "x"), "5-x");
}

TEST(TextUtil, StandardDateTimeShape) {
    std::string s = standardDateTime(0);
    EXPECT_EQ(s.size(), 25u);
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(dayMonthYear(0).size(), 9u);
}

}  // namespace
}  // namespace ql

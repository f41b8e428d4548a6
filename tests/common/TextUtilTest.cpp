/*
 * Checks number parsing, trimming, case folding, bounded formatting and date texts against fixed
 * inputs. The tests share no data. The last one changes the time zone and the locale of the whole
 * process, puts TZ back as it found it and leaves the locale at "C".
 */
#include "common/TextUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>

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

TEST(TextUtil, NumbersAtTheEdges) {
    EXPECT_EQ(leadingInt("99999999999"), INT32_MAX);
    EXPECT_EQ(leadingInt("-99999999999"), INT32_MIN);
    EXPECT_EQ(leadingLong("99999999999999999999999"), LONG_MAX);
    EXPECT_EQ(leadingLong("\t\n 12 34"), 12);
    // A blank after the sign ends the number before it has a digit, so the result is 0, as for a
    // lone "-".
    EXPECT_EQ(leadingLong("- 5"), 0);
    // The exponent counts: -2.5 times 100; the "k" ends the number.
    EXPECT_DOUBLE_EQ(leadingDouble("-2.5e2k"), -250.0);
    EXPECT_DOUBLE_EQ(leadingDouble("+.5"), 0.5);
    EXPECT_DOUBLE_EQ(leadingDouble("+-1"), 0.0);
}

TEST(TextUtil, TrimAndCaseFolding) {
    EXPECT_EQ(trim(" \t\r\nab c\r\n\v\f"), "ab c");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trimLeft("  x "), "x ");
    EXPECT_EQ(trimRight("  x "), "  x");
    EXPECT_EQ(beforeLineEnd("a b\r\n"), "a b");
    EXPECT_EQ(beforeLineEnd("a\nb\rc"), "a");
    EXPECT_EQ(beforeLineEnd("a\rb\nc"), "a");
    EXPECT_EQ(beforeLineEnd("none"), "none");
    EXPECT_EQ(beforeLineEnd("\n"), "");
    EXPECT_EQ(lowerAscii("ABC xyz \xC4"), "abc xyz \xC4");  // bytes beyond ASCII unchanged
    EXPECT_TRUE(equalsIgnoreCase("Subject", "sUBJECT"));
    EXPECT_FALSE(equalsIgnoreCase("Subject", "Subjec"));
    EXPECT_TRUE(startsWithIgnoreCase("Content-Type: x", "content-type:"));
    EXPECT_EQ(findIgnoreCase("file.JPG.part", ".jpg"), 4u);
    // From offset 2 one "a" is left, too few for "aa".
    EXPECT_EQ(findIgnoreCase("aaa", "aa", 2), std::string_view::npos);
    EXPECT_EQ(findIgnoreCase("ab", "abc"), std::string_view::npos);
}

TEST(TextUtil, BoundedFormatCuts) {
    // The bound includes one place for the end: 6 leaves five characters, as 4096 below leaves
    // 4095.
    EXPECT_EQ(formatBounded(6, "%s", "abcdefgh"), "abcde");
    EXPECT_EQ(formatBounded(64, "%d-%s", 5, "x"), "5-x");
    std::string big(5000, 'q');  // beyond the formatter's first buffer
    EXPECT_EQ(formatBounded(4096, "%s!", big.c_str()), std::string(4095, 'q'));
    EXPECT_EQ(format("%s!", big.c_str()), big + "!");
    EXPECT_EQ(formatBounded(0, "%s", "x"), "");
}

TEST(TextUtil, StandardDateTimeInEnglishWhateverTheLocale) {
    const char* oldTz = std::getenv("TZ");
    // Copied, because setenv may invalidate the text that getenv returned. The pointer itself
    // still tells later whether TZ was set at all.
    std::string saved = oldTz != nullptr ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Takes the locale of the environment; the names of days and months must stay English under
    // it.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(standardDateTime(0), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(standardDateTime(1798000000), "Wed Dec 23 04:26:40 2026\n");
    EXPECT_EQ(dayMonthYear(0), "01Jan1970");
    EXPECT_EQ(dayMonthYear(1798000000), "23Dec2026");
    if (oldTz != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace ql

/*
 * Checks how a command text is cut into words under shell quoting rules with nothing expanded, and
 * how a value put in place of %1 stays inside one word. Both tests run a table of cases and print
 * the text of a case that fails.
 */
#include "harvester/launch/ShellWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, SplitsAsAShellWouldWithoutExpanding) {
    // Inside double quotes a backslash goes away before a quote, a backslash or a dollar sign but
    // stays before x, so \$d gives $d and \x stays \x.
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"", {}},
        {"  a \t b  ", {"a", "b"}},
        {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
        {"x'y'\"z\"", {"xyz"}},
        {"\"a\\\"b\\\\c\\$d\\x\"", {"a\"b\\c$d\\x"}},
        {"'it''s' '\\n'", {"its", "\\n"}},
        {"$HOME `id` $(id) *.jpg ~ ;|&", {"$HOME", "`id`", "$(id)", "*.jpg", "~", ";|&"}},
        {"''", {""}},
        {"'open", {"open"}},
        {"a\\\nb", {"ab"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitShellWords(c.text), c.words) << c.text;
}

TEST(ShellWords, TheFirstPlaceholderBecomesPartOfOneWord) {
    // Quotes, spaces and substitutions in the value must come through unchanged, since only the
    // text's own quoting splits words.
    const std::string hostile = "/out/g/a b $(touch x) `y` \"q\" 'z'.jpg";
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"-s %1 -q", {"-s", hostile, "-q"}},
        {"\"%1\"", {hostile}},
        {"'%1'", {hostile}},
        {"--file=%1 %1", {"--file=" + hostile, "%1"}},
        {"'a %1 b'", {"a " + hostile + " b"}},
    };
    for (const Case& c : cases) {
        bool placed = false;
        EXPECT_EQ(splitShellWordsWith(c.text, hostile, &placed), c.words) << c.text;
        EXPECT_TRUE(placed);
    }
    // Starts out true, so the false below can only come from the call.
    bool placed = true;
    EXPECT_EQ(splitShellWordsWith("-a -b", hostile, &placed), (Words{"-a", "-b"}));
    EXPECT_FALSE(placed);
}

}  // namespace
}  // namespace ql

/*
 * Loads filter files and runs matchFilters on small headers, checking the signed number that comes
 * back. Line numbers start at 1 and count only the lines that were kept, so what loading skips
 * shifts the results. The last test covers expressions that do not compile, through both the
 * result and the captured log.
 */
#include "harvester/headers/FilterList.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/headers/ArticleHeader.h"
#include "tests/harvester/multipart/LogCapture.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// An empty argument leaves its line out altogether, which is how the tables get headers without a
// sender or without a subject.
ArticleHeader header(const std::string& subject, const std::string& from = "") {
    std::string text = "Lines: 10\r\n";
    if (!subject.empty()) text += "Subject: " + subject + "\r\n";
    if (!from.empty()) text += "From: " + from + "\r\n";
    return ArticleHeader(text);
}

FilterList load(const std::string& content) {
    test::TestDir dir;
    dir.write("filters", content);
    FilterList list;
    loadFilters(dir.file("filters"), list);
    return list;
}

// Eight lines go in and four stay: "ab", the empty line and "x" are too short, and "last line" has
// no line feed. Text after a carriage return is cut, so "ThumbNail\rjunk" becomes "thumbnail".
TEST(FilterList, LoadCutsSkipsAndLowers) {
    FilterList list = load("$$$\nMAKE MONEY\r\nab\n\nx\r\nThumbNail\rjunk\n+JPG\nlast line");
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.line(1), "$$$");
    EXPECT_EQ(list.line(2), "make money");
    EXPECT_EQ(list.line(3), "thumbnail");
    EXPECT_EQ(list.line(4), "+jpg");
    EXPECT_EQ(list.line(5), "");

    FilterList none;
    test::TestDir dir;
    EXPECT_FALSE(loadFilters(dir.file("missing"), none));
    EXPECT_EQ(none.count(), 0);
    // The file exists but both its lines are too short, so loading reports failure just as for a
    // missing file.
    dir.write("short", "ab\nc\n");
    EXPECT_FALSE(loadFilters(dir.file("short"), none));
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(matchFilters(header("anything"), none), 0);
}

// A positive result is the include line that matched, a negative one the exclusion line, and 0
// means no decision. When include lines exist and none matches, the result is minus the line count
// plus one: two lines and "pic.gif" give -3.
TEST(FilterList, ResultsByKindAndPrecedence) {
    struct Case {
        const char* filters;
        const char* subject;
        const char* sender;
        int32_t result;
    } cases[] = {
        {"$$$\n", "Get $$$ now", "", -1},
        {"$$$\n", "clean.jpg", "", 0},
        {"+jpg\n^sample\n", "sample pic.JPG", "", -2},
        {"+jpg\n^sample\n", "pic.jpg", "", 1},
        {"+jpg\n^sample\n", "pic.gif", "", -3},
        {"\"spam\n", "pic.gif", "Spammer <s@x>", -1},
        {"+joe\n", "pic.gif", "", -2},          // no sender: only the subject is tested
        {"+joe\n", "pic.gif", "Joe <j@x>", 1},  // the sender is tested after the subject
        {"+jpg\n+pic\n", "pic.jpg", "", 2},     // the last include line that matched
        {"+jpg\n\"bad\n", "bad.jpg", "", -2},   // an exclusion beats an earlier inclusion
        {"*[A-Z]+pic\n", "MyPic.jpg", "", 1},   // compiled as [a-z]+pic
        {"*[A-Z]+pic\n", "1PIC.jpg", "", -2},
        {"^A\\Wb\n", "A-B", "", 0},  // lower-cased to a\wb: \W became \w
        {"^A\\Wb\n", "AxB", "", -1},
        {"^^(re|fwd):\n", "Re: pic.jpg", "", -1},
        {"^^(re|fwd):\n", "pic.jpg re:", "", 0},
        {"+jpg\n", "", "", 0},             // nothing to test: no decision
        {"\"\n+jpg\n", "pic.jpg", "", 1},  // a line of 1 character is ignored
    };
    for (const auto& c : cases) {
        FilterList list = load(c.filters);
        EXPECT_EQ(matchFilters(header(c.subject, c.sender), list), c.result)
            << c.filters << " on " << c.subject << " / " << c.sender;
    }
}

TEST(FilterList, BrokenExpressionIsReportedEachTimeAndNeverMatches) {
    test::LogCapture log;
    FilterList list = load("*(jpg\n^[z\n+gif\n");
    ASSERT_EQ(list.count(), 3);
    // The error numbers belong to the platform's regcomp, so the test asks the same library for
    // them instead of writing them down.
    regex_t probe;
    int parenError = regcomp(&probe, "(jpg", REG_EXTENDED | REG_NOSUB);
    int bracketError = regcomp(&probe, "[z", REG_EXTENDED | REG_NOSUB);
    ASSERT_NE(parenError, 0);
    ASSERT_NE(bracketError, 0);
    EXPECT_EQ(matchFilters(header("pic.jpg"), list), -4);
    EXPECT_EQ(matchFilters(header("pic.gif"), list), 3);
    std::string one = format("error %d parsing regex \"(jpg\"\nerror %d parsing regex \"[z\"\n",
                             parenError, bracketError);
    // Two matchFilters calls, and each logs both errors again.
    EXPECT_EQ(log.text(), one + one);

    // A failed include expression alone does not make include lines exist.
    FilterList broken = load("*(jpg\n");
    // With a working include line this would be -2.
    EXPECT_EQ(matchFilters(header("pic.jpg"), broken), 0);
}

}  // namespace
}  // namespace ql

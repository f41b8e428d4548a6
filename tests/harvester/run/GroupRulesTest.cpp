#include "harvester/run/GroupRules.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(GroupRules, ArticleRange) {
    struct Case {
        ArticleNumber stored;
        ArticleNumber first, last;
        ArticleNumber start, tooMany, capped;
    } cases[] = {
        {-100, 1000, 5000, 4901, 0, 0},          // counts back from the newest
        {0, 20000, 50000, 35001, 30001, 35000},  // before the first, then the 15 000 cap
        {5000, 1000, 5000, 5001, 0, 0},          // nothing new
        {7000, 1000, 5000, 5001, 0, 0},          // beyond the last
        {-9000, 1000, 5000, 1000, 0, 0},         // too far back: from the first
        {0, 1, 0, 1, 0, 0},                      // an empty group
        {10, 1, 100, 11, 0, 0},
        {0, 1, 15001, 2, 15001, 1},  // 15 001 articles: the oldest is left
        // Past 32 bits, nothing wraps: fresh, straddling 2^31 and 2^32, counting back.
        {0, 5000000001, 5000000003, 5000000001, 0, 0},
        {2147483646, 2147483647, 2147483649, 2147483647, 0, 0},
        {4294967295, 4294967290, 4294967300, 4294967296, 0, 0},
        {-2, 4294967290, 4294967300, 4294967299, 0, 0},
        {0, 4294967296, 4294997296, 4294982297, 30001, 4294982296},
    };
    for (const auto& c : cases) {
        ArticleRange r = articleRange(c.stored, c.first, c.last);
        EXPECT_EQ(r.start, c.start) << c.stored << " " << c.first << "-" << c.last;
        EXPECT_EQ(r.tooMany, c.tooMany) << c.stored << " " << c.first << "-" << c.last;
        EXPECT_EQ(r.capped, c.capped) << c.stored << " " << c.first << "-" << c.last;
    }
}

TEST(GroupRules, CutReplyPrefix) {
    const std::string forty(40, 'a');
    struct Case {
        std::string subject, rest;
    } cases[] = {
        {forty, forty},         {"Re: " + forty, forty}, {"RE:short", "short"},
        {"re: x", "x"},         {"Reply", "Reply"},      {"Re:", ""},
        {"Re: Re: x", "Re: x"},  // once only
    };
    for (auto c : cases) {
        std::string subject = c.subject;
        cutReplyPrefix(subject);
        EXPECT_EQ(subject, c.rest) << c.subject;
    }
}

TEST(GroupRules, CullThreshold) {
    EXPECT_EQ(cullThresholdLines(3), 68);
    EXPECT_EQ(cullThresholdLines(1), 22);
    EXPECT_EQ(cullThresholdLines(5), 113);
    EXPECT_EQ(cullThresholdLines(0), 0);
}

}  // namespace
}  // namespace ql

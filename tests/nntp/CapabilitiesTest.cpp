/*
 * Checks how a server's capability lines are stored and then looked up. Lines go in through
 * addLine(), with or without their line ends; has() then answers for a label alone or for a label
 * with one of its arguments, and clear() forgets them. The tests cover matching that ignores case
 * and extra blanks, and the limits on line length and on the number of lines.
 */
#include "nntp/Capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(Capabilities, LabelsAndArgumentsWithoutCaseOrExtraBlanks) {
    Capabilities caps;
    EXPECT_TRUE(caps.empty());
    for (const char* line : {"VERSION 2\r\n", "compress  deflate\tshrink\r\n", "MODE-READER",
                             "  \r\n", "LIST ACTIVE NEWSGROUPS\n"}) {
        caps.addLine(line);
    }
    EXPECT_FALSE(caps.empty());
    struct Case {
        const char* label;
        const char* argument;  // null: the label alone
        bool listed;
    };
    for (Case c :
         {Case{"COMPRESS", "DEFLATE", true}, Case{"Compress", "shrink", true},
          Case{"COMPRESS", nullptr, true}, Case{"COMPRESS", "GZIP", false},
          Case{"mode-reader", nullptr, true}, Case{"READER", nullptr, false},
          Case{"MODE", nullptr, false}, Case{"LIST", "NEWSGROUPS", true},
          Case{"DEFLATE", nullptr, false}, Case{"VERSION", "2", true}, Case{"", nullptr, false}}) {
        SCOPED_TRACE(std::string(c.label) + " " + (c.argument ? c.argument : ""));
        EXPECT_EQ(c.argument ? caps.has(c.label, c.argument) : caps.has(c.label), c.listed);
    }
    caps.clear();
    EXPECT_FALSE(caps.has("COMPRESS"));
}

TEST(Capabilities, AServerCannotMakeTheListGrowWithoutBound) {
    Capabilities caps;
    // An argument past the cut of a line is not seen.
    caps.addLine("X-LONG " + std::string(Capabilities::kMaxLine, 'a') + " LATE");
    EXPECT_TRUE(caps.has("X-LONG"));
    EXPECT_FALSE(caps.has("X-LONG", "LATE"));
    for (size_t i = 0; i < Capabilities::kMaxLines + 10; ++i)
        caps.addLine("X-" + std::to_string(i));
    // "X-LONG" took the first place, so X-0 to X-(kMaxLines - 2) fill the list exactly, and
    // X-kMaxLines must have been refused.
    EXPECT_TRUE(caps.has("X-" + std::to_string(Capabilities::kMaxLines - 2)));
    EXPECT_FALSE(caps.has("X-" + std::to_string(Capabilities::kMaxLines)));
}

}  // namespace
}  // namespace ql

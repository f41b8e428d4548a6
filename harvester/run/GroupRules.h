#pragma once
// The small rules of the group walk, kept apart so that they can be checked
// on their own: the article range, the subject's reply prefix, and the size
// cull's line threshold.

#include <cstdint>
#include <string>

#include "common/ArticleNumber.h"

namespace ql {

// At most this many of a group's newest articles are taken in one run.
inline constexpr long kMaxArticlesPerGroup = 15000;

struct ArticleRange {
    ArticleNumber start = 0;    // first article to process (nothing when start > last)
    ArticleNumber tooMany = 0;  // when the cap applied: last - n before it, else 0
    ArticleNumber capped = 0;   // when the cap applied: the number the walk starts after
};

// From the group's stored number (the last article processed; negative counts
// back from the newest) and the server's first and last article. Comparisons
// with the first article are unsigned, as the server's numbers are.
ArticleRange articleRange(ArticleNumber stored, ArticleNumber first, ArticleNumber last);

// The warning line for a group the walk passes over for its name (see
// groupNameProblem), empty for a name it takes.
std::string groupNameWarning(const std::string& server, const std::string& group);

// A leading "Re: " (or "Re:") cut off the subject, ignoring case, before it
// is shown and logged.
void cutReplyPrefix(std::string& subject);

// The bytes a passed-over article is counted with in the statistics, estimated
// from its line count: encoded lines are about 62 characters; culled and fast
// filtered articles count lower, as their headers alone cannot tell.
inline constexpr double kCulledBytesPerLine = 40.0;
inline constexpr double kFastFilteredBytesPerLine = 45.0;
inline constexpr double kFilteredBytesPerLine = 62.0;
inline constexpr double kPartBytesPerLine = 62.0;

// Lines below which a single article is culled for a cull size of k kilobytes.
inline int32_t cullThresholdLines(int32_t kilobytes) {
    return ((kilobytes * 1024) / 60 * 4) / 3;
}

}  // namespace ql

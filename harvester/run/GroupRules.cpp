/*
 * Works out where a group's walk starts and trims reply prefixes from subjects.
 */
#include "harvester/run/GroupRules.h"

#include "common/TextUtil.h"

namespace ql {

ArticleRange articleRange(long stored, int32_t first, int32_t last) {
    ArticleRange range;
    long n = stored;
    if (n < 0) {
        // Stored -100 with last 5000 gives 4900: the walk starts at 4901.
        n = last + n;
        if (n < 0) n = 0;
    }
    // Leaves start at last + 1, an empty range.
    if (n > last) n = last;
    if (static_cast<uint32_t>(n) < static_cast<uint32_t>(first)) n = first - 1L;
    if (static_cast<uint32_t>(last - n) > kMaxArticlesPerGroup) {
        range.tooMany = last - n;
        n = last - kMaxArticlesPerGroup;
        range.capped = n;
    }
    range.start = n + 1;
    if (static_cast<uint32_t>(range.start) < static_cast<uint32_t>(first)) range.start = first;
    return range;
}

void cutReplyPrefix(std::string& subject) {
    // Tested before the shorter form, which would leave the blank behind.
    if (startsWithIgnoreCase(subject, "Re: ")) {
        subject.erase(0, 4);
    } else if (startsWithIgnoreCase(subject, "Re:")) {
        subject.erase(0, 3);
    }
}

}  // namespace ql

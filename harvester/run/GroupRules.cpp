/*
 * Works out which article numbers of a group to fetch, words the warning for an unusable group
 * name and strips a reply mark from a subject; the functions share no state.
 */
#include "harvester/run/GroupRules.h"

#include <type_traits>

#include "common/TextUtil.h"
#include "newsgroup/GroupNameRules.h"

namespace ql {

ArticleRange articleRange(ArticleNumber stored, ArticleNumber first, ArticleNumber last) {
    // Unsigned as wide as the numbers: the comparisons must not wrap at 2^32.
    using Unsigned = std::make_unsigned_t<ArticleNumber>;
    ArticleRange range;
    ArticleNumber n = stored;
    if (n < 0) {
        // Counts back from the newest: stored -100 with last 1000 gives 900, so start is 901.
        n = last + n;
        if (n < 0) n = 0;
    }
    if (n > last) n = last;
    if (static_cast<Unsigned>(n) < static_cast<Unsigned>(first)) n = first - 1;
    if (static_cast<Unsigned>(last - n) > static_cast<Unsigned>(kMaxArticlesPerGroup)) {
        // Taken before n moves up, so it counts the articles beyond the cap too.
        range.tooMany = last - n;
        n = last - kMaxArticlesPerGroup;
        range.capped = n;
    }
    range.start = n + 1;
    if (static_cast<Unsigned>(range.start) < static_cast<Unsigned>(first)) range.start = first;
    return range;
}

std::string groupNameWarning(const std::string& server, const std::string& group) {
    const std::string problem = groupNameProblem(group);
    if (problem.empty()) return {};
    return format("Warning: group \"%s\" on %s is not processed: %s", group.c_str(), server.c_str(),
                  problem.c_str());
}

void cutReplyPrefix(std::string& subject) {
    // Tested with the space first, or the space would stay; one mark goes per call, so "Re: Re: x"
    // becomes "Re: x".
    if (startsWithIgnoreCase(subject, "Re: ")) {
        subject.erase(0, 4);
    } else if (startsWithIgnoreCase(subject, "Re:")) {
        subject.erase(0, 3);
    }
}

}  // namespace ql

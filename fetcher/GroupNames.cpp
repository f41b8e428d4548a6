#include "fetcher/GroupNames.h"

#include <algorithm>

#include "common/TextUtil.h"
#include "newsgroup/GroupNameRules.h"

namespace ql {

std::string groupNameOf(std::string_view line) {
    return lowerAscii(line.substr(0, line.find(' ')));
}

std::vector<std::string> mergeGroupNames(std::vector<std::string> stored,
                                         const std::vector<std::string>& received,
                                         const MergeProgress& progress) {
    std::vector<std::string> names = std::move(stored);
    names.reserve(names.size() + received.size());
    const long n = static_cast<long>(received.size());
    long shown = -1;
    for (long i = 1; i <= n; ++i) {
        std::string name = groupNameOf(received[static_cast<size_t>(i - 1)]);
        const long percent = i * 100 / n;
        if (percent != shown && progress) progress(percent, name);
        shown = percent;
        // Never offered for harvesting: its files would go outside the output directory.
        if (isSafeGroupPath(name)) names.push_back(std::move(name));
    }
    // The list file is in ascending byte order, and std::string compares as
    // unsigned bytes; one sort and one pass for repeats is O(n log n).
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace ql

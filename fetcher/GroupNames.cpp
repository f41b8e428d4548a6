#include "fetcher/GroupNames.h"

#include <algorithm>

#include "common/TextUtil.h"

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
        names.push_back(groupNameOf(received[static_cast<size_t>(i - 1)]));
        const long percent = i * 100 / n;
        if (percent != shown && progress) progress(percent, names.back());
        shown = percent;
    }
    // The list file is in ascending byte order, and std::string compares as
    // unsigned bytes; one sort and one pass for repeats is O(n log n).
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace ql

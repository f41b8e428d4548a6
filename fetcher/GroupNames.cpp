/*
 * Cuts each list line at its first space and appends the names that pass the path check behind the
 * stored ones, then sorts the whole list in place. The index firstReceived is the border between
 * stored and received names, so it has to be taken before the first line is added and means
 * nothing after the sort.
 */
#include "fetcher/GroupNames.h"

#include "common/TextUtil.h"
#include "newsgroup/GroupNameRules.h"

namespace ql {

std::string groupNameOf(std::string_view line) {
    return lowerAscii(line.substr(0, line.find(' ')));
}

std::string_view addGroupNameOf(std::string_view line, GroupNameList& names) {
    std::string_view name = line.substr(0, line.find(' '));
    // Never offered for harvesting: its files would go outside the output directory.
    if (isSafeGroupPath(name)) names.add(name, true);
    return name;
}

void mergeGroupNames(GroupNameList& names, size_t firstReceived, const MergeProgress& progress) {
    if (progress && names.size() > firstReceived) {
        const long n = static_cast<long>(names.size() - firstReceived);
        // Starting shown at -1 lets 0 percent be reported too. With 300 received names, name 1
        // reports 0, name 2 gives 0 again and is skipped, name 3 reports 1.
        long i = 0, shown = -1;
        names.forEach(
            [&](std::string_view name) {
                const long percent = ++i * 100 / n;
                if (percent != shown) progress(percent, std::string(name));
                shown = percent;
            },
            firstReceived);
    }
    // The list file is in ascending byte order, as std::string compares.
    names.sortUnique();
}

std::vector<std::string> mergeGroupNames(const std::vector<std::string>& stored,
                                         const std::vector<std::string>& received,
                                         const MergeProgress& progress) {
    GroupNameList names;
    for (const std::string& name : stored) names.add(name);
    for (const std::string& line : received) addGroupNameOf(line, names);
    mergeGroupNames(names, stored.size(), progress);
    return names.names();
}

}  // namespace ql

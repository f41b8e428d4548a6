/*
 * Narrows group names by a search text and keeps chosen names sorted without duplicates.
 */
#include "harvester/forms/GroupPicking.h"

#include <algorithm>

namespace ql {

void filterGroupNames(const std::vector<std::string>& names, std::vector<char>& hidden,
                      std::string_view text) {
    hidden.resize(names.size(), 0);
    if (text.empty()) {
        std::fill(hidden.begin(), hidden.end(), 0);
        return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // A flag already set stays set, so successive texts narrow the result further until an
        // empty text shows every name again.
        if (!hidden[i] && names[i].find(text) == std::string::npos) hidden[i] = 1;
    }
}

int insertChosenGroup(std::vector<std::string>& chosen, const std::string& name) {
    // The binary search needs chosen to be in ascending order already.
    auto at = std::lower_bound(chosen.begin(), chosen.end(), name);
    if (at != chosen.end() && *at == name) return -1;
    const auto row = at - chosen.begin();
    chosen.insert(at, name);
    return static_cast<int>(row);
}

}  // namespace ql

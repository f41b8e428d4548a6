#pragma once
// Picking groups from a server's list in "Host News Groups": the filter over
// the names and the sorted list of chosen names.

#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Hides every name that does not contain text (exactly, case included);
// names hidden before stay hidden. An empty text shows every name again.
// hidden has one flag per name (grown with 0 to the names' count).
void filterGroupNames(const std::vector<std::string>& names, std::vector<char>& hidden,
                      std::string_view text);

// Inserts name into the ascending list unless the exact text is there;
// returns its row, or -1 when it was there already.
int insertChosenGroup(std::vector<std::string>& chosen, const std::string& name);

}  // namespace ql

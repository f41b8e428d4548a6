#pragma once
// The group dialog's group text: several group names separated by blanks.

#include <string>
#include <string_view>
#include <vector>

#include "harvester/config/Config.h"

namespace ql {

// The group text's limit (the field holds at most 4095 characters).
inline constexpr size_t kGroupTextMax = 4095;

// The first word of text longer than kMaxGroupName (Config.h), or empty when none is.
std::string overlongGroupName(std::string_view text);

// Every non-empty word of text, split at white space, in order.
std::vector<std::string> splitGroupText(std::string_view text);

// The text shown for groups chosen in "Host News Groups": one name alone;
// several one after another, each followed by a blank, taken in order while
// the sum over the names taken of (length + 2) stays within 4096. cut: a
// name did not fit, and it and the rest were dropped ("Too many groups
// added at once.\nAdding %d." with taken).
struct ChosenGroupsText {
    std::string text;
    int taken = 0;
    bool cut = false;
};
ChosenGroupsText chosenGroupsText(const std::vector<std::string>& names);

}  // namespace ql

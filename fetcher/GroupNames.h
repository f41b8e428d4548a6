#pragma once
// Turning the server's group lines into the sorted names of the group-list
// file: each line lower-cased up to its first blank and cut there, merged
// with the names already stored, in ascending byte order, each name once.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// The group name of a list line: the text up to its first blank, lower-cased.
std::string groupNameOf(std::string_view line);

// Called while the received lines are taken in, whenever the percentage
// i * 100 / n of lines done changes, with the name of line i.
using MergeProgress = std::function<void(long percent, const std::string& name)>;

// stored (as read from the file) plus the names of received, sorted in
// ascending byte order without duplicates, in O(n log n). A line that begins
// with a blank gives the empty name, kept like any other; a received name
// that isSafeGroupPath refuses ("..") is dropped.
std::vector<std::string> mergeGroupNames(std::vector<std::string> stored,
                                         const std::vector<std::string>& received,
                                         const MergeProgress& progress = {});

}  // namespace ql

#pragma once
// Turning the server's group lines into the sorted names of the group-list
// file: each line lower-cased up to its first blank and cut there, merged
// with the names already stored, in ascending byte order, each name once.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "newsgroup/GroupNameList.h"

namespace ql {

// The group name of a list line: the text up to its first blank, lower-cased.
std::string groupNameOf(std::string_view line);
// Appends the group name of a list line to names, unless isSafeGroupPath
// refuses it (".." or a '/'); gives the line up to its first blank.
std::string_view addGroupNameOf(std::string_view line, GroupNameList& names);

// Called while the received names are taken in, whenever the percentage
// i * 100 / n of names done changes, with the name of line i.
using MergeProgress = std::function<void(long percent, const std::string& name)>;

// Sorts names (the stored ones, then from index firstReceived on those of
// the received lines) in ascending byte order without duplicates, in
// O(n log n); progress follows the received names first. A line that begins
// with a blank gives the empty name, kept like any other.
void mergeGroupNames(GroupNameList& names, size_t firstReceived,
                     const MergeProgress& progress = {});

// The same on names held one string each (tests and benchmarks).
std::vector<std::string> mergeGroupNames(const std::vector<std::string>& stored,
                                         const std::vector<std::string>& received,
                                         const MergeProgress& progress = {});

}  // namespace ql

#pragma once
// What a group name must be for its group to be harvested: long enough for
// the group record (NewsGroup refuses shorter names), and one directory
// under the output directory, never a path out of it. grpfetch drops unsafe
// names from a server's list, the group dialog and qlharvest's subcommands
// refuse both kinds, and the group walk passes over them with a warning.

#include <cstddef>
#include <string>
#include <string_view>

namespace ql {

inline constexpr size_t kMinGroupNameLength = 5;

// False for a name that holds '/' or is ".." (without a '/', its one
// component): the group's files would go outside the output directory.
bool isSafeGroupPath(std::string_view name);

// Why a group of this name is not harvested, as the end of a sentence
// ("a group name has at least 5 characters"); empty when it is.
std::string groupNameProblem(std::string_view name);

}  // namespace ql

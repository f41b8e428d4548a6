#pragma once
// Free space as the group thread sees it: the run control's function
// (freeMegabytes of platform/ unless a test makes a drive look full).

#include <string>

namespace ql {

using FreeSpaceFunction = long (*)(const std::string& path);

// Below this many free megabytes the output drive stops the run.
inline constexpr long kOutputDriveMinimumMegabytes = 3;

}  // namespace ql

#pragma once
// Free space as the group thread sees it, behind a replaceable function so
// that tests can make a drive look full.

#include <string>

namespace ql {

using FreeSpaceFunction = long (*)(const std::string& path);

// Megabytes free for the directory (freeMegabytes of platform/ unless replaced).
long diskFreeMegabytes(const std::string& path);

// Replaces the function (null restores the real one); returns the previous one.
FreeSpaceFunction setFreeSpaceFunction(FreeSpaceFunction function);

// Below this many free megabytes the output drive stops the run.
inline constexpr long kOutputDriveMinimumMegabytes = 3;

}  // namespace ql

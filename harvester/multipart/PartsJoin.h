#pragma once
// Completion of a post (internal to the parts store): joins the part files in
// part order and deletes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harvester/multipart/PartRecord.h"

namespace ql {

// slots[n - 1] holds part n when it is present. Joins parts 1 .. found
// followed by "\r\n.\r\n", increases both counters, then deletes the part
// files. Nothing is returned (and nothing deleted) when the joined text
// cannot be held.
std::optional<std::string> joinParts(const std::vector<std::optional<PartRecord>>& slots,
                                     int32_t found, const std::string& partsDir, long& completedA,
                                     long& completedB);

}  // namespace ql

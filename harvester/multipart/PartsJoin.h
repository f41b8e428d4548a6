#pragma once
// Completion of a post (internal to the parts store): joins the part files in
// part order. The files stay; the store removes them once the post's file
// is written (finishPost).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harvester/multipart/PartRecord.h"

namespace ql {

// slots[n - 1] holds part n when it is present. Joins parts 1 .. found
// followed by "\r\n.\r\n" and increases both counters. Nothing is returned
// when the joined text cannot be held.
std::optional<std::string> joinParts(const std::vector<std::optional<PartRecord>>& slots,
                                     int32_t found, const std::string& partsDir, long& completedA,
                                     long& completedB);

}  // namespace ql

#pragma once
// The hex dump of the transmission trace: rows of 16 bytes, each byte as
// "%02x " (three blanks past the end of a short row), one extra blank after
// columns 4, 8, 12 and 16, two blanks, then the 16 bytes as characters
// ("." for a byte that is not printable ASCII, a blank past the end).

#include <cstddef>
#include <string>

namespace ql {

std::string hexDump(const void* data, size_t length);

}  // namespace ql

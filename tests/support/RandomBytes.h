#pragma once
// Seeded random bytes for test files: the same seed gives the same bytes.

#include <cstddef>
#include <string>

namespace ql::test {

// size bytes of every value, from std::mt19937 seeded with seed.
std::string randomBytes(size_t size, unsigned seed);

}  // namespace ql::test

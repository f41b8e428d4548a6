/*
 * Keeps the low eight bits of each 32-bit Mersenne Twister draw as one byte.
 */
#include "tests/support/RandomBytes.h"

#include <random>

namespace ql::test {

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

}  // namespace ql::test

#pragma once
// The millisecond clock: monotonic, unaffected by changes of the wall clock.

#include <cstdint>

namespace ql {

int64_t monotonicMillis();

}  // namespace ql

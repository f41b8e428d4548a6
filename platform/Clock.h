#pragma once
// The millisecond clock: monotonic, unaffected by changes of the wall clock.

#include <cstdint>

namespace ql {

int64_t monotonicMillis();
// The same clock as the kernel last read it (a few milliseconds behind), at
// a fraction of the cost: for looking at an interval on every step of a loop.
int64_t coarseMonotonicMillis();

}  // namespace ql

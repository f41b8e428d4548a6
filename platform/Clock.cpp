/*
 * Turns the kernel's monotonic time into whole milliseconds, rounding down: 2 s and 1,999,999 ns
 * give 2001.
 */
#include "platform/Clock.h"

#include <ctime>

namespace ql {

int64_t monotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t coarseMonotonicMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace ql

#pragma once
// The interruptible wait: sleeps in slices of at most 100 ms and ends early
// when the flag it watches is cleared.

#include <atomic>
#include <cstdint>

namespace ql {

// Waits up to milliseconds; returns true when the whole time passed, false
// when `running` was (or became) false first. A null flag never interrupts.
bool interruptibleWait(int64_t milliseconds, const std::atomic<bool>* running);

}  // namespace ql

#pragma once
// Priority of the calling thread from the settings' class and delta.

namespace ql {

// priorityClass 1 (regular): the thread's nice value from delta: a negative
// delta lowers priority (nice -delta, at most 19); a positive delta, which
// would need privileges, gives nice 0. Any other class: SCHED_IDLE.
// Returns false when the system refuses.
bool setCurrentThreadPriority(int priorityClass, int delta);

// The nice value setCurrentThreadPriority uses for a regular-class delta.
int niceForDelta(int delta);

}  // namespace ql

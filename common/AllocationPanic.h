#pragma once
// The end of the process when a core record cannot be allocated: status 2,
// since nothing unwinds across a module boundary.

#include <cstddef>

namespace ql {

// Logs "FATAL - PANIC - Failed to allocate %d bytes of memory (%s:%d)", or with
// a null module "FATAL - PANIC - failed to allocate %d bytes of memory", then
// ends the process.
[[noreturn]] void allocationPanic(size_t bytes, const char* module, int line);
// Only ends the process (log closed, streams flushed), after the caller logged its own line.
[[noreturn]] void panicExit();

}  // namespace ql

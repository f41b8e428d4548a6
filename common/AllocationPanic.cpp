/*
 * Logs a failed allocation and ends the process at once with status 2.
 */
#include "common/AllocationPanic.h"

#include <cstdio>
#include <cstdlib>

#include "common/ActivityLog.h"

namespace ql {

void allocationPanic(size_t bytes, const char* module, int line) {
    if (module != nullptr) {
        writeLog("FATAL - PANIC - Failed to allocate %d bytes of memory (%s:%d)",
                 static_cast<int>(bytes), module, line);
    } else {
        writeLog("FATAL - PANIC - failed to allocate %d bytes of memory", static_cast<int>(bytes));
    }
    panicExit();
}

void panicExit() {
    closeLog();
    std::fflush(nullptr);
    // Runs no destructors or exit handlers and need not flush streams, hence the explicit flush
    // before it.
    std::_Exit(2);
}

}  // namespace ql

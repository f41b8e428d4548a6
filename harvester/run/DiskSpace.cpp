/*
 * Keeps the free-space function in one atomic pointer, so a replacement takes effect from the next
 * query.
 */
#include "harvester/run/DiskSpace.h"

#include <atomic>

#include "platform/FileSystem.h"

namespace ql {
namespace {

long realFreeMegabytes(const std::string& path) {
    return freeMegabytes(path);
}

std::atomic<FreeSpaceFunction>& current() {
    static std::atomic<FreeSpaceFunction> function{&realFreeMegabytes};
    return function;
}

}  // namespace

long diskFreeMegabytes(const std::string& path) {
    return current().load()(path);
}

FreeSpaceFunction setFreeSpaceFunction(FreeSpaceFunction function) {
    // Swapped in one step, so the caller gets exactly the function it displaced.
    return current().exchange(function != nullptr ? function : &realFreeMegabytes);
}

}  // namespace ql

#pragma once
// When a parts store rewrites its index file without its dead records
// (records moved to the end, dropped, or damaged lines): once they reach
// deadRecords and outnumber the live ones, or once the files of dropped
// records (finished posts, duplicates, expired parts), which wait for that
// rewrite, hold heldBytes and 64 times the size of the index. With
// heldBytes 0 every pass that leaves a dead record rewrites.
// The index is also rewritten when a group starts, before the oldest parts
// are removed, and when the session ends.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ql {

struct PartsIndexPolicy {
    size_t deadRecords = 256;
    uint64_t heldBytes = uint64_t{1} << 20;
    // Called with the new index written, just before it replaces the old
    // one (a test stops a writer there); normally empty.
    std::function<void()> beforeRename;
};

}  // namespace ql

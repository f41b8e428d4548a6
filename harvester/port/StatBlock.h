#pragma once
// One box of the panel's counters (the server's or the group's): five counts
// with their byte sums. Plain data; a snapshot of it travels in the counters
// event.

#include <cstdint>

namespace ql {

// The panel's counter rows.
enum class Counter { extracted, reposts, culled, filtered, parts };

struct StatBlock {
    int32_t extracted = 0, reposts = 0, culled = 0, filtered = 0, parts = 0;
    double extractedBytes = 0, repostBytes = 0, culledBytes = 0, filteredBytes = 0, partBytes = 0;

    int32_t count(Counter counter) const;
    double bytes(Counter counter) const;
    // One more of counter, with its bytes.
    void add(Counter counter, double bytes);
};

// Byte sums as the panel shows them: bytes / 1024 / 1024 (one decimal there).
inline double megabytes(double bytes) {
    return bytes / 1024.0 / 1024.0;
}

}  // namespace ql

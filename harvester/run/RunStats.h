#pragma once
// The run's statistics: files extracted in the run, and per server and per
// group the five counters with their byte sums.
//
// Threads: written by the group thread (only while it is the current one),
// reset by the server thread while no group thread runs.

#include <cstdint>

namespace ql {

struct StatBlock {
    int32_t extracted = 0, reposts = 0, culled = 0, filtered = 0, parts = 0;
    double extractedBytes = 0, repostBytes = 0, culledBytes = 0, filteredBytes = 0, partBytes = 0;
};

struct RunStats {
    int32_t runExtracted = 0;
    double runExtractedBytes = 0;
    StatBlock server;
    StatBlock group;
};

// Byte sums as the panel shows them: bytes / 1024 / 1024 with one decimal.
inline double megabytes(double bytes) {
    return bytes / 1024.0 / 1024.0;
}

}  // namespace ql

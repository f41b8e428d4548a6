#pragma once
// The run's statistics: files extracted in the run, and per server and per
// group the five counters with their byte sums.
//
// Threads: written by the group thread (only while it is the current one),
// reset by the server thread while no group thread runs.

#include <cstdint>

#include "harvester/port/StatBlock.h"

namespace ql {

struct RunStats {
    int32_t runExtracted = 0;
    double runExtractedBytes = 0;
    StatBlock server;
    StatBlock group;
};

}  // namespace ql

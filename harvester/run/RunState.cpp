/*
 * Implements the locked trace name, the scaled waits, the loop settings and the thread id counter.
 */
#include "harvester/run/RunState.h"

namespace ql {

std::string RunState::traceFile() const {
    std::lock_guard<std::mutex> guard(traceLock_);
    return traceFile_;
}

void RunState::setTraceFile(const std::string& name) {
    std::lock_guard<std::mutex> guard(traceLock_);
    traceFile_ = name;
}

int64_t RunState::scaledMs(int64_t milliseconds) const {
    if (milliseconds <= 0) return 0;
    auto scaled = static_cast<int64_t>(static_cast<double>(milliseconds) * timeScale());
    // The cast cuts fractions: 5 ms at scale 0.1 is 0.5, cut to 0 and returned as 1.
    return scaled < 1 ? 1 : scaled;
}

void applyLoopSettings(RunState& state, int32_t loopCount, int32_t waitSeconds) {
    int32_t wait = waitSeconds;
    state.loopsRemaining = -1;
    if (loopCount > 0) {
        // Only a zero wait becomes 5; a wait of 2 stays 2.
        if (wait == 0) wait = 5;
        state.loopsRemaining = loopCount;
    } else {
        wait = 0;
    }
    state.restartWait = wait;
}

uint64_t newThreadId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

}  // namespace ql

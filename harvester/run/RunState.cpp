#include "harvester/run/RunState.h"

namespace ql {
namespace {

std::atomic<double>& scaleValue() {
    static std::atomic<double> scale{1.0};
    return scale;
}

}  // namespace

std::string RunState::traceFile() const {
    std::lock_guard<std::mutex> guard(traceLock_);
    return traceFile_;
}

void RunState::setTraceFile(const std::string& name) {
    std::lock_guard<std::mutex> guard(traceLock_);
    traceFile_ = name;
}

RunState& runState() {
    static RunState state;
    return state;
}

void applyLoopSettings(RunState& state, int32_t loopCount, int32_t waitSeconds) {
    int32_t wait = waitSeconds;
    state.loopsRemaining = -1;
    if (loopCount > 0) {
        if (wait == 0) wait = 5;
        state.loopsRemaining = loopCount;
    } else {
        wait = 0;
    }
    state.restartWait = wait;
}

void setTimeScale(double scale) {
    scaleValue() = scale;
}

double timeScale() {
    return scaleValue().load();
}

int64_t scaledMs(int64_t milliseconds) {
    if (milliseconds <= 0) return 0;
    auto scaled = static_cast<int64_t>(static_cast<double>(milliseconds) * timeScale());
    return scaled < 1 ? 1 : scaled;
}

uint64_t newThreadId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

}  // namespace ql

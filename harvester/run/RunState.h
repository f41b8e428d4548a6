#pragma once
// The run variables of one session that every harvest thread consults. Each
// is a single atomic word: written by one thread at a time, read by the
// others without a lock. The trace file name is text and has its own small
// lock. The session owns one; its threads reach it through the RunControl.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/ArticleNumber.h"

namespace ql {

class Resolver;

class RunState {
  public:
    // 1 while a run is active and not asked to stop; clearing it is the stop request.
    std::atomic<bool> running{false};
    // Ids of the active server thread and of the one asked to stop (0 = none).
    std::atomic<uint64_t> serverThread{0};
    std::atomic<uint64_t> stoppingThread{0};
    // 1 from the Stop press until the stopped run has reported its end.
    std::atomic<int32_t> stopping{0};
    // Further server passes allowed (-1 = not counted) and the pause before one (0 = none).
    std::atomic<int32_t> loopsRemaining{-1};
    std::atomic<int32_t> restartWait{0};
    // Set by the connection while it sleeps to keep the bandwidth limit.
    std::atomic<int32_t> throttling{0};
    // Lines received of the body being fetched, and the article being processed.
    std::atomic<int32_t> bodyProgress{0};
    std::atomic<ArticleNumber> articleProgress{0};
    // 1 until the harvested-files scan has finished its first pass.
    std::atomic<int32_t> configNotLoaded{1};
    std::atomic<int32_t> minimized{0};
    // Culling and filtering set the yield flag; the group thread yields at most every 2 s.
    std::atomic<int32_t> yieldFlag{0};
    std::atomic<int64_t> lastYieldMs{0};

    // "txrx_log" while the transmission trace is on, empty otherwise.
    std::string traceFile() const;
    void setTraceFile(const std::string& name);

    // Scale of every harvest wait that stands for wall-clock time (connection
    // retries, supervision, switch and stop watch steps). 1.0 in the programs;
    // tests shrink it so that the two- and three-minute marks come in seconds.
    void setTimeScale(double scale) { timeScale_ = scale; }
    double timeScale() const { return timeScale_.load(); }
    // milliseconds * timeScale(), at least 1 for a positive input.
    int64_t scaledMs(int64_t milliseconds) const;

    // Looks the servers' names up; null (the default) is the system's. Tests
    // set their own, which must outlive the runs.
    void setResolver(const Resolver* resolver) { resolver_ = resolver; }
    const Resolver* resolver() const { return resolver_.load(); }

  private:
    mutable std::mutex traceLock_;
    std::string traceFile_;
    std::atomic<double> timeScale_{1.0};
    std::atomic<const Resolver*> resolver_{nullptr};
};

// Loop settings from UserInterface's loop count and wait (on start-up and
// after the notebook closes): a counted loop gets at least a 5-second wait.
void applyLoopSettings(RunState& state, int32_t loopCount, int32_t waitSeconds);

// A unique, never reused, non-zero id for a harvest thread.
uint64_t newThreadId();

}  // namespace ql

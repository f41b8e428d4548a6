#pragma once
// The attempts of a connection and the pauses between them, as the server
// thread and the group thread make them: a fixed number of attempts, a pause
// of a second or a doubling one (at most two minutes, so that 15 attempts
// end within about 20 minutes, not 9 hours), each pause ended early by
// "Stop" and following the run's time scale.
//
// Threads: one instance on the stack of the thread that connects.

#include <cstdint>

namespace ql {

class RunState;

class ConnectAttempts {
  public:
    enum class Pause { fixed, doubling };
    static constexpr int64_t kMaxPauseMs = 120000;

    ConnectAttempts(RunState& state, int limit, Pause pause)
        : state_(state), limit_(limit), pause_(pause) {}

    // Starts the next attempt; false once the limit has been used.
    bool next() { return ++attempt_ <= limit_; }
    int attempt() const { return attempt_; }
    bool last() const { return attempt_ >= limit_; }
    // The pause before the next attempt; false when the run was stopped during it.
    bool wait();
    // The pause the next wait() makes, before the time scale.
    int64_t pauseMs() const { return pauseMs_; }

  private:
    RunState& state_;
    const int limit_;
    const Pause pause_;
    int attempt_ = 0;
    int64_t pauseMs_ = 1000;
};

}  // namespace ql

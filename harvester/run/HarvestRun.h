#pragma once
// One harvest run as the engine's threads share it: the control record, the
// statistics, and the guard that makes an abandoned thread harmless. Each
// thread reports through a Reporter of its run.
//
// Threads cannot be killed. Where a thread is given up (the stop watch gives
// up a server thread that does not stop, the server thread gives up a stuck
// group thread), it is abandoned: its socket is shut down so that a blocked
// receive returns, it is marked under the guard, and from then on every
// write it would make to shared state (progress marks, statistics, tree
// nodes, window messages, configuration saves, the run flag, the activity
// log) is refused. Each write of shared state happens inside whileCurrent(),
// so once abandon() has returned the thread can change nothing anyone else
// sees; it ends at its next check, keeping its own connection, decoder and
// job record alive through shared ownership.
//
// The window is called after the check, never under the guard: a send or an
// edit waits for the main thread, which must never wait for the guard in
// turn. So a window call checked just before abandon() may still arrive
// after it; each says only what was true when checked (a file decoded, a
// count), and the end of a run is decided under the guard, once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harvester/run/RunStats.h"

namespace ql {

class NntpClient;
class RunControl;
struct GroupJob;

class HarvestRun {
  public:
    HarvestRun(std::shared_ptr<RunControl> runControl, uint64_t runId)
        : control(*runControl), id(runId), keepControl_(std::move(runControl)) {}
    HarvestRun(const HarvestRun&) = delete;
    HarvestRun& operator=(const HarvestRun&) = delete;

    RunControl& control;
    const uint64_t id;
    RunStats stats;  // written only inside whileCurrent

    // True while the run, and the job when one is given, are not abandoned.
    // Lock-free: a window call checked by it is made after the check anyway.
    bool isCurrent(const GroupJob* job = nullptr) const;
    // Runs f under the guard when isCurrent(job); returns whether it ran.
    template <class F>
    bool whileCurrent(const GroupJob* job, F&& f) {
        std::lock_guard<std::mutex> guard(guard_);
        if (!currentLocked(job)) return false;
        f();
        return true;
    }

    // The stop watch gives the whole run up (its group thread with it).
    // False when the run had already reported its end (nothing to replace).
    bool abandon();
    // Sends the run's end message unless the run was given up; under the guard,
    // so that the stop watch and the run never both report the end.
    void reportEnd(int message);
    // Stop: shuts the run's connections down, so that a thread blocked in a
    // receive returns and sees the cleared run flag. Nothing is abandoned.
    void wake();
    // The server thread gives a group thread up.
    void abandonJob(GroupJob& job);

    // The connections to wake when the run is abandoned.
    void setServerConnection(std::shared_ptr<NntpClient> connection);
    void setActiveJob(const std::shared_ptr<GroupJob>& job);
    // The group thread's extra connections, woken with its own.
    void setJobPool(GroupJob& job, std::vector<std::shared_ptr<NntpClient>> pool);

  private:
    bool currentLocked(const GroupJob* job) const;
    // The job's connections (its own and its pool's), copied under the guard.
    static std::vector<std::shared_ptr<NntpClient>> jobConnectionsLocked(const GroupJob* job);
    static void interruptAll(const std::vector<std::shared_ptr<NntpClient>>& connections);

    mutable std::mutex guard_;
    // Written under the guard; read without it by isCurrent.
    std::atomic<bool> abandoned_{false};
    bool endReported_ = false;
    std::shared_ptr<NntpClient> connection_;
    std::weak_ptr<GroupJob> job_;
    // The control outlives every thread of the run, abandoned ones included.
    std::shared_ptr<RunControl> keepControl_;
};

}  // namespace ql

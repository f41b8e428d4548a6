#pragma once
// What a session shares with the threads of its runs: the run variables, the
// tree, the window port, the settings and the go-to group. The session and
// every harvest thread hold it through shared ownership, so a thread that was
// abandoned and outlives the session still reads live memory.
//
// Threads: the window pointer is set before the first run and not changed.
// The master settings belong to whoever plays the main thread and change
// under the settings lock; harvest threads never read them, only the copy
// published last (settings()), taken at the start of each group.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harvester/config/Config.h"
#include "harvester/config/SettingsOwner.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/RunState.h"
#include "harvester/tree/ServerTree.h"
#include "harvester/tree/TreeNode.h"

namespace ql {

class HarvestRun;
class PartsStore;
class WindowPort;

// A server the run could not use: not reachable, or its login refused; or,
// with group set, a group of it given up part-way (its connection was lost
// on one article again and again, though each reconnection worked).
struct ServerFailure {
    std::string server;
    bool loginRefused = false;
    std::string group;
};

class RunControl : public SettingsOwner {
  public:
    RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    RunState state;
    ServerTree tree;
    WindowPort* window = nullptr;

    // The master settings; see the threads note above.
    Config& config() { return config_; }
    // Runs f on the master under the settings lock, then publishes it.
    void updateConfig(const std::function<void(Config&)>& f);
    // A harvest thread's named change, through the window port.
    void editSettings(SettingsEdit edit) override;
    // Publishes the master as it is now (after changes made through config()).
    void publishSettings();
    // The settings published last; never null.
    std::shared_ptr<const Config> settings() const;
    // The TimeStamp of the settings published last (a save changes it).
    uint32_t settingsTimeStamp() const { return timeStamp_; }
    // Under this lock the master may be read and written from any thread.
    std::recursive_mutex& configLock() { return configLock_; }

    void setGotoGroup(const NodePtr& group);
    // Takes the go-to group and clears it; null when none is set.
    NodePtr takeGotoGroup();
    bool hasGotoGroup() const { return hasGoto_; }

    // The run of the active server thread, and the one handed to the stop watch.
    void setCurrentRun(std::shared_ptr<HarvestRun> run);
    std::shared_ptr<HarvestRun> currentRun() const;

    // The servers and groups of the current run that could not be used, in the order met.
    void noteServerFailure(ServerFailure failure);
    std::vector<ServerFailure> serverFailures() const;
    void clearServerFailures();

    // Megabytes free for a directory, as the group thread checks its drives.
    long freeMegabytesFor(const std::string& path) const { return freeSpace_.load()(path); }
    // Replaces the function (tests: a drive that looks full); null restores
    // freeMegabytes of platform/.
    void setFreeSpaceFunction(FreeSpaceFunction function);

    // The parts store of this parts directory, made at its first use; every
    // run of the session uses the same one.
    std::shared_ptr<PartsStore> partsStore(const std::string& partsDir);
    // Each store's index rewritten without its dead records, the files of
    // dropped records deleted (at the end of a run and of the session).
    void flushPartsStores();

    // Harvest threads (server, group, stop watch) of this session still alive,
    // abandoned ones included.
    int liveThreads() const { return liveThreads_; }
    void threadStarted() { ++liveThreads_; }
    void threadEnded() { --liveThreads_; }

  private:
    mutable std::recursive_mutex configLock_;
    Config config_;
    mutable std::mutex settingsLock_;
    std::shared_ptr<const Config> settings_;
    std::atomic<uint32_t> timeStamp_{0};

    mutable std::mutex lock_;
    NodePtr gotoGroup_;
    std::atomic<bool> hasGoto_{false};
    std::shared_ptr<HarvestRun> currentRun_;
    std::vector<ServerFailure> failures_;
    std::vector<std::shared_ptr<PartsStore>> partsStores_;
    std::atomic<int> liveThreads_{0};
    std::atomic<FreeSpaceFunction> freeSpace_;
};

// Counts a harvest thread as alive for its lifetime.
class LiveThread {
  public:
    explicit LiveThread(RunControl& control) : control_(control) { control_.threadStarted(); }
    ~LiveThread() { control_.threadEnded(); }
    LiveThread(const LiveThread&) = delete;
    LiveThread& operator=(const LiveThread&) = delete;

  private:
    RunControl& control_;
};

}  // namespace ql

#pragma once
// The server thread's hand-over record to one group thread. A fresh record
// is made for every group thread started, so that a replacement never shares
// a connection, decoder or record with a thread it replaced; the abandoned
// thread keeps its own alive through shared ownership until it ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "harvester/run/PoolOpening.h"
#include "harvester/tree/TreeNode.h"

namespace ql {

class Decoder;
class HarvestRun;
class NntpClient;
class PartsStore;
struct Config;
struct RunStats;

struct GroupJob {
    enum Result : int { kResultOk = 0, kResultNoConnection = 1, kResultConnectionLost = 3 };

    std::shared_ptr<HarvestRun> run;         // the run: control record, guard, statistics
    std::shared_ptr<const Config> settings;  // published when the group began
    std::shared_ptr<NntpClient> connection;
    NodePtr server;
    NodePtr group;
    std::shared_ptr<Decoder> decoder;
    std::shared_ptr<PartsStore> parts;  // the store of the settings' PartsDir
    // The server thread opened the connection and it answered ready (logged
    // in when the server has a login): the group thread uses it while it is
    // still open instead of opening its own.
    bool connectionReady = false;
    // How the group's extra connections are opened (none when null make).
    PoolOpening::Setup poolSetup;
    // The group thread's extra connections, under the run's guard (Stop wakes them).
    std::vector<std::shared_ptr<NntpClient>> pool;
    // Extra connections open or opening: the server thread's before the
    // group, the group thread's while it runs; what it leaves for the next
    // group it puts back before done.
    std::vector<std::shared_ptr<PoolOpening>> extras;

    std::atomic<int> result{kResultOk};  // written by the group thread
    std::atomic<int> stopRequest{0};     // written by the server thread
    std::atomic<int> done{0};            // set by the group thread as its last act
    // Set (under the run's guard) when the server thread gave the thread up;
    // atomic so that the check before a window call needs no lock.
    std::atomic<bool> abandoned{false};

    // The group thread's end wakes the server thread's wait at once: groups
    // of the same server follow each other without an idle pause.
    void markDone() {
        done = 1;
        signalDone();
    }
    void signalDone() {
        { std::lock_guard<std::mutex> guard(doneLock_); }
        doneWake_.notify_all();
    }
    // Until done is set, or ms have passed.
    void waitDone(std::int64_t ms) {
        std::unique_lock<std::mutex> lock(doneLock_);
        doneWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done != 0; });
    }

  private:
    std::mutex doneLock_;
    std::condition_variable doneWake_;
};

// The group thread routine; sets result and then done.
void processGroupThread(std::shared_ptr<GroupJob> job);

// QL_SERIAL_FETCH (set and not "0") sends each command only after the reply
// of the one before, as a measure of what the overlap gains.
bool serialFetch();

}  // namespace ql

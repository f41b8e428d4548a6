#pragma once
// The fetch worker of grpfetch: connect, log on, read the start date and the
// stored names of the group-list file, LIST or NEWGROUPS, merge into sorted
// unique names, write the file unless nothing was received. It reports to a
// FetchStatus and never touches a window.
//
// Threads: start() runs the fetch on a thread of its own; tick() is for the
// window's timer and stop() for the window closing, both from any thread.
// The destructor stops and joins the worker.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetcher/FetchArguments.h"
#include "fetcher/FetchStatus.h"
#include "nntp/NntpClient.h"

namespace ql {

// What the window's timer shows: the count, and the last line's group when
// it is fit to show.
struct FetchTick {
    std::string count;
    std::optional<std::string> lastGroup;
};

class GroupFetcher {
  public:
    // Creates the client for args.server now (the name is resolved here).
    // listPath is the group-list file: the server name in the working
    // directory for grpfetch.
    GroupFetcher(FetchArguments args, std::string listPath, FetchStatus& status);
    ~GroupFetcher();
    GroupFetcher(const GroupFetcher&) = delete;
    GroupFetcher& operator=(const GroupFetcher&) = delete;

    // Starts the worker thread once; false when it could not be started.
    bool start();
    // The fetch on the calling thread (what the worker thread runs).
    FetchOutcome run();
    // Makes the fetch end soon without writing anything: wakes a blocked
    // receive by shutting the connection down. Thread-safe, idempotent.
    void stop();
    // Waits for the worker thread, if one was started.
    void join();
    // True from start() until the worker's run() returns.
    bool running() const { return running_.load(); }

    // For the window's timer: nothing while no group has been received.
    std::optional<FetchTick> tick() const;
    int32_t progress() const { return progress_.load(); }

    const FetchArguments& arguments() const { return args_; }
    // The client, for tests (trace file) before start().
    NntpClient& client() { return client_; }
    // The clock of the file's first line (tests).
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

  private:
    FetchOutcome fetch();
    FetchOutcome end(FetchOutcome outcome, const std::string& message = std::string());

    FetchArguments args_;
    std::string listPath_;
    FetchStatus& status_;
    NntpClient client_;
    std::function<std::time_t()> clock_;

    std::atomic<int32_t> progress_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> running_{false};
    bool ownThread_ = false;  // set on the worker thread only
    mutable std::mutex lastLock_;
    std::string lastLine_;  // the last group line received, up to its first blank
    std::thread thread_;
};

}  // namespace ql

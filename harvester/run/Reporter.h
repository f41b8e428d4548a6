#pragma once
// What one harvest thread reports through its run: panel events, window
// messages, the named tree and settings edits and log lines, each dropped
// once the thread is no longer current (see HarvestRun). Window calls are
// made after the check, never under the run's guard.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "harvester/config/SettingsOwner.h"
#include "harvester/port/PanelEvents.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/tree/TreeEditor.h"

namespace ql {

struct GroupJob;

class Reporter {
  public:
    Reporter(std::shared_ptr<HarvestRun> run, const GroupJob* job)
        : run_(std::move(run)), job_(job) {}

    bool current() const { return run_->isCurrent(job_); }
    HarvestRun& run() const { return *run_; }

    void show(PanelEvent event);
    // The run's server and group counters as they stand, after change.
    void counters(CounterSnapshot::Change change, Counter counter = Counter::extracted);
    void post(int message);
    void send(int message);
    // The named edits of the tree and the master settings, on the main
    // thread (at once without a window); nothing once not current.
    NodePtr editTree(TreeEdit edit);
    void editSettings(SettingsEdit edit);
    void beep(int hz, int ms);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line written as it is, never used as a format.
    void logText(std::string_view line);
    // The pieces joined into one line, as log("%s%s...") writes them (each
    // piece up to its first NUL, the line cut to 4095 characters), without
    // the formatting: for the lines written for every article.
    void logJoined(std::initializer_list<std::string_view> pieces);
    template <class F>
    bool guarded(F&& f) {
        return run_->whileCurrent(job_, std::forward<F>(f));
    }

  private:
    std::shared_ptr<HarvestRun> run_;
    const GroupJob* job_;
};

}  // namespace ql

#pragma once
// What one harvest thread reports through its run: panel events, window
// messages, the named tree and settings edits and log lines, each dropped
// once the thread is no longer current (see HarvestRun). Window calls are
// made after the check, never under the run's guard.
//
// While gathering (the walk's articles up to a body's fetch), the events of
// the article's own controls (group position, article state, subject,
// lines, percent, rate) and the counts are not delivered one by one: each
// control's latest is kept and delivered, in the order they last changed,
// once kGatherIntervalMs has passed since the last delivery (looked at by
// gather()), at deliver(), and before any other window call. The window so
// shows the same final texts with fewer steps between them; of the kinds a
// window keeps (WindowPort::keptKinds) it gets each event at once. One
// thread uses a Reporter.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/ActivityLog.h"
#include "harvester/config/SettingsOwner.h"
#include "harvester/port/PanelEvents.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/tree/TreeEditor.h"

namespace ql {

struct GroupJob;
class WindowPort;

class Reporter {
  public:
    Reporter(std::shared_ptr<HarvestRun> run, const GroupJob* job)
        : run_(std::move(run)), job_(job) {}

    bool current() const { return run_->isCurrent(job_); }
    HarvestRun& run() const { return *run_; }

    static constexpr int64_t kGatherIntervalMs = 50;

    // A panel event. One the caller keeps (an lvalue) is copied into the
    // gathered one's storage, so that a text needs no allocation once it
    // has the room.
    template <class E>
    void show(E&& event);
    // The run's server and group counters as they stand, after change.
    void counters(CounterSnapshot::Change change, Counter counter = Counter::extracted);
    // Starts gathering, or goes on with it; delivers what is gathered when
    // the interval has passed.
    void gather();
    // Delivers what is gathered; gathering goes on.
    void deliver();
    // Delivers what is gathered and stops gathering.
    void stopGathering();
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
    bool hasLines() const { return lineCount_ != 0; }
    // The pieces joined into one line, as log("%s%s...") writes them (each
    // piece up to its first NUL, the line cut to 4095 characters), without
    // the formatting: for the lines written for every article. Lines kept
    // by addLine go first.
    void logJoined(std::initializer_list<std::string_view> pieces);
    // Lines kept, joined as logJoined joins them, until writeLines() writes
    // them one after the other under one guard, with f (work of the guard's
    // own, such as counting) under the same guard. At most kMaxLines; one
    // more writes those kept first, and so does every other line logged
    // here, so that the log's order is the order of the calls. The caller
    // writes them before anything it does logs without this Reporter.
    static constexpr size_t kMaxLines = 8;
    void addLine(std::initializer_list<std::string_view> pieces);
    // False when the thread is no longer current (nothing written, f not run).
    template <class F>
    bool writeLines(F&& f);
    bool writeLines() {
        return writeLines([] {});
    }
    template <class F>
    bool guarded(F&& f) {
        return run_->whileCurrent(job_, std::forward<F>(f));
    }

  private:
    // Gathered: the single-control events by slot, then the counts by counter.
    static constexpr size_t kEventSlots = 6, kCounterSlots = 5;
    // The slot of the event kind of variant index, -1 for those never gathered.
    static constexpr int slotOf(size_t index) {
        // GroupState to BodyRate, in the variant's order.
        return index >= 1 && index <= kEventSlots ? static_cast<int>(index - 1) : -1;
    }
    // Whether events of the kind are gathered now.
    bool gathers(uint32_t kind) const { return gathering_ && (kept_ & kind) == 0; }
    void showNow(PanelEvent event);
    // Without delivering what is gathered first.
    void postAlone(PanelEvent event);
    void keep(size_t slot) {
        changedAt_[slot] = ++changes_;
        gathered_ = true;
    }
    // The kept lines as views, for writing.
    size_t lineViews(std::array<std::string_view, kMaxLines + 1>& views) const;

    std::shared_ptr<HarvestRun> run_;
    const GroupJob* job_;
    bool gathering_ = false;
    uint32_t kept_ = 0;  // the window's kinds of which every event is to come
    bool gathered_ = false;
    int64_t deliveredMs_ = 0;
    uint32_t changes_ = 0;  // orders the slots by their last change
    std::array<std::optional<PanelEvent>, kEventSlots> events_{};
    std::array<uint32_t, kEventSlots + kCounterSlots> changedAt_{};  // 0: nothing gathered
    static constexpr size_t kLineMax = 4095;
    std::unique_ptr<char[]> lines_;  // the kept lines, one after the other
    std::array<size_t, kMaxLines> lineEnds_{};
    size_t lineCount_ = 0;
};

static_assert(std::is_same_v<std::variant_alternative_t<1, PanelEvent>, GroupState> &&
                  std::is_same_v<std::variant_alternative_t<6, PanelEvent>, BodyRate>,
              "the gathered kinds are GroupState to BodyRate");

template <class E>
void Reporter::show(E&& event) {
    using Kind = std::decay_t<E>;
    if constexpr (std::is_same_v<Kind, PanelEvent>) {
        showNow(std::forward<E>(event));
    } else {
        constexpr size_t index = panelEventIndex<Kind>();
        static_assert(index < std::variant_size_v<PanelEvent>);
        constexpr int slot = slotOf(index);
        if constexpr (slot >= 0) {
            bool gathered = gathers(panelKind<Kind>());
            // A group's name or limit is no step of an article.
            if constexpr (std::is_same_v<Kind, GroupState>)
                gathered = gathered && event.phase == GroupPhase::position;
            // One the window keeps goes at once, in place of the state
            // gathered before it, the other controls' steps still gathered.
            if constexpr (std::is_same_v<Kind, ArticleState>) {
                if (gathered && (kept_ & articlePhaseKind(event.phase)) != 0) {
                    changedAt_[static_cast<size_t>(slot)] = 0;
                    postAlone(PanelEvent(std::in_place_index<index>, std::forward<E>(event)));
                    return;
                }
            }
            if (gathered) {
                std::optional<PanelEvent>& held = events_[static_cast<size_t>(slot)];
                if (held && held->index() == index) {
                    *std::get_if<index>(&*held) = std::forward<E>(event);
                } else {
                    held.emplace(std::in_place_index<index>, std::forward<E>(event));
                }
                keep(static_cast<size_t>(slot));
                return;
            }
        }
        showNow(PanelEvent(std::in_place_index<index>, std::forward<E>(event)));
    }
}

template <class F>
bool Reporter::writeLines(F&& f) {
    std::array<std::string_view, kMaxLines + 1> views;
    const size_t n = lineViews(views);
    const bool ran = guarded([&] {
        writeLogLines(std::span<const std::string_view>(views.data(), n));
        f();
    });
    lineCount_ = 0;
    return ran;
}

}  // namespace ql

/*
 * Carries one harvest thread's output to the window, the tree, the settings and the activity log,
 * and drops it once the run no longer counts that thread as current. Panel events held back by
 * show() or counters() wait in numbered slots until deliver() posts them, and the window calls
 * here other than postAlone() deliver first to keep the order. Log lines wait in a separate
 * buffer, which deliver() does not write.
 */
#include "harvester/run/Reporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "common/ActivityLog.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/RunControl.h"
#include "platform/Clock.h"

namespace ql {

void Reporter::showNow(PanelEvent event) {
    if (run_->control.window == nullptr) return;
    deliver();
    postAlone(std::move(event));
}

void Reporter::postAlone(PanelEvent event) {
    WindowPort* window = run_->control.window;
    if (window != nullptr && current()) window->postEvent(std::move(event));
}

// The window's kept kinds are asked for afresh on each call. With the last delivery at 1000 ms, a
// call at 1049 leaves the events waiting and one at 1050 delivers them.
void Reporter::gather() {
    WindowPort* window = run_->control.window;
    gathering_ = window != nullptr;
    kept_ = window != nullptr ? window->keptKinds() : 0;
    if (gathered_ && coarseMonotonicMillis() - deliveredMs_ >= kGatherIntervalMs) deliver();
}

void Reporter::stopGathering() {
    deliver();
    gathering_ = false;
}

void Reporter::deliver() {
    if (!gathered_) return;
    gathered_ = false;
    deliveredMs_ = coarseMonotonicMillis();
    std::array<uint8_t, kEventSlots + kCounterSlots> order{};
    size_t n = 0;
    bool counts = false;
    for (size_t i = 0; i < changedAt_.size(); ++i) {
        if (changedAt_[i] == 0) continue;
        order[n++] = static_cast<uint8_t>(i);
        counts = counts || i >= kEventSlots;
    }
    // Oldest change first: if slot 2 was last stamped 5 and slot 6 was stamped 3, slot 6 is posted
    // before slot 2.
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
              [&](uint8_t a, uint8_t b) { return changedAt_[a] < changedAt_[b]; });
    changes_ = 0;
    // Stamps are cleared before the check below, so what a thread no longer current had gathered
    // is discarded, not retried.
    for (size_t i = 0; i < n; ++i) changedAt_[order[i]] = 0;
    // A count shows the counters as they stand now: its latest.
    CounterSnapshot snapshot;
    // The counters are copied under the guard, and posting waits until it is released.
    const bool live = counts ? guarded([&] {
        snapshot.server = run_->stats.server;
        snapshot.group = run_->stats.group;
    })
                             : current();
    WindowPort* window = run_->control.window;
    if (!live || window == nullptr) return;
    for (size_t i = 0; i < n; ++i) {
        const size_t slot = order[i];
        if (slot < kEventSlots) {
            // The moved-from event keeps its variant index, so show() can assign into it next
            // time; the zero stamp marks the slot as empty.
            window->postEvent(std::move(*events_[slot]));
        } else {
            snapshot.counter = static_cast<Counter>(slot - kEventSlots);
            window->postEvent(snapshot);
        }
    }
}

void Reporter::counters(CounterSnapshot::Change change, Counter counter) {
    WindowPort* window = run_->control.window;
    if (window == nullptr) return;
    // Only the counter's slot is stamped here, so ten counts of one counter between deliveries
    // become a single snapshot.
    if (change == CounterSnapshot::Change::counted && gathers(panelKind<CounterSnapshot>())) {
        keep(kEventSlots + static_cast<size_t>(counter));
        return;
    }
    deliver();
    CounterSnapshot snapshot{change, counter};
    if (!guarded([&] {
            snapshot.server = run_->stats.server;
            snapshot.group = run_->stats.group;
        })) {
        return;
    }
    window->postEvent(snapshot);
}

void Reporter::post(int message) {
    WindowPort* window = run_->control.window;
    deliver();
    if (window != nullptr && current()) window->post(message);
}

void Reporter::send(int message) {
    WindowPort* window = run_->control.window;
    deliver();
    if (window != nullptr && current()) window->send(message);
}

// Without a window the edit is made here, under the guard, so that a thread
// abandoned meanwhile changes nothing; through a window it is made on the
// window's thread, outside the guard.
NodePtr Reporter::editTree(TreeEdit edit) {
    RunControl& control = run_->control;
    if (control.window == nullptr) {
        NodePtr node;
        // If the guard refuses, the edit does not run and node stays null, so callers must expect
        // a null result.
        guarded([&] { node = applyTreeEdit(control.tree, edit); });
        return node;
    }
    deliver();
    if (!current()) return nullptr;
    return control.window->editTree(control.tree, std::move(edit));
}

void Reporter::editSettings(SettingsEdit edit) {
    RunControl& control = run_->control;
    if (control.window == nullptr) {
        guarded([&] { control.editSettings(edit); });
        return;
    }
    deliver();
    if (!current()) return;
    control.window->editSettings(control, edit);
}

void Reporter::beep(int hz, int ms) {
    WindowPort* window = run_->control.window;
    deliver();
    if (window != nullptr && current()) window->beep(hz, ms);
}

void Reporter::log(const char* format, ...) {
    // Longer text is cut to 4095 characters plus the terminator.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    logText(buffer);
}

void Reporter::logText(std::string_view line) {
    if (lineCount_ == 0) {
        guarded([&] { writeLogLine(line); });
        return;
    }
    // Room for eight kept lines and the new one.
    std::array<std::string_view, kMaxLines + 1> views;
    size_t n = lineViews(views);
    views[n++] = line;
    // Resetting the count leaves the buffer untouched, so the views stay valid for the write; if
    // the guard refuses, the kept lines are lost as well.
    lineCount_ = 0;
    guarded([&] { writeLogLines(std::span<const std::string_view>(views.data(), n)); });
}

void Reporter::logJoined(std::initializer_list<std::string_view> pieces) {
    addLine(pieces);
    writeLines();
}

void Reporter::addLine(std::initializer_list<std::string_view> pieces) {
    if (lineCount_ == kMaxLines) writeLines();
    if (!lines_) lines_ = std::make_unique<char[]>(kMaxLines * kLineMax);
    // Lines lie end to end without separators: after lines of 10 and 20 characters the ends are 10
    // and 30, and the next starts at 30.
    const size_t start = lineCount_ == 0 ? 0 : lineEnds_[lineCount_ - 1];
    size_t end = start;
    for (std::string_view piece : pieces) {
        piece = piece.substr(0, piece.find('\0'));
        // Caps the whole line, not the piece: after 4000 characters, a piece of 200 adds only 95.
        // This also keeps eight lines within the buffer.
        const size_t n = std::min(piece.size(), start + kLineMax - end);
        std::memcpy(lines_.get() + end, piece.data(), n);
        end += n;
    }
    lineEnds_[lineCount_++] = end;
}

size_t Reporter::lineViews(std::array<std::string_view, kMaxLines + 1>& views) const {
    size_t start = 0;
    for (size_t i = 0; i < lineCount_; ++i) {
        views[i] = std::string_view(lines_.get() + start, lineEnds_[i] - start);
        start = lineEnds_[i];
    }
    return lineCount_;
}

}  // namespace ql

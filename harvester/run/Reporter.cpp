#include "harvester/run/Reporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/ActivityLog.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/RunControl.h"

namespace ql {

void Reporter::show(PanelEvent event) {
    WindowPort* window = run_->control.window;
    if (window != nullptr && current()) window->postEvent(std::move(event));
}

void Reporter::counters(CounterSnapshot::Change change, Counter counter) {
    WindowPort* window = run_->control.window;
    if (window == nullptr) return;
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
    if (window != nullptr && current()) window->post(message);
}

void Reporter::send(int message) {
    WindowPort* window = run_->control.window;
    if (window != nullptr && current()) window->send(message);
}

// Without a window the edit is made here, under the guard, so that a thread
// abandoned meanwhile changes nothing; through a window it is made on the
// window's thread, outside the guard.
NodePtr Reporter::editTree(TreeEdit edit) {
    RunControl& control = run_->control;
    if (control.window == nullptr) {
        NodePtr node;
        guarded([&] { node = applyTreeEdit(control.tree, edit); });
        return node;
    }
    if (!current()) return nullptr;
    return control.window->editTree(control.tree, std::move(edit));
}

void Reporter::editSettings(SettingsEdit edit) {
    RunControl& control = run_->control;
    if (control.window == nullptr) {
        guarded([&] { control.editSettings(edit); });
        return;
    }
    if (!current()) return;
    control.window->editSettings(control, edit);
}

void Reporter::beep(int hz, int ms) {
    WindowPort* window = run_->control.window;
    if (window != nullptr && current()) window->beep(hz, ms);
}

void Reporter::log(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    guarded([&] { writeLogLine(buffer); });
}

void Reporter::logText(std::string_view line) {
    guarded([&] { writeLogLine(line); });
}

void Reporter::logJoined(std::initializer_list<std::string_view> pieces) {
    char buffer[4096];
    size_t used = 0;
    for (std::string_view piece : pieces) {
        piece = piece.substr(0, piece.find('\0'));
        const size_t n = std::min(piece.size(), sizeof buffer - 1 - used);
        std::memcpy(buffer + used, piece.data(), n);
        used += n;
    }
    guarded([&] { writeLogLine(std::string_view(buffer, used)); });
}

}  // namespace ql

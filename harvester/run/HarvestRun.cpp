#include "harvester/run/HarvestRun.h"

#include <cstdarg>
#include <cstdio>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/RunControl.h"
#include "nntp/NntpClient.h"

namespace ql {

bool HarvestRun::currentLocked(const GroupJob* job) const {
    return !abandoned_ && (job == nullptr || !job->abandoned);
}

bool HarvestRun::isCurrent(const GroupJob* job) const {
    std::lock_guard<std::mutex> guard(guard_);
    return currentLocked(job);
}

bool HarvestRun::abandon() {
    std::shared_ptr<NntpClient> connection;
    std::shared_ptr<GroupJob> job;
    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> guard(guard_);
        wasRunning = !endReported_;
        abandoned_ = true;
        connection = connection_;
        job = job_.lock();
    }
    if (connection != nullptr) connection->interrupt();
    if (job != nullptr && job->connection != nullptr) job->connection->interrupt();
    return wasRunning;
}

void HarvestRun::wake() {
    std::shared_ptr<NntpClient> connection;
    std::shared_ptr<GroupJob> job;
    {
        std::lock_guard<std::mutex> guard(guard_);
        connection = connection_;
        job = job_.lock();
    }
    if (connection != nullptr) connection->interrupt();
    if (job != nullptr && job->connection != nullptr) job->connection->interrupt();
}

void HarvestRun::reportEnd(int message) {
    {
        std::lock_guard<std::mutex> guard(guard_);
        if (abandoned_) return;
        endReported_ = true;
    }
    // From here the stop watch reports nothing: this is the run's one end.
    if (control.window != nullptr) control.window->send(message);
}

void HarvestRun::abandonJob(GroupJob& job) {
    {
        std::lock_guard<std::mutex> guard(guard_);
        job.abandoned = true;
    }
    if (job.connection != nullptr) job.connection->interrupt();
}

void HarvestRun::setServerConnection(std::shared_ptr<NntpClient> connection) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(guard_);
        connection_ = connection;
        wake = abandoned_;
    }
    // A connection made after the run was given up is woken at once.
    if (wake && connection != nullptr) connection->interrupt();
}

void HarvestRun::setActiveJob(const std::shared_ptr<GroupJob>& job) {
    std::lock_guard<std::mutex> guard(guard_);
    job_ = job;
}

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

NodePtr Reporter::editTree(TreeEdit edit) {
    RunControl& control = run_->control;
    if (!current()) return nullptr;
    if (control.window == nullptr) return applyTreeEdit(control.tree, edit);
    return control.window->editTree(control.tree, std::move(edit));
}

void Reporter::editSettings(SettingsEdit edit) {
    RunControl& control = run_->control;
    if (!current()) return;
    if (control.window == nullptr) {
        control.editSettings(edit);
    } else {
        control.window->editSettings(control, edit);
    }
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

void Reporter::logText(const std::string& line) {
    guarded([&] { writeLogLine(line); });
}

}  // namespace ql

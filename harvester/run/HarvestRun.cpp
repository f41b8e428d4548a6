#include "harvester/run/HarvestRun.h"

#include "harvester/port/WindowPort.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/RunControl.h"
#include "nntp/NntpClient.h"

namespace ql {

bool HarvestRun::currentLocked(const GroupJob* job) const {
    return !abandoned_ && (job == nullptr || !job->abandoned);
}

bool HarvestRun::isCurrent(const GroupJob* job) const {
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

}  // namespace ql

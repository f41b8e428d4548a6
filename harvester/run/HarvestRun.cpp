/*
 * Keeps the connections of one run where another thread can reach them, and decides who may still
 * report. The giving-up calls follow one pattern: under the guard they set a mark and copy the
 * shared pointers, then they interrupt the copies with the guard released. The setters that
 * register connections take the same guard and look at the marks, so a connection is either seen
 * by the thread giving up or interrupted by the one registering it.
 */
#include "harvester/run/HarvestRun.h"

#include "harvester/port/WindowPort.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/RunControl.h"
#include "nntp/NntpClient.h"

namespace ql {

// An abandoned run makes each of its jobs stale, while an abandoned job leaves the run itself
// current. A null job asks about the run alone.
bool HarvestRun::currentLocked(const GroupJob* job) const {
    return !abandoned_ && (job == nullptr || !job->abandoned);
}

bool HarvestRun::isCurrent(const GroupJob* job) const {
    return currentLocked(job);
}

bool HarvestRun::abandon() {
    std::shared_ptr<NntpClient> connection;
    std::shared_ptr<GroupJob> job;
    std::vector<std::shared_ptr<NntpClient>> jobConnections;
    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> guard(guard_);
        // Read in the same locked step that sets the mark: if reportEnd() came first this returns
        // false, if abandon() did, reportEnd() sends nothing.
        wasRunning = !endReported_;
        abandoned_ = true;
        connection = connection_;
        // The job is held weakly; one already destroyed gives null here and an empty connection
        // list.
        job = job_.lock();
        jobConnections = jobConnectionsLocked(job.get());
    }
    if (connection != nullptr) connection->interrupt();
    interruptAll(jobConnections);
    return wasRunning;
}

void HarvestRun::wake() {
    std::shared_ptr<NntpClient> connection;
    std::shared_ptr<GroupJob> job;
    std::vector<std::shared_ptr<NntpClient>> jobConnections;
    {
        std::lock_guard<std::mutex> guard(guard_);
        connection = connection_;
        job = job_.lock();
        jobConnections = jobConnectionsLocked(job.get());
    }
    if (connection != nullptr) connection->interrupt();
    interruptAll(jobConnections);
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
    std::vector<std::shared_ptr<NntpClient>> connections;
    {
        std::lock_guard<std::mutex> guard(guard_);
        job.abandoned = true;
        connections = jobConnectionsLocked(&job);
    }
    interruptAll(connections);
}

std::vector<std::shared_ptr<NntpClient>> HarvestRun::jobConnectionsLocked(const GroupJob* job) {
    std::vector<std::shared_ptr<NntpClient>> all;
    if (job == nullptr) return all;
    if (job->connection != nullptr) all.push_back(job->connection);
    // Pool entries must not be null, since interruptAll() calls each without a check.
    all.insert(all.end(), job->pool.begin(), job->pool.end());
    return all;
}

void HarvestRun::interruptAll(const std::vector<std::shared_ptr<NntpClient>>& connections) {
    for (const auto& connection : connections) connection->interrupt();
}

void HarvestRun::setJobPool(GroupJob& job, std::vector<std::shared_ptr<NntpClient>> pool) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(guard_);
        // Copied, not moved: the local list is still needed after the guard is released.
        job.pool = pool;
        wake = abandoned_ || job.abandoned;
    }
    // Connections made after a Stop or an abandon are woken at once.
    if (wake) interruptAll(pool);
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

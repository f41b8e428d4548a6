#include "harvester/run/GroupWalk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/multipart/PartsStore.h"
#include "harvester/run/ConnectAttempts.h"
#include "harvester/run/FetchPool.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/GroupRules.h"
#include "harvester/run/GroupWalkLookAhead.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "platform/FileSystem.h"
#include "platform/ThreadPriority.h"

namespace ql {
namespace {

constexpr int kOpenAttempts = 15;
constexpr int kRetriesPerArticle = 3;

const char* const kDashes = "---------------------------------------------------------------";

}  // namespace

bool serialFetch() {
    const char* value = std::getenv("QL_SERIAL_FETCH");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void processGroupThread(std::shared_ptr<GroupJob> job) {
    LiveThread live(job->run->control);
    GroupWalk(std::move(job)).run();
}

GroupWalk::GroupWalk(std::shared_ptr<GroupJob> job)
    : job_(job),
      report_(job->run, job.get()),
      control_(job->run->control),
      state_(control_.state),
      config_(*job->settings),
      conn_(*job->connection),
      decoder_(*job->decoder),
      parts_(*job->parts),
      serverName_(job->server->name()),
      groupName_(job->group->name()),
      position_{GroupPhase::position, groupName_} {}

GroupWalk::~GroupWalk() = default;

void GroupWalk::lookAhead() {
    if (lookAhead_ && live()) lookAhead_->run(current_, last_);
}

void GroupWalk::stopRun() {
    report_.guarded([&] { state_.running = false; });
}

void GroupWalk::loadFilterFile() {
    if (config_.FilterEnabled != 0 && !config_.FilterFile.empty()) {
        loadFilters(config_.FilterFile, filters_);
    }
}

void GroupWalk::run() {
    job_->result = GroupJob::kResultOk;
    if (std::string warning = groupNameWarning(serverName_, groupName_); !warning.empty()) {
        // Never asked for: the group record refuses the name, or the files
        // would go outside the output directory. The stored number stays.
        report_.logText(warning);
        job_->markDone();
        return;
    }
    report_.guarded([&] {
        if (FILE* f = std::fopen("lastgroup", "w")) {
            std::fprintf(f, "%s:%s\n", serverName_.c_str(), groupName_.c_str());
            std::fclose(f);
        }
    });
    if (!openConnection()) {
        report_.log("Error: processGroupThread - can not connect to %s", serverName_.c_str());
        status(ServerPhase::noResponse);
        job_->result = GroupJob::kResultNoConnection;
        job_->markDone();
        return;
    }
    status(ServerPhase::connected);
    if (!setCurrentThreadPriority(config_.PriorityClass, config_.PriorityValue)) {
        report_.log("Error: processGroupThread - can not adjust priority");
    }
    outputDir_ = config_.OutputDir + groupName_;
    notedTimeStamp_ = config_.TimeStamp;
    decoder_.setOutputPath(outputDir_.c_str());
    if (config_.PostProcessingEnabled != 0 && !config_.PostProcessCommand.empty()) {
        decoder_.setOutputPostProcessor(config_.PostProcessCommand.c_str());
    }
    conn_.setTraceFile(state_.traceFile());
    // The extras select the group beside the first connection's GROUP.
    for (auto& extra : job_->extras) extra->select(groupName_);
    std::unique_ptr<NewsGroup> group = conn_.setGroup(groupName_.c_str());
    if (group == nullptr) {
        report_.log("Error: processGroupThread - can not set group %s on %s", groupName_.c_str(),
                    serverName_.c_str());
        report_.log("   Login failed?, Group does not exist?, Proxy Failed?");
        end();
        return;
    }
    report_.log("\n%s\nProcessing group %s at %s%s", kDashes, groupName_.c_str(),
                standardDateTime(std::time(nullptr)).c_str(), kDashes);
    // Part files a killed run left outside the index.
    if (report_.current()) parts_.removeUnlistedParts();
    workOutRange(group->first(), group->last());
    if (last_ >= start_) {
        loadFilterFile();
        total_ = last_ - start_ + 1;
        fetch_ = std::make_unique<FetchPool>(conn_, serialFetch(), &state_.running);
        // The group's for the whole walk: the pool gives it to each connection it adds.
        fetch_->setBandwidthLimit(config_.BandwidthLimit);
        fetch_->setLog([this](const std::string& line) { report_.logText(line); });
        growPool();
        lookAhead_ = std::make_unique<GroupWalkLookAhead>(
            *fetch_, config_, filters_, decoder_,
            [this](const ArticleHeader& header, int32_t lines) {
                return overPartLimit(lines) || sizeCull(header, lines) != SizeCull::none;
            });
        // What was gathered is shown while the server is waited for.
        fetch_->setWhileWaiting([this] {
            report_.deliver();
            lookAhead();
        });
        walk();
        report_.stopGathering();
        fetch_->sayRefusals();
        lookAhead_.reset();  // it points at the fetch
        // The extras left open or opening go to the next group; commands
        // still in flight close a connection: the next owner opens its own.
        std::vector<std::shared_ptr<PoolOpening>> extras = fetch_->handBack();
        fetch_.reset();
        // An abandoned walk's extras are no one's: the run no longer knows them.
        if (lostForGood_ || !report_.current()) {
            for (auto& extra : extras) extra->interrupt();
        }
        if (lostForGood_) {
            job_->markDone();
            return;
        }
        if (report_.current()) job_->extras = std::move(extras);
        netscapeUpdate();
    }
    end();
}

// The server thread's connection when it is open and ready, else one of
// its own, with doubling waits while the server says it is not ready.
bool GroupWalk::openConnection() {
    if (job_->connectionReady && !conn_.isClosed()) return true;
    int rc = conn_.open();
    job_->connectionReady = false;
    ConnectAttempts tries(state_, kOpenAttempts, ConnectAttempts::Pause::doubling);
    while (rc == 2 && live()) {
        tries.next();
        status(ServerPhase::notReadyWaiting);
        tries.wait();
        if (tries.last()) {
            report_.log(
                "Error: processGroupThread - giving up on %s.  It is never going to be ready",
                serverName_.c_str());
            return false;
        }
        report_.log("%s is alive, but not ready to accept queries, waiting...",
                    serverName_.c_str());
        rc = conn_.open();
    }
    // Ready now, for the next group too.
    if (rc == 1) job_->connectionReady = true;
    return rc != 0;
}

void GroupWalk::workOutRange(ArticleNumber first, ArticleNumber last) {
    first_ = first;
    last_ = last;
    ArticleRange range = articleRange(job_->group->nextArticle(), first, last);
    if (range.tooMany != 0) {
        report_.log("%" PRId64 " Articles is way too many to process", range.tooMany);
        report_.log("Starting at article %" PRId64 " (%d from the latest article)", range.capped,
                    static_cast<int>(kMaxArticlesPerGroup));
    }
    start_ = range.start;
    // The node keeps the last article processed: nothing of this range yet.
    report_.guarded([&] { job_->group->setNextArticle(start_ - 1); });
}

// An article during which the connection was lost is fetched again on a new
// connection right away; a server that drops it every time ends the group
// as a lost connection, the article still unrecorded for the next run.
void GroupWalk::walk() {
    lookAhead_->restart(start_ - 1);
    for (current_ = start_; current_ <= last_; ++current_) {
        fetch_->sayRefusals();
        Next next = article();
        // Lines an article kept go out before anything else is logged.
        if (report_.hasLines()) report_.writeLines();
        if (next == Next::Leave) return;
        bool givenUp = false;
        if (next == Next::Retry) {
            if (++lostOnArticle_ <= kRetriesPerArticle) {
                if (reconnect()) continue;
            } else {
                givenUp = true;
            }
            next = Next::Lost;
        } else {
            lostOnArticle_ = 0;
        }
        if (next == Next::Lost) {
            lostConnection(givenUp);
            return;
        }
    }
}

// Up to 15 attempts with doubling waits; on success the article before the
// current one, during which the connection was lost, is processed again.
bool GroupWalk::reconnect() {
    fetch_->reset();
    lookAhead_->restart(current_ - 1);
    report_.log("Error: processGroupThread - connection lost - reconnecting");
    status(ServerPhase::connecting);
    conn_.setTraceFile(state_.traceFile());
    ConnectAttempts tries(state_, kOpenAttempts, ConnectAttempts::Pause::doubling);
    bool connected = false;
    while (tries.next() && report_.current()) {
        int rc = conn_.open();
        if (rc == 1) {
            connected = true;
            break;
        }
        if (rc == 2) {
            report_.log("Server is alive, but says it's not ready to handle queries - retrying");
        } else {
            report_.log("Error: processGroupThread - can not re-establish connection - retrying");
        }
        if (!tries.wait()) return false;
    }
    if (!connected) return false;
    report_.log("Re-Connected");
    status(ServerPhase::reconnected);
    conn_.setTraceFile(state_.traceFile());
    if (conn_.setGroup(groupName_.c_str()) != nullptr) {
        current_ -= 1;
        report_.log("Re-processing group %s", groupName_.c_str());
    } else {
        report_.log("Error: processGroupThread - cannot set group to %s", groupName_.c_str());
    }
    lookAhead_->restart(current_ - 1);
    fetch_->reopen();
    return true;
}

void GroupWalk::growPool() {
    const int total = job_->server->connections();
    if (!job_->poolSetup.make) return;
    GroupJob& job = *job_;
    HarvestRun& run = *job_->run;
    fetch_->grow(total, serverName_, groupName_, job_->poolSetup, std::move(job_->extras),
                 [&run, &job](const std::vector<std::shared_ptr<NntpClient>>& all) {
                     run.setJobPool(job, all);
                 });
}

void GroupWalk::lostConnection(bool givenUp) {
    if (givenUp) {
        // Each reconnection worked: the server drops this article's
        // connection every time, and the rest of the group waits for a later run.
        report_.log(
            "Error: processGroupThread - connection lost %d times on article %lld - giving up "
            "group %s",
            lostOnArticle_, static_cast<long long>(current_), groupName_.c_str());
    } else {
        report_.log("Error: processGroupThread - cannot re-establish connection");
    }
    if (state_.running) {
        report_.guarded([&] {
            control_.noteServerFailure({serverName_, false, givenUp ? groupName_ : std::string()});
        });
    }
    status(ServerPhase::disconnected);
    fetch_->reset();
    fetch_->end();
    conn_.close();
    job_->result = GroupJob::kResultConnectionLost;
    // Done only once the pool is gone: the server thread hands this
    // connection to the next group as soon as it sees done.
    lostForGood_ = true;
}

void GroupWalk::end() {
    report_.stopGathering();
    header_.reset();
    // Removing it only succeeds when it holds nothing at all, which covers
    // "no plain file": anything else in it would have kept it all the same.
    if (report_.current()) removeDirectory(outputDir_);
    filters_.clear();
    flushLog();
    job_->markDone();
}

void GroupWalk::makeOutputDirectory() {
    if (directoryCreated_ || !report_.current()) return;
    makeDirectory(outputDir_);
    directoryCreated_ = true;
}

}  // namespace ql

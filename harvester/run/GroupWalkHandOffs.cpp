// The group thread's statistics and its hand-offs: a new file (tree, counts,
// post-processing, limits), a repost, a part of a multipart post, and the
// Netscape update after the walk.

#include <ctime>

#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/multipart/PartsCleanup.h"
#include "harvester/multipart/PartsStore.h"
#include "harvester/netscape/NetscapeUpdate.h"
#include "harvester/port/WindowPort.h"
#include "harvester/records/FileStat.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/FetchPool.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/GroupRules.h"
#include "harvester/run/GroupWalk.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "harvester/tree/ServerTree.h"
#include "platform/Process.h"

namespace ql {

// One event of the statistics table: the group and server counters and
// their panel texts (a file extracted also counts for the run).
void GroupWalk::count(Stat stat, double bytes) {
    if (!report_.guarded([&] { countLocked(stat, bytes); })) return;
    report_.counters(CounterSnapshot::Change::counted, counterOf(stat));
}

Counter GroupWalk::counterOf(Stat stat) {
    static const Counter kCounters[] = {Counter::culled, Counter::filtered,  Counter::filtered,
                                        Counter::parts,  Counter::extracted, Counter::reposts};
    return kCounters[static_cast<int>(stat)];
}

void GroupWalk::countLocked(Stat stat, double bytes) {
    RunStats& stats = report_.run().stats;
    const Counter counter = counterOf(stat);
    if (stat == Stat::Extracted) {
        stats.runExtracted++;
        stats.runExtractedBytes += bytes;
    }
    stats.group.add(counter, bytes);
    stats.server.add(counter, bytes);
}

bool GroupWalk::extracted(const FileStat& record) {
    const NodePtr& group = job_->group;
    report_.editTree(AddFileNode{record.name(), group});
    report_.log("   Decoded \"%s\"", record.name().c_str());
    count(Stat::Extracted, record.size());
    RunStats& stats = report_.run().stats;
    int32_t groupExtracted = 0, runExtracted = 0;
    double runBytes = 0;
    report_.guarded([&] {
        groupExtracted = stats.group.extracted;
        runExtracted = stats.runExtracted;
        runBytes = stats.runExtractedBytes;
    });
    if (groupExtracted != 0 && groupExtracted % 10 == 0) report_.post(UM_SAVE_CONFIG);
    postProcess(record);

    if (config_.MaxNumArticles != 0 && runExtracted >= config_.MaxNumArticles) {
        report_.log("Reached maximum number of extracted articles (%lu)",
                    static_cast<unsigned long>(runExtracted));
        report_.show(GroupState{GroupPhase::binariesLimit, groupName_});
        stopRun();
        return true;
    }
    if (config_.MaxDownloadSize != 0 &&
        static_cast<long>(megabytes(runBytes)) >= config_.MaxDownloadSize) {
        report_.log("Reached maximum amount of extracted articles %lu Mb",
                    static_cast<unsigned long>(config_.MaxDownloadSize));
        report_.show(GroupState{GroupPhase::megabytesLimit, groupName_});
        stopRun();
        return true;
    }
    return false;
}

void GroupWalk::repost(const FileStat& record) {
    report_.log("   A repost");
    count(Stat::Repost, record.size());
}

// The user's command gets the extension and the path as positional
// parameters of /bin/sh, never pasted into the command text.
void GroupWalk::postProcess(const FileStat& record) {
    const std::string& command = config_.PostProcessCommand;
    if (config_.PostProcessingEnabled == 0 || command.empty() || !report_.current()) return;
    const bool logSpawn = config_.LogSpawn != 0;
    if (logSpawn) report_.log("   Post processing with \"%s\"", command.c_str());
    // A question mark stands in for a missing or empty extension, so the command's first parameter
    // is not blank.
    std::string extension(1, '?');
    if (record.hasExtension() && !record.extension().empty()) extension.assign(record.extension());
    const std::string& path = record.fullPath();
    if (logSpawn) {
        // The quotes only mark a path with spaces in the log; the command receives the path
        // separately below.
        const char* shape = path.find(' ') != std::string::npos ? "%s %s \"%s\"" : "%s %s %s";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::string line =
            formatBounded(4096 - 7, shape, command.c_str(), extension.c_str(), path.c_str());
#pragma GCC diagnostic pop
        report_.logText(line);
    }
    runDetachedShell(command, {extension, path});
}

void GroupWalk::multipartBranch(std::optional<std::string>& body, int32_t lines) {
    report_.log("   Processing as part-multipart");
    articleStatus(ArticlePhase::multipartProcessing);
    count(Stat::Part, lines * kPartBytesPerLine);
    makeOutputDirectory();
    switch (applyPartsDriveRule(config_, control_.freeMegabytesFor(config_.PartsDir), parts_)) {
        case PartsDriveResult::multipartOff:
            report_.guarded([&] { config_.MultipartEnabled = 0; });
            // The master settings belong to the main thread.
            report_.editSettings(SettingsEdit::multipartOff);
            break;
        case PartsDriveResult::stopRun:
            stopRun();
            break;
        case PartsDriveResult::enough:
        case PartsDriveResult::partsRemoved:
            break;
    }
    if (!report_.current()) {
        body.reset();
        return;
    }
    joinedPost_ = CompletedPost();
    // The part's storage receives a later body: none to fault in afresh.
    body = parts_.storePart(*header_, std::move(*body), completedPosts_, completedParts_,
                            config_.MaxPartAge, std::time(nullptr), &joinedPost_,
                            [this](std::string&& stored) { fetch_->recycle(std::move(stored)); });
    if (joinedPost_.storeError != 0) {
        // The part is not stored: the run stops before its number is recorded,
        // so that the next run fetches it again.
        report_.log("Error: processGroupThread - parts drive is near full - stopping");
        stopRun();
    }
}

void GroupWalk::netscapeUpdate() {
    if (config_.NetscapeDir.empty() || !report_.current()) return;
    // The article at current_ does not count as done: 501 gives 500. Zero is handled apart because
    // 0 - 1 would become a huge unsigned number.
    unsigned long lastDone = current_ == 0 ? 0 : static_cast<unsigned long>(current_ - 1);
    updateNetscapeNews(config_.NetscapeDir, serverName_, groupName_, lastDone);
}

}  // namespace ql

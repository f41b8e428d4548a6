// The group thread's statistics and its hand-offs: a new file (tree, counts,
// post-processing, limits), a repost, a part of a multipart post, and the
// Netscape update after the walk.

#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/multipart/PartsCleanup.h"
#include "harvester/multipart/PartsStore.h"
#include "harvester/netscape/NetscapeUpdate.h"
#include "harvester/port/WindowPort.h"
#include "harvester/records/FileStat.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/GroupWalk.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "harvester/tree/ServerTree.h"
#include "platform/Process.h"

namespace ql {
namespace {

std::string countText(int32_t n) {
    return formatBounded(64, "%ld", static_cast<long>(n));
}
std::string mbText(double bytes) {
    return formatBounded(64, "%1.1f", megabytes(bytes));
}

struct Counter {
    int32_t StatBlock::*count;
    double StatBlock::*bytes;
    int serverCount, serverMb, groupCount, groupMb;
    bool serverFirst;  // the window gets the server's two texts before the group's
};

}  // namespace

// One event of the statistics table: the group and server counters and
// their messages (a file extracted also counts for the run).
void GroupWalk::count(Stat stat, double bytes) {
    static const Counter kCounters[] = {
        {&StatBlock::culled, &StatBlock::culledBytes, UM_SRV_CULLED, UM_SRV_CULLED_MB,
         UM_GRP_CULLED, UM_GRP_CULLED_MB, false},
        {&StatBlock::filtered, &StatBlock::filteredBytes, UM_SRV_FILTERED, UM_SRV_FILTERED_MB,
         UM_GRP_FILTERED, UM_GRP_FILTERED_MB, false},
        {&StatBlock::filtered, &StatBlock::filteredBytes, UM_SRV_FILTERED, UM_SRV_FILTERED_MB,
         UM_GRP_FILTERED, UM_GRP_FILTERED_MB, false},
        {&StatBlock::parts, &StatBlock::partBytes, UM_SRV_PARTS, UM_SRV_PARTS_MB, UM_GRP_PARTS,
         UM_GRP_PARTS_MB, true},
        {&StatBlock::extracted, &StatBlock::extractedBytes, UM_SRV_EXTRACTED, UM_SRV_EXTRACTED_MB,
         UM_GRP_EXTRACTED, UM_GRP_EXTRACTED_MB, true},
        {&StatBlock::reposts, &StatBlock::repostBytes, UM_SRV_REPOSTS, UM_SRV_REPOSTS_MB,
         UM_GRP_REPOSTS, UM_GRP_REPOSTS_MB, true},
    };
    const Counter& c = kCounters[static_cast<int>(stat)];
    RunStats& stats = report_.run().stats;
    StatBlock server, group;
    if (!report_.guarded([&] {
            if (stat == Stat::Extracted) {
                stats.runExtracted++;
                stats.runExtractedBytes += bytes;
            }
            stats.group.*c.count += 1;
            stats.group.*c.bytes += bytes;
            stats.server.*c.count += 1;
            stats.server.*c.bytes += bytes;
            server = stats.server;
            group = stats.group;
        })) {
        return;
    }
    auto show = [&](int countMessage, int mbMessage, const StatBlock& block) {
        report_.text(countMessage, countText(block.*c.count));
        report_.text(mbMessage, mbText(block.*c.bytes));
    };
    if (c.serverFirst) show(c.serverCount, c.serverMb, server);
    show(c.groupCount, c.groupMb, group);
    if (!c.serverFirst) show(c.serverCount, c.serverMb, server);
}

void GroupWalk::extracted(const FileStat& record) {
    RunControl& control = report_.run().control;
    const NodePtr& group = job_->group;
    report_.guarded([&] {
        if (control.window != nullptr) {
            control.window->runOnMain([&] { control.tree.addFile(record.name(), group); });
        } else {
            control.tree.addFile(record.name(), group);
        }
    });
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
        report_.text(UM_GROUP_STATUS, "Maximum downloaded binaries reached");
        stopRun();
    } else if (config_.MaxDownloadSize != 0 &&
               static_cast<long>(megabytes(runBytes)) >= config_.MaxDownloadSize) {
        report_.log("Reached maximum amount of extracted articles %lu Mb",
                    static_cast<unsigned long>(config_.MaxDownloadSize));
        report_.text(UM_GROUP_STATUS, "Maximum downloaded megabytes reached");
        stopRun();
    }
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
    std::string extension(1, '?');
    if (record.hasExtension() && !record.extension().empty()) extension.assign(record.extension());
    const std::string& path = record.fullPath();
    if (logSpawn) {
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
    articleStatus("Article %ld (multipart processing)");
    count(Stat::Part, lines * 62.0);
    makeOutputDirectory();
    switch (applyPartsDriveRule(config_, diskFreeMegabytes(config_.PartsDir))) {
        case PartsDriveResult::multipartOff:
            report_.guarded([&] {
                config_.MultipartEnabled = 0;
                control_.updateConfig([](Config& c) { c.MultipartEnabled = 0; });
            });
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
    body = storePart(*header_, std::move(*body), config_.PartsDir, completedPosts_, completedParts_,
                     config_.MaxPartAge);
}

void GroupWalk::netscapeUpdate() {
    if (config_.NetscapeDir.empty() || !report_.current()) return;
    unsigned long lastDone = current_ == 0 ? 0 : static_cast<unsigned long>(current_ - 1);
    updateNetscapeNews(config_.NetscapeDir, serverName_, groupName_, lastDone);
}

}  // namespace ql

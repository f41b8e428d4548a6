#include "harvester/multipart/PartsCleanup.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {

/*
 * The index is rewritten before any part file is deleted, and by a rename
 * over the old one: when it cannot be written, nothing has changed. Records
 * that follow one that cannot be read are copied through as they are.
 */
int removeOldestParts(const std::string& partsDir) {
    // The file as the store holds it: without moved or dropped records, and
    // the files of dropped records gone (that alone may free the drive).
    // Read as it is, a file that still lists moved records would have the
    // files of waiting parts deleted.
    if (!flushPartsIndex(partsDir)) return 0;
    const std::string indexPath = partsIndexPath(partsDir);
    std::FILE* index = std::fopen(indexPath.c_str(), "r");
    if (index == nullptr) return 0;
    std::vector<PartRecord> records;
    PartRecord record;
    long unread = std::ftell(index);
    while (readPartRecord(index, record)) {
        records.push_back(std::move(record));
        unread = std::ftell(index);
    }
    std::string rest;
    if (unread >= 0 && std::fseek(index, unread, SEEK_SET) == 0) {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, index)) > 0) rest.append(buffer, n);
    }
    std::fclose(index);
    if (records.empty()) return 0;

    const size_t removed = records.size() / 4;
    if (removed == 0) return 0;
    std::string content;
    for (size_t i = removed; i < records.size(); ++i) {
        const PartRecord& r = records[i];
        appendPartRecord(content, static_cast<long>(r.time), r.partNumber, r.totalParts, r.fileName,
                         r.signature);
    }
    content += rest;
    // The rewritten index keeps the permissions the index was created with.
    struct stat st {};
    const mode_t mode = ::stat(indexPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (!writeFileAtomically(indexPath, content, mode)) return 0;
    for (size_t i = 0; i < removed; ++i) {
        std::string path = partFilePath(partsDir, records[i].fileName);
        if (!removeFile(path)) writeLog("25%% Clean up - failed to delete '%s'", path.c_str());
    }
    return static_cast<int>(removed);
}

PartsDriveResult applyPartsDriveRule(const Config& config) {
    return applyPartsDriveRule(config, freeMegabytes(config.PartsDir));
}

PartsDriveResult applyPartsDriveRule(const Config& config, long freeMegabytes) {
    if (freeMegabytes >= kPartsDriveMinimumMegabytes) return PartsDriveResult::enough;
    switch (config.MultipartFullStop) {
        case 0:
            writeLog("Parts drive is near full - no longer processing parts");
            return PartsDriveResult::multipartOff;
        case 2:
            writeLog("Parts drive is near full - removing 25%% of oldest parts");
            if (removeOldestParts(config.PartsDir) > 0) return PartsDriveResult::partsRemoved;
            writeLog("Error: processGroupThread - failed to remove any parts - stopping");
            return PartsDriveResult::stopRun;
        default:
            writeLog("Error: processGroupThread - parts drive is near full - stopping");
            return PartsDriveResult::stopRun;
    }
}

}  // namespace ql

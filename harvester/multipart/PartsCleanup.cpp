#include "harvester/multipart/PartsCleanup.h"

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {

PartsDriveResult applyPartsDriveRule(const Config& config, PartsStore& store) {
    return applyPartsDriveRule(config, freeMegabytes(config.PartsDir), store);
}

PartsDriveResult applyPartsDriveRule(const Config& config, long freeMegabytes, PartsStore& store) {
    if (freeMegabytes >= kPartsDriveMinimumMegabytes) return PartsDriveResult::enough;
    switch (config.MultipartFullStop) {
        case 0:
            writeLog("Parts drive is near full - no longer processing parts");
            return PartsDriveResult::multipartOff;
        case 2:
            writeLog("Parts drive is near full - removing 25%% of oldest parts");
            if (store.removeOldestParts() > 0) return PartsDriveResult::partsRemoved;
            writeLog("Error: processGroupThread - failed to remove any parts - stopping");
            return PartsDriveResult::stopRun;
        default:
            writeLog("Error: processGroupThread - parts drive is near full - stopping");
            return PartsDriveResult::stopRun;
    }
}

}  // namespace ql

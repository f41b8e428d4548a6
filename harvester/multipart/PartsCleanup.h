#pragma once
// What keeps the parts directory from filling its drive: the space rule the
// group thread applies before each part is stored, which may have the
// store remove the oldest quarter of the waiting parts. Group thread only.

#include <string>

namespace ql {

struct Config;
class PartsStore;

// Below this many free megabytes the parts drive counts as full.
inline constexpr long kPartsDriveMinimumMegabytes = 3;

enum class PartsDriveResult {
    enough,        // at least 3 MB free: nothing done
    multipartOff,  // caller sets MultipartEnabled to 0 in the running configuration
    partsRemoved,  // the oldest quarter of the parts was removed
    stopRun,       // caller clears the run flag
};

// The parts-drive space rule, by MultipartFullStop, with its log lines:
//   0       "Parts drive is near full - no longer processing parts" -> multipartOff
//   2       "Parts drive is near full - removing 25% of oldest parts", then
//           store.removeOldestParts(); when it removed nothing, "Error: processGroupThread
//           - failed to remove any parts - stopping" -> stopRun
//   other   "Error: processGroupThread - parts drive is near full - stopping" -> stopRun
// The part at hand is stored in every case (by the caller).
// store is the store of config.PartsDir.
PartsDriveResult applyPartsDriveRule(const Config& config, PartsStore& store);
// The same with the free megabytes of the parts drive already measured.
PartsDriveResult applyPartsDriveRule(const Config& config, long freeMegabytes, PartsStore& store);

}  // namespace ql

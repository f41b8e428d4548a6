/*
 * Frames a program's session in the activity log: one function writes the opening lines and the
 * option dump, the other the closing time and separator, and both end by closing the log.
 */
#include "harvester/run/SessionLog.h"

#include <ctime>
#include <string>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/config/ConfigFile.h"

namespace ql {
namespace {

// Eight times the eight characters, then "_", between two empty lines each side.
std::string closingSeparator() {
    std::string line;
    for (int i = 0; i < 8; ++i) line += "_.-'~`-.";
    return "\n\n" + line + "_\n\n";
}

}  // namespace

void writeStartBanner(const Config& config) {
    writeLog("%s", "");
    writeLog("           Quarlen, %-s", " v1.7");
    writeLog("%s", "");
    writeLog("       %s", standardDateTime(std::time(nullptr)).c_str());
    logOptions(config);
    closeLog();
}

void writeClosingLines() {
    writeLog("Window Closed %s", standardDateTime(std::time(nullptr)).c_str());
    // The separator goes in as an argument, not as the format string.
    writeLog("%s", closingSeparator().c_str());
    closeLog();
}

}  // namespace ql

#pragma once
// What each page of the configuration notebook shows, as plain values: read
// from the Config when the notebook opens (initialise), written into it when
// the notebook closes (store), and the page's "~Default". The Qt pages only
// mirror these values in their controls; the rules live here.
//
// Texts are the fields' texts as typed; store trims them and takes the
// leading numbers of numeric fields.

#include <string>

#include "harvester/config/Config.h"

namespace ql {

struct PriorityValues {
    bool normal = true;  // "Normal", else "Idle Time"
    int slider = 31;     // 0..62; PriorityValue + 31
    long bandwidth = 0;  // the spin button, 0..kBandwidthMax
};
PriorityValues priorityValues(const Config& config);
void storePriority(const PriorityValues& values, Config& config);
PriorityValues priorityDefaults();

// The filter lines themselves are FilterLines'; these are the fields around them.
struct FilteringValues {
    std::string file;
    bool enabled = false;
    bool fastNames = false;
};
FilteringValues filteringValues(const Config& config);
void storeFiltering(const FilteringValues& values, Config& config);
FilteringValues filteringDefaults();  // "filters", enabled, fast names off

struct UserInterfaceValues {
    bool unattended = false;
    bool showAll = false;  // "Show All Files", else "Show New Files"
    bool smallIcons = false;
    std::string loops;  // at most 4 digits
    std::string wait;
};
UserInterfaceValues userInterfaceValues(const Config& config);
void storeUserInterface(const UserInterfaceValues& values, Config& config);
UserInterfaceValues userInterfaceDefaults();

struct LoggingValues {
    std::string path;
    bool enabled = true;
    bool spawns = false;
};
LoggingValues loggingValues(const Config& config);
void storeLogging(const LoggingValues& values, Config& config);
LoggingValues loggingDefaults();
// Leaving the page: with logging checked and a path, the log is switched
// off and the file tested for appending; when that fails the log gets back
// the state configLoggingEnabled says and the answer is false (the page
// shows "Can not append to requested log file "). Otherwise the log is
// switched as checked and given the (trimmed) path, and the answer is true.
bool applyLogging(const LoggingValues& values, int configLoggingEnabled);

enum class PartsDiskFull { StopAll, DisableMultipart, RemoveOldest, None };
struct MultipartValues {
    std::string path;
    std::string maxAge;    // at most 4 digits
    std::string maxParts;  // at most 4 digits
    std::string maxLines;  // at most 6 characters
    bool enabled = false;
    PartsDiskFull full = PartsDiskFull::RemoveOldest;
};
MultipartValues multipartValues(const Config& config);
void storeMultipart(const MultipartValues& values, Config& config);
// maxLines is not part of the defaults: the page keeps what it shows.
MultipartValues multipartDefaults(const std::string& shownMaxLines);

struct PostProcessingValues {
    std::string command;
    bool enabled = false;
};
PostProcessingValues postProcessingValues(const Config& config);
void storePostProcessing(const PostProcessingValues& values, Config& config);
// The command is not part of the defaults.
PostProcessingValues postProcessingDefaults(const std::string& shownCommand);

struct OutputValues {
    std::string path;
    std::string maxMegabytes;  // at most 6 digits
};
OutputValues outputValues(const Config& config);
void storeOutput(const OutputValues& values, Config& config);
OutputValues outputDefaults();

// The "Socks v5" page's one field: SOCKS_SERVER, or the words that it is unset.
std::string socksServerText();

}  // namespace ql

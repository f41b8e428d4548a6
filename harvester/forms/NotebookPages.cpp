/*
 * Converts between the Config and the plain values of each notebook page, in both directions, and
 * supplies the pages' defaults. Checkboxes become 0 or 1 in the Config, and numeric text fields go
 * through std::to_string when read and leadingInt when stored. applyLogging is separate from the
 * store functions: it acts on the running log and leaves the Config alone. socksServerText reads
 * the environment instead of the Config.
 */
#include "harvester/forms/NotebookPages.h"

#include <cmath>
#include <cstdlib>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

PriorityValues priorityValues(const Config& config) {
    PriorityValues v;
    // Every class but 1 shows as "Idle Time", and storePriority writes 2 for it.
    v.normal = config.PriorityClass == 1;
    v.slider = config.PriorityValue + kPrioritySliderMiddle;
    // Clamped before rounding: a huge value from the file does not fit a long.
    const double limit = config.BandwidthLimit;
    // The test is !(limit > 0.0) so that NaN, which fails every such comparison, also lands on the
    // minimum instead of reaching lround. -5 gives 0, 1500.6 gives 1501 and 3000000000 gives
    // 2000000000.
    v.bandwidth = !(limit > 0.0)                                ? kBandwidthMin
                  : limit >= static_cast<double>(kBandwidthMax) ? kBandwidthMax
                                                                : std::lround(limit);
    return v;
}

void storePriority(const PriorityValues& v, Config& config) {
    // Undoes the shift of priorityValues: slider 0 is stored as -31, 31 as 0 and 62 as 31.
    config.PriorityValue = v.slider - kPrioritySliderMiddle;
    config.PriorityClass = v.normal ? 1 : 2;
    config.BandwidthLimit = static_cast<double>(v.bandwidth);
}

PriorityValues priorityDefaults() {
    return PriorityValues{};
}

FilteringValues filteringValues(const Config& config) {
    return {config.FilterFile, config.FilterEnabled != 0, config.FastNameFilterEnabled != 0};
}

void storeFiltering(const FilteringValues& v, Config& config) {
    config.FilterEnabled = v.enabled ? 1 : 0;
    config.FastNameFilterEnabled = v.fastNames ? 1 : 0;
    config.FilterFile = trimmedText(v.file);
}

FilteringValues filteringDefaults() {
    return {"filters", true, false};
}

UserInterfaceValues userInterfaceValues(const Config& config) {
    const auto& ui = config.UserInterface;
    return {ui[kUiUnattended] != 0, ui[kUiShowAllFiles] != 0, ui[kUiSmallIcons] != 0,
            std::to_string(ui[kUiLoopCount]), std::to_string(ui[kUiLoopWaitSeconds])};
}

void storeUserInterface(const UserInterfaceValues& v, Config& config) {
    auto& ui = config.UserInterface;
    ui[kUiUnattended] = v.unattended ? 1 : 0;
    ui[kUiShowAllFiles] = v.showAll ? 1 : 0;
    ui[kUiSmallIcons] = v.smallIcons ? 1 : 0;
    ui[kUiLoopCount] = leadingInt(v.loops);
    ui[kUiLoopWaitSeconds] = leadingInt(v.wait);
}

UserInterfaceValues userInterfaceDefaults() {
    return {false, true, true, "0", "0"};
}

LoggingValues loggingValues(const Config& config) {
    return {config.LogFile, config.LoggingEnabled != 0, config.LogSpawn != 0};
}

void storeLogging(const LoggingValues& v, Config& config) {
    config.LogFile = trimmedText(v.path);
    config.LoggingEnabled = v.enabled ? 1 : 0;
    config.LogSpawn = v.spawns ? 1 : 0;
}

LoggingValues loggingDefaults() {
    return {defaultLogFile(), true, false};
}

bool applyLogging(const LoggingValues& v, int configLoggingEnabled) {
    std::string path = trimmedText(v.path);
    // Cut before the test, so that the file tested is the one the log is given below.
    if (path.size() > 259) path.resize(259);
    if (v.enabled && !path.empty()) {
        setLogEnabled(0);
        if (!canAppendTo(path)) {
            // The state comes from the configured value, not from the checkbox whose path just
            // failed, and setLogFile is not called on this way out.
            setLogEnabled(configLoggingEnabled);
            return false;
        }
    }
    setLogEnabled(v.enabled ? 1 : 0);
    setLogFile(path.c_str());
    return true;
}

MultipartValues multipartValues(const Config& config) {
    MultipartValues v;
    v.path = config.PartsDir;
    v.maxAge = std::to_string(config.MaxPartAge);
    v.maxParts = std::to_string(config.MaxNumParts);
    v.maxLines = std::to_string(config.MaxPartLines);
    v.enabled = config.MultipartEnabled != 0;
    // Values other than 0 and 1 show as RemoveOldest; a 7 in the Config would be written back as
    // 2.
    v.full = config.MultipartFullStop == 1   ? PartsDiskFull::StopAll
             : config.MultipartFullStop == 0 ? PartsDiskFull::DisableMultipart
                                             : PartsDiskFull::RemoveOldest;
    return v;
}

void storeMultipart(const MultipartValues& v, Config& config) {
    config.PartsDir = trimmedText(v.path);
    config.MaxPartAge = leadingInt(v.maxAge);
    config.MaxNumParts = leadingInt(v.maxParts);
    config.MaxPartLines = leadingInt(v.maxLines);
    config.MultipartEnabled = v.enabled ? 1 : 0;
    switch (v.full) {
        case PartsDiskFull::DisableMultipart:
            config.MultipartFullStop = 0;
            break;
        case PartsDiskFull::RemoveOldest:
            config.MultipartFullStop = 2;
            break;
        case PartsDiskFull::StopAll:
        // None, which multipartValues does not produce, is stored like StopAll and so reads back
        // as StopAll.
        case PartsDiskFull::None:
            config.MultipartFullStop = 1;
            break;
    }
}

MultipartValues multipartDefaults(const std::string& shownMaxLines) {
    return {defaultOutputDirectory(), "3", "100", shownMaxLines, true, PartsDiskFull::RemoveOldest};
}

PostProcessingValues postProcessingValues(const Config& config) {
    return {config.PostProcessCommand, config.PostProcessingEnabled != 0};
}

void storePostProcessing(const PostProcessingValues& v, Config& config) {
    config.PostProcessCommand = trimmedText(v.command);
    config.PostProcessingEnabled = v.enabled ? 1 : 0;
}

PostProcessingValues postProcessingDefaults(const std::string& shownCommand) {
    return {shownCommand, false};
}

OutputValues outputValues(const Config& config) {
    return {config.OutputDir, std::to_string(config.MaxDownloadSize)};
}

void storeOutput(const OutputValues& v, Config& config) {
    config.OutputDir = trimmedText(v.path);
    config.MaxDownloadSize = leadingInt(v.maxMegabytes);
}

OutputValues outputDefaults() {
    return {defaultOutputDirectory(), "0"};
}

std::string socksServerText() {
    const char* value = std::getenv("SOCKS_SERVER");
    if (value == nullptr) return "Environment variable SOCKS_SERVER is not set";
    std::string text(value);
    // The proxy's password is a secret: shown as stars of a fixed count, so
    // that not even its length shows.
    const size_t at = text.rfind('@');
    // The last '@' counts, so a password holding one is covered whole: user:p@ss@host becomes
    // user:********@host. Without an '@' nothing is masked, which leaves the port in host:1080
    // readable. With a scheme in front the first ':' is the scheme's, so the user name turns to
    // stars as well.
    const size_t colon = at == std::string::npos ? std::string::npos : text.find(':');
    if (colon != std::string::npos && colon < at)
        text.replace(colon + 1, at - colon - 1, "********");
    // Cut after masking: cutting first could drop the '@' of a long value and leave its password
    // unmasked.
    return text.substr(0, 79);
}

}  // namespace ql

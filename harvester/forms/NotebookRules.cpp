#include "harvester/forms/NotebookRules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/TextUtil.h"

namespace ql {

std::string keepDigits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::string keepSignedDigits(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || (c == '-' && i == 0)) out += c;
    }
    return out;
}

std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

std::string trimmedText(std::string_view text) {
    return std::string(trim(text));
}

long bandwidthStepUp(long value) {
    long next = (value >= 1 && value <= 3) ? value + 1 : value + value / 4;
    if (next <= 0) next = 512;
    return next > kBandwidthMax ? kBandwidthMax : next;
}

long bandwidthStepDown(long value) {
    long next = (value >= 1 && value <= 3) ? value - 1 : value - value / 4;
    if (next <= 512) next = 0;
    return next;
}

std::string relativePriorityTitle(int slider) {
    return format("Relative Priority (%d)", slider - kPrioritySliderMiddle);
}

DirectoryTest testDirectory(std::string_view typed) {
    DirectoryTest result;
    result.path = trimmedText(typed);
    if (result.path.empty()) return result;
    if (result.path.back() != '/') result.path += '/';
    const std::string probe = result.path + "QL_tmp.$$$";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return result;
    ::close(fd);
    ::unlink(probe.c_str());
    result.usable = true;
    return result;
}

bool canAppendTo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string defaultOutputDirectory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "QLOutput/";
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return dir + "QLOutput/";
}

std::string defaultLogFile() {
    return defaultOutputDirectory() + "Logfile.txt";
}

}  // namespace ql

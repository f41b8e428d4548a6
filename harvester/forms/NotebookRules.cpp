/*
 * Holds the text, number and path rules behind the notebook's fields, free of widgets. Text is
 * filtered or trimmed into a new string, and the bandwidth steps are plain arithmetic. The path
 * functions depend on HOME and the disk: testDirectory and canAppendTo get their answer by really
 * opening a file.
 */
#include "harvester/forms/NotebookRules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/TextUtil.h"
#include "platform/FileSystem.h"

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
    // A quarter of 1, 2 or 3 is 0 in integer division, so these step by one; 0 stays 0 here and is
    // lifted to 512 below.
    long next = (value >= 1 && value <= 3) ? value + 1 : value + value / 4;
    if (next <= 0) next = 512;
    return next > kBandwidthMax ? kBandwidthMax : next;
}

long bandwidthStepDown(long value) {
    long next = (value >= 1 && value <= 3) ? value - 1 : value - value / 4;
    // 640 - 160 is 480 and drops to 0, while 800 goes to 600, so going down does not retrace the
    // steps up.
    if (next <= 512) next = 0;
    return next;
}

std::string relativePriorityTitle(int slider) {
    return format("Relative Priority (%d)", slider - kPrioritySliderMiddle);
}

std::string expandHome(std::string_view text) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || text.empty() || text[0] != '~')
        return std::string(text);
    if (text.size() > 1 && text[1] != '/') return std::string(text);  // ~user: not ours to guess
    std::string dir = home;
    // With HOME as /home/a/ the text ~/x gives /home/a/x; a HOME of / is kept, so that ~ alone
    // gives /.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + std::string(text.substr(1));
}

bool makeDirectories(const std::string& path) {
    // The search starts at index 1 to skip the root's slash: /a/b/c makes /a, then /a/b, and the
    // path itself after the loop.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (!isDirectory(parent)) makeDirectory(parent);
    }
    if (!isDirectory(path)) makeDirectory(path);
    return isDirectory(path);
}

DirectoryTest testDirectory(std::string_view typed) {
    DirectoryTest result;
    result.path = expandHome(trimmedText(typed));
    if (result.path.empty()) return result;
    if (result.path.back() != '/') result.path += '/';
    const std::string probe = result.path + "QL_tmp.$$$";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A plain file in the directory's place gives ENOTDIR and a refused access EACCES, so
        // neither counts as missing.
        result.missing =
            errno == ENOENT && !fileExists(result.path.substr(0, result.path.size() - 1));
        return result;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    result.usable = true;
    return result;
}

bool canAppendTo(const std::string& path) {
    // Without O_TRUNC existing contents stay; a file created by the test is left in place.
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

#include "harvester/run/HarvestLock.h"

#include <unistd.h>

#include <utility>

#include "harvester/run/HarvestSession.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

std::string absoluteDirectory(const std::string& directory) {
    if (!directory.empty() && directory.front() == '/') return directory;
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return directory.empty() ? "." : directory;
    cwd.resize(cwd.find('\0'));
    if (directory.empty()) return cwd;
    return cwd + (cwd.back() == '/' ? "" : "/") + directory;
}

// directory and name with one '/' between them, however directory ends.
std::string inDirectory(std::string directory, const char* name) {
    if (!directory.empty() && directory.back() != '/') directory += '/';
    return directory + name;
}

}  // namespace

HarvestLock::HarvestLock(std::string directory) : directory_(std::move(directory)) {}

void HarvestLock::setDirectory(std::string directory) {
    if (!held()) directory_ = std::move(directory);
}

bool HarvestLock::take() {
    if (held()) return true;
    if (!lock_.tryLock(inDirectory(directory_, kHarvestLockName))) return false;
    // No other harvester of the directory runs now: a temporary file of a
    // configuration write is one of a run that was killed.
    const std::string config = inDirectory(directory_, kConfigFileName);
    removeAtomicWriteLeftovers(config);
    removeAtomicWriteLeftovers(config + ".bad");
    return true;
}

std::string HarvestLock::busyLine() const {
    if (lock_.holder() < 0) {
        return "can not create the lock file \"" +
               inDirectory(absoluteDirectory(directory_), kHarvestLockName) + "\"";
    }
    std::string line = "another Quarlen harvest is running in " + absoluteDirectory(directory_);
    if (lock_.holder() > 0) line += " (process " + std::to_string(lock_.holder()) + ")";
    return line;
}

}  // namespace ql

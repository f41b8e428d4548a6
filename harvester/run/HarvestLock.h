#pragma once
// One harvest per working directory: the lock file "harvest.lock" in the
// directory, held by qlmain while it runs and by qlharvest for its run (and
// for a change of "groups" by its subcommands). A second harvester on the
// directory is told who holds it; the lock of a process that died is taken
// over by the next one, since the kernel lets it go with the process.
//
// Threads: the thread that plays the main thread.

#include <string>

#include "platform/FileLock.h"

namespace ql {

inline constexpr const char* kHarvestLockName = "harvest.lock";

class HarvestLock {
  public:
    // directory: the working directory when empty.
    explicit HarvestLock(std::string directory = std::string());

    // Another directory; only while the lock is not held.
    void setDirectory(std::string directory);
    // Takes the lock without waiting; true when held (also when already held).
    // Taking it removes the temporary files that a killed run's write of
    // "groups" (or "groups.bad") left in the directory.
    bool take();
    bool held() const { return lock_.held(); }
    // After a failed take: "another Quarlen harvest is running in DIR (process N)",
    // DIR the directory's absolute path; "can not create the lock file \"PATH\""
    // when the file could not be opened (nothing is harvested then either).
    std::string busyLine() const;
    void release() { lock_.unlock(); }

  private:
    std::string directory_;
    FileLock lock_;
};

}  // namespace ql

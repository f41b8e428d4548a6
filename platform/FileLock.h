#pragma once
// An exclusive lock on a file that names its holder: flock(2) on the file,
// which the kernel lets go when the holder's process ends, so that the lock
// of a killed process is simply taken by the next one. The holder's process
// id is written into the file; the file itself is never removed (removing a
// locked file lets a second process lock a new one of the same name).
//
// Threads: one object is used by one thread at a time. Two objects on the
// same path exclude each other, also within one process.

#include <string>

namespace ql {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on path (created mode 0600 when missing) without
    // waiting. True when this object holds it now (also when it already did).
    // False when another holds it: holder() then names that process (0 when
    // unknown), or when the file cannot be opened (holder() is -1).
    bool tryLock(const std::string& path);
    bool held() const { return fd_ >= 0; }
    long holder() const { return holder_; }
    // Empties the file and lets the lock go; nothing when not held.
    void unlock();

  private:
    int fd_ = -1;
    long holder_ = 0;
};

}  // namespace ql

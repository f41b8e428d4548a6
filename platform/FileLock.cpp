#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ql {
namespace {

// The decimal process id the file holds, 0 when it holds none (yet).
long readHolder(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    return std::strtol(text, nullptr, 10);
}

// Replaces the file's text. The lock holds whether or not this succeeds;
// only the name shown to others would be missing.
bool setText(int fd, const std::string& text) {
    return ftruncate(fd, 0) == 0 &&
           pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

FileLock::~FileLock() {
    unlock();
}

bool FileLock::tryLock(const std::string& path) {
    if (fd_ >= 0) return true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        holder_ = -1;
        return false;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The holder writes its id right after taking the lock: give it a moment.
        holder_ = 0;
        for (int i = 0; i < 50 && (holder_ = readHolder(fd)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
        return false;
    }
    // A stale id of a process that died holding the lock goes with the old text.
    setText(fd, std::to_string(static_cast<long>(getpid())) + "\n");
    fd_ = fd;
    holder_ = static_cast<long>(getpid());
    return true;
}

void FileLock::unlock() {
    if (fd_ < 0) return;
    // Emptied first, so that no reader takes our id for a live holder.
    setText(fd_, std::string());
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
    holder_ = 0;
}

}  // namespace ql

#include "harvester/decoder/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ql {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a file made here is ever removed again.
    path_ = fd_ >= 0 ? path : std::string();
    return fd_ >= 0;
}

bool OutputFile::writeAndClose(const char* data, size_t size) {
    if (fd_ < 0) return false;
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
}

void OutputFile::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace ql

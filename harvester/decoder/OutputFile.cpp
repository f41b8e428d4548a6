#include "harvester/decoder/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/TextUtil.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

std::atomic<unsigned> counter{0};

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Renames without replacing: another file that took the name meanwhile stays.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

OutputFile::~OutputFile() {
    remove();
}

bool OutputFile::create(const std::string& path) {
    remove();
    error_ = 0;
    path_ = path;
    const std::string dir = directoryOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + kTemporaryPrefix +
                           format("%ld-%u-%ld", static_cast<long>(::getpid()), counter++,
                                  static_cast<long>(std::time(nullptr)));
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error_ = errno;
    return false;
}

bool OutputFile::write(const char* data, size_t size) {
    if (fd_ < 0) return false;
    const int error = writeAll(fd_, std::string_view(data, size));
    if (error != 0) error_ = error;
    return error == 0;
}

bool OutputFile::writeAndClose(const char* data, size_t size) {
    if (fd_ < 0) return false;
    bool ok = write(data, size);
    if (::close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    if (ok && !renameNoReplace(temporary_, path_)) {
        error_ = errno;
        ok = false;
    }
    if (!ok) {
        remove();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::removeLeftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    const size_t prefix = std::strlen(kTemporaryPrefix);
    std::string base = dir;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kTemporaryPrefix, prefix) != 0) continue;
        struct stat st {};
        std::string path = base + e->d_name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(d);
}

}  // namespace ql

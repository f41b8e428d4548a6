#include "harvester/decoder/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "common/TextUtil.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// Shared by all objects of the process, and atomic so that two threads creating files in the same
// second still get different names.
std::atomic<unsigned> counter{0};

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // The slash is kept so that a name can be appended directly: "a/b.jpg" gives "a/", a bare
    // "b.jpg" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Renames without replacing: another file that took the name meanwhile stays.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Any other error, such as EEXIST, is final, and errno stays set for writeAndClose.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// A buffer of the decoder's thread lent to each file's write behind in turn:
// its pages are faulted in once a run, not once a file.
struct LentBuffer {
    explicit LentBuffer(std::string& home) : home_(home), text(std::move(home)) {}
    ~LentBuffer() { home_ = std::move(text); }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

    std::string& home_;
    std::string text;
};

thread_local std::string spareNext;
thread_local std::string sparePiece;

}  // namespace

// The write behind: one piece in the thread's hands at a time, the next
// copied meanwhile into a buffer of the caller's, so that decoding and the
// kernel's copy into the page cache run side by side. It is made and ended
// on the decoder's thread, whose spare buffers it holds meanwhile.
class OutputFile::Behind {
  public:
    explicit Behind(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Behind() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Behind(const Behind&) = delete;
    Behind& operator=(const Behind&) = delete;

    // errno of the failed write before, else 0 (the piece then handed over).
    // Throws std::bad_alloc when the piece cannot be copied, nothing handed.
    int hand(const char* data, size_t size) {
        // After a failure the rest is not copied for nothing.
        if (const int error = error_.load(std::memory_order_relaxed); error != 0) return error;
        next_.text.assign(data, size);
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return !busy_; });
        if (const int error = error_.load(std::memory_order_relaxed); error != 0) return error;
        next_.text.swap(piece_.text);
        busy_ = true;
        changed_.notify_all();
        return 0;
    }
    // errno of any failed write once none is under way, else 0.
    int finish() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return !busy_; });
        return error_.load(std::memory_order_relaxed);
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(lock_);
        while (true) {
            changed_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) return;
            lock.unlock();
            const int error = writeAll(fd_, piece_.text);
            lock.lock();
            if (error != 0 && error_.load(std::memory_order_relaxed) == 0) {
                error_.store(error, std::memory_order_relaxed);
            }
            busy_ = false;
            changed_.notify_all();
        }
    }

    const int fd_;
    LentBuffer next_{spareNext};    // the caller's
    LentBuffer piece_{sparePiece};  // the thread's while busy_
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool quit_ = false;
    // Written under lock_; read without it too, where a late sight only
    // costs one more copy.
    std::atomic<int> error_{0};
    std::thread thread_;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    remove();
}

bool OutputFile::writeBehind(const char* data, size_t size) {
    if (fd_ < 0) return false;
    if (!behind_ && !plain_) {
        try {
            behind_ = std::make_unique<Behind>(fd_);
        } catch (const std::exception&) {
            plain_ = true;  // no thread or memory to be had: written here
        }
    }
    if (plain_) return write(data, size);
    int error = 0;
    try {
        error = behind_->hand(data, size);
    } catch (const std::bad_alloc&) {
        // Low memory fails no file: the rest is written here, after the
        // piece under way.
        plain_ = true;
        return write(data, size);
    }
    if (error != 0) error_ = error;
    return error == 0;
}

bool OutputFile::finishBehind() {
    if (!behind_) return true;
    const int error = behind_->finish();
    behind_.reset();
    if (error != 0) error_ = error;
    return error == 0;
}

bool OutputFile::create(const std::string& path) {
    remove();
    error_ = 0;
    plain_ = false;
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
    if (behind_ && !finishBehind()) return false;
    const int error = writeAll(fd_, std::string_view(data, size));
    if (error != 0) error_ = error;
    return error == 0;
}

bool OutputFile::writeAndClose(const char* data, size_t size) {
    if (fd_ < 0) return false;
    bool ok = finishBehind() && write(data, size);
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
    finishBehind();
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

/*
 * Wraps the POSIX file calls and reports failure by return value: false, 0, an empty list or an
 * errno. The core is the piecewise writeFileAtomically, which fills a temporary file beside the
 * target, syncs it and renames it into place; the overload for whole content and copyFile both end
 * up there. Its bytes go out through writeAll, which handles short and interrupted writes.
 * removeAtomicWriteLeftovers relies on the temporary name made there, so the suffix has to change
 * in both places.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ql {
namespace {

// Closes a descriptor on every path out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves the destructor nothing to close; needed where
    // the result of close itself matters.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Works on the text alone: "a/b" gives "a", "/a" gives "/" and "a" gives ".". Both "/" and "." are
// their own parent, which is what ends the climb in freeMegabytes.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

int writeAll(int fd, std::string_view data, size_t* written) {
    const size_t size = data.size();
    int error = 0;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied; going round again could
            // loop forever.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    if (written != nullptr) *written = size - data.size();
    return error;
}

std::vector<DirEntry> listPlainFiles(const std::string& dir) {
    std::vector<DirEntry> out;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return out;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;  // hidden, "." and ".."
        struct stat st {};
        // Flag 0 follows symbolic links; a dangling one fails here and is skipped, like a file
        // removed since readdir.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

long freeMegabytes(const std::string& path) {
    std::string p = path.empty() ? "." : path;
    while (true) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0) {
            unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
            return static_cast<long>(bytes / (1024ULL * 1024ULL));
        }
        // Only a missing path or a non-directory in it leads up to the parent. With just /data
        // existing, /data/new/x is tried, then /data/new, then /data.
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        // Strip trailing slashes, then the last component.
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::string parent = parentOf(p);
        if (parent == p) return 0;
        p = parent;
    }
}

bool makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // EEXIST also comes when a plain file has the name, hence the second look.
    return errno == EEXIST && isDirectory(path);
}

bool removeDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool canReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0;
}

bool renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool readWholeFile(const std::string& path, std::string& content) {
    content.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    // The size only saves reallocations. Reading goes on to end of file, so a file that has grown
    // or reports size 0 is still read whole.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        content.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return false;
        }
        content.append(buf, static_cast<size_t>(n));
    }
}

bool copyFile(const std::string& from, const std::string& to) {
    struct stat st {};
    std::string content;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !readWholeFile(from, content))
        return false;
    return writeFileAtomically(to, content, st.st_mode & 0777);
}

bool writeFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         const std::function<bool(int fd)>& beforeRename) {
    return writeFileAtomically(
        path, [&](const PieceWriter& write) { return write(content); }, mode, beforeRename);
}

bool writeFileAtomically(const std::string& pathGiven,
                         const std::function<bool(const PieceWriter& write)>& produce, mode_t mode,
                         const std::function<bool(int fd)>& beforeRename) {
    if (pathGiven.empty() || pathGiven.back() == '/') return false;
    // A symbolic link stays one: the file it points to is replaced.
    std::string path = pathGiven;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    // Beside the target, because rename works only within one file system. It is built from the
    // resolved path, so for a link it lies in the directory of the file pointed to.
    std::string temp = path + ".tmpXXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    const int out = fd.get();
    // A large file's pages are sent to the disk as they are written, so that
    // the fsync at the end waits for the last of them only. Only advice.
    constexpr off_t kEarlyWrite = 4 << 20;
    off_t written = 0, sent = 0;
    auto writePiece = [&](std::string_view piece) {
        if (writeAll(out, piece) != 0) return false;
        written += static_cast<off_t>(piece.size());
        // With pieces of 3 MiB nothing is started after the first; after the second the whole 6
        // MiB are, and counting begins again from there.
        if (written - sent >= kEarlyWrite) {
            ::sync_file_range(out, sent, written - sent, SYNC_FILE_RANGE_WRITE);
            sent = written;
        }
        return true;
    };
    // mkostemp creates the file with mode 0600, and fchmod, unlike open, ignores the umask. The
    // fsync must precede the rename: otherwise a crash could leave the new name on data that never
    // reached the disk.
    bool ok = ::fchmod(out, mode) == 0 && produce(writePiece) && ::fsync(out) == 0;
    ok = ok && (!beforeRename || beforeRename(out));
    // close stands before ok so that it runs even after a failure, and a late write error it
    // reports still stops the rename.
    ok = ::close(fd.release()) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer affects the content.
    Fd dir(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

namespace {

// The name mkostemp makes of base + ".tmpXXXXXX": six letters or digits.
bool isTempNameOf(const std::string& name, const std::string& base) {
    const std::string prefix = base + ".tmp";
    // For base "mimes" the prefix is "mimes.tmp", so a match is exactly 15 characters long.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

int removeAtomicWriteLeftovers(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string dir = parentOf(path);
    if (base.empty()) return 0;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (!isTempNameOf(name, base)) continue;
        const std::string full = dir + "/" + name;
        struct stat st {};
        // lstat, so that a symbolic link with a matching name is left alone.
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace ql

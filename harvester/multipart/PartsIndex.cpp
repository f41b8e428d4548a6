#include "harvester/multipart/PartsIndex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/ActivityLog.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// Bytes of dropped parts' files that may wait for each byte of the index.
constexpr uint64_t kHeldPerIndexByte = 64;

// About the bytes of a record in the file.
uint64_t recordBytes(const PartsIndex::Entry& e) {
    return e.name.size() + e.signature.size() + 24;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole file behind fd from its start; false when it cannot be read.
bool readAll(int fd, std::string& content) {
    content.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The next line of text up to its LF (any length), consumed; ended tells
// whether an LF ended it. False at the end of the text.
bool nextLine(std::string_view& text, std::string_view& line, bool& ended) {
    if (text.empty()) return false;
    const void* lf = std::memchr(text.data(), '\n', text.size());
    const size_t length = lf == nullptr
                              ? text.size()
                              : static_cast<size_t>(static_cast<const char*>(lf) - text.data());
    line = text.substr(0, length);
    ended = lf != nullptr;
    text.remove_prefix(ended ? length + 1 : length);
    return true;
}

}  // namespace

PartsIndex::PartsIndex(std::string partsDir, PartsIndexPolicy policy)
    : partsDir_(std::move(partsDir)),
      path_(partsIndexPath(partsDir_)),
      policy_(std::move(policy)) {}

/*
 * The lock is on the index file itself, kept open between uses. A rewrite
 * renames a new file over it, so a lock that was waited for may be on a
 * file that is no longer the index: then the new one is opened and locked
 * in its turn.
 */
bool PartsIndex::lockFile(bool create) {
    unlockFile();
    for (;;) {
        if (fd_ < 0) {
            const int flags = O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
            fd_ = ::open(path_.c_str(), flags, 0666);
        }
        if (fd_ < 0) {
            clear();
            loaded_ = true;
            exists_ = false;
            return false;
        }
        int rc = 0;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, named{};
        if (rc == 0 && ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            locked_ = true;
            if (!loaded_ || stale_ || !exists_ || !sameFile(held)) {
                // Changed by someone else since this object last wrote it.
                if (loaded_ && !stale_ && exists_) shared_ = true;
                load();
            }
            return true;
        }
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            errno = error;
            return false;
        }
    }
}

void PartsIndex::unlockFile() {
    if (!locked_) return;
    locked_ = false;
    if (::flock(fd_, LOCK_UN) != 0) {
        ::close(fd_);  // releases the lock all the same
        fd_ = -1;
    }
}

PartsIndex::~PartsIndex() {
    if (fd_ >= 0) ::close(fd_);
}

void PartsIndex::clear() {
    entries_.clear();
    byName_.clear();
    bySignature_.clear();
    ages_ = {};
    live_ = dead_ = junk_ = 0;
    liveBytes_ = 0;
    brokenTail_ = false;
}

bool PartsIndex::sameFile(const struct stat& st) const {
    return st.st_dev == known_.st_dev && st.st_ino == known_.st_ino &&
           st.st_size == known_.st_size && sameTime(st.st_mtim, known_.st_mtim) &&
           sameTime(st.st_ctim, known_.st_ctim);
}

void PartsIndex::noteFile(const struct stat& st) {
    known_ = st;
    exists_ = true;
}

/*
 * The one reader of the index format. Lines end at their LF and may be of
 * any length. A first line that is not a record is skipped alone, a record
 * without its second line ends the file; such lines count as junk, so that
 * the next rewrite drops them. A record this object dropped and has not
 * yet rewritten away is dropped again.
 */
void PartsIndex::load() {
    clear();
    loaded_ = true;
    stale_ = false;
    exists_ = false;
    std::string content;
    struct stat st {};
    if (!locked_ || ::fstat(fd_, &st) != 0 || !readAll(fd_, content)) {
        stale_ = true;
        return;
    }
    noteFile(st);
    std::string_view text(content);
    std::string_view line1, line2;
    bool ended = false;
    while (nextLine(text, line1, ended)) {
        Entry e;
        const char* name = nullptr;
        const std::string first(line1);
        if (!parsePartRecordLine(first.c_str(), e.time, e.part, e.total, name)) {
            ++junk_;
            continue;
        }
        if (!ended || !nextLine(text, line2, ended)) {
            ++junk_;
            brokenTail_ = true;
            break;
        }
        e.name = name;
        e.signature.assign(line2);
        const size_t pos = add(std::move(e));
        if (dropped_.count(entries_[pos].name) != 0) supersede(pos);
    }
    // Appended to, after a cut line, a record would be read as part of it.
    if (!content.empty() && content.back() != '\n') brokenTail_ = true;
    if (static_cast<off_t>(content.size()) != st.st_size) stale_ = true;
}

bool PartsIndex::append(std::string_view records, int& error, bool* openFailed) {
    error = 0;
    if (openFailed != nullptr) *openFailed = !locked_;
    if (!locked_) {
        error = EBADF;
        stale_ = true;
        return false;
    }
    if (brokenTail_ && !stale_ && rewrite()) brokenTail_ = false;
    struct stat before {};
    const bool haveBefore = ::fstat(fd_, &before) == 0;
    size_t done = 0;
    error = writeAll(fd_, records, &done);
    // A record cut short by a full disk would be read as a damaged one.
    if (error != 0 && haveBefore && done > 0 && ::ftruncate(fd_, before.st_size) != 0)
        stale_ = true;
    struct stat after {};
    if (error == 0 && ::fstat(fd_, &after) == 0) {
        // Only this write since the file was last seen here: the memory still
        // tells what the file holds.
        const bool ours =
            exists_ ? after.st_ino == known_.st_ino && after.st_dev == known_.st_dev &&
                          after.st_size == known_.st_size + static_cast<off_t>(records.size())
                    : after.st_size == static_cast<off_t>(records.size());
        if (!ours) stale_ = true;
        noteFile(after);
    }
    if (error != 0) stale_ = true;
    return error == 0;
}

size_t PartsIndex::add(Entry entry) {
    const size_t pos = entries_.size();
    auto named = byName_.find(entry.name);
    if (named != byName_.end()) supersede(named->second);  // drops it from byName_
    byName_[entry.name] = pos;
    bySignature_[entry.signature].push_back(pos);
    ages_.emplace(entry.time, pos);
    liveBytes_ += recordBytes(entry);
    entries_.push_back(std::move(entry));
    ++live_;
    return pos;
}

void PartsIndex::supersede(size_t pos) {
    Entry& e = entries_[pos];
    if (!e.live) return;
    e.live = false;
    --live_;
    liveBytes_ -= recordBytes(e);
    ++dead_;
    auto named = byName_.find(e.name);
    if (named != byName_.end() && named->second == pos) byName_.erase(named);
    auto same = bySignature_.find(e.signature);
    if (same != bySignature_.end()) {
        std::vector<size_t>& list = same->second;
        list.erase(std::remove(list.begin(), list.end(), pos), list.end());
        if (list.empty()) bySignature_.erase(same);
    }
}

void PartsIndex::drop(size_t pos) {
    supersede(pos);
    dropName(entries_[pos].name);
}

void PartsIndex::dropName(const std::string& name) {
    if (!dropped_.insert(name).second) return;
    const std::string path = partFilePath(partsDir_, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // Nothing to delete later: said now, where the part leaves.
        writeLog("   Error removing part \"%s\"", path.c_str());
        return;
    }
    doomedBytes_ += static_cast<uint64_t>(st.st_size);
    doomed_.push_back(name);
}

size_t PartsIndex::find(const std::string& name) const {
    auto named = byName_.find(name);
    return named == byName_.end() ? npos : named->second;
}

std::unordered_set<std::string> PartsIndex::knownNames() const {
    std::unordered_set<std::string> known(dropped_.begin(), dropped_.end());
    for (const Entry& e : entries_) known.insert(e.name);
    return known;
}

std::vector<size_t> PartsIndex::withSignature(const std::string& signature) const {
    auto same = bySignature_.find(signature);
    return same == bySignature_.end() ? std::vector<size_t>() : same->second;
}

std::vector<size_t> PartsIndex::livePositions() const {
    std::vector<size_t> positions;
    positions.reserve(live_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].live) positions.push_back(i);
    }
    return positions;
}

std::vector<size_t> PartsIndex::takeExpired(int64_t cutoff) {
    std::vector<size_t> expired;
    while (!ages_.empty() && static_cast<int64_t>(ages_.top().first) < cutoff) {
        const size_t pos = ages_.top().second;
        ages_.pop();
        if (entries_[pos].live) expired.push_back(pos);
    }
    return expired;
}

bool PartsIndex::endsWith(const std::vector<size_t>& positions, unsigned long now) const {
    if (positions.empty()) return true;
    // Bounded: a post whose records lie further back is not at the end anyway.
    constexpr size_t kLook = 64;
    size_t want = positions.size();
    size_t looked = 0;
    for (size_t i = entries_.size(); i-- > 0 && looked < want + kLook; ++looked) {
        const Entry& e = entries_[i];
        if (!e.live) continue;
        if (positions[want - 1] != i || e.time != now) return false;
        if (--want == 0) return true;
    }
    return false;
}

bool PartsIndex::rewriteIfDue(bool force) {
    // A file someone else changed meanwhile is not written from this memory.
    if (stale_) return !force;
    if (!loaded_ || !dirty()) return true;
    // Damaged lines alone are no reason to rewrite a file someone else wrote.
    if (force && dead_ == 0 && doomed_.empty()) return true;
    if (!force) {
        // The files of dropped records wait in proportion to the index, so
        // that its rewrites cost a bounded share of the parts stored.
        const uint64_t held =
            policy_.heldBytes == 0
                ? 0
                : std::max<uint64_t>(policy_.heldBytes, kHeldPerIndexByte * liveBytes_);
        // Another writer would take dropped records for waiting parts.
        const bool due = (shared_ && !dropped_.empty()) || doomedBytes_ >= held ||
                         (dead_ + junk_ >= policy_.deadRecords && dead_ + junk_ > live_);
        if (!due) return true;
    }
    return rewrite();
}

/*
 * The new index is written under a temporary name of this process and
 * renamed over the index, so that the index is whole at every moment. The
 * new file is locked before the rename: whoever opens the index after it
 * waits until this pass is over. The files of the dropped records go only
 * after the rename.
 */
bool PartsIndex::rewrite() {
    if (!locked_) return false;
    std::string content;
    for (const Entry& e : entries_) {
        if (e.live)
            appendPartRecord(content, static_cast<long>(e.time), e.part, e.total, e.name,
                             e.signature);
    }
    struct stat st {};
    const mode_t mode = ::fstat(fd_, &st) == 0 ? (st.st_mode & 07777) : 0644;
    int next = -1;
    auto lockNew = [&](int fd) {
        if (policy_.beforeRename) policy_.beforeRename();
        next = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return next >= 0 && ::flock(next, LOCK_EX | LOCK_NB) == 0;
    };
    if (!writeFileAtomically(path_, content, mode, lockNew)) {
        if (next >= 0) ::close(next);
        writeLog("   Error removing old index");
        return false;
    }
    ::close(fd_);
    fd_ = next;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags == -1 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) == -1) stale_ = true;

    std::vector<Entry> kept;
    kept.reserve(live_);
    for (Entry& e : entries_) {
        if (e.live) kept.push_back(std::move(e));
    }
    std::vector<std::string> doomed = std::move(doomed_);
    doomed_.clear();
    doomedBytes_ = 0;
    dropped_.clear();
    clear();
    for (Entry& e : kept) add(std::move(e));
    if (::fstat(fd_, &st) == 0) {
        noteFile(st);
    } else {
        stale_ = true;
    }
    for (const std::string& name : doomed) {
        const std::string path = partFilePath(partsDir_, name);
        if (!removeFile(path)) writeLog("   Error removing part \"%s\"", path.c_str());
    }
    return true;
}

}  // namespace ql

#include "harvester/multipart/PartsIndex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/ActivityLog.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// fgets with a buffer of this size reads the index.
constexpr int kLineBuffer = 4090;
// Bytes of dropped parts' files that may wait for each byte of the index.
constexpr uint64_t kHeldPerIndexByte = 64;

// About the bytes of a record in the file.
uint64_t recordBytes(const PartsIndex::Entry& e) {
    return e.name.size() + e.signature.size() + 24;
}

std::mutex policyMutex;
PartsIndexPolicy policy;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<PartsIndex>> indexes;
    pid_t owner = ::getpid();  // a forked child's copy of the memory is not the truth
};

// Never destroyed: a detached group thread may still use it while the
// process exits.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        std::atexit(&PartsIndex::flushAll);
        return made;
    }();
    return *r;
}

size_t cutLast(char* line) {
    size_t length = std::strlen(line);
    if (length > 0) line[--length] = '\0';
    return length;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

uint64_t fileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

void setPartsIndexPolicy(const PartsIndexPolicy& p) {
    std::lock_guard<std::mutex> guard(policyMutex);
    policy = p;
}

PartsIndexPolicy partsIndexPolicy() {
    std::lock_guard<std::mutex> guard(policyMutex);
    return policy;
}

bool flushPartsIndex(const std::string& partsDir) {
    std::lock_guard<std::mutex> guard(PartsIndex::lock());
    PartsIndex& index = PartsIndex::of(partsDir);
    index.refresh();
    return index.rewriteIfDue(true);
}

PartsIndex::PartsIndex(std::string partsDir)
    : partsDir_(std::move(partsDir)), path_(partsIndexPath(partsDir_)) {}

PartsIndex& PartsIndex::of(const std::string& partsDir) {
    auto& slot = registry().indexes[partsDir];
    if (!slot) slot.reset(new PartsIndex(partsDir));
    return *slot;
}

std::mutex& PartsIndex::lock() {
    return registry().mutex;
}

void PartsIndex::flushAll() {
    Registry& r = registry();
    if (::getpid() != r.owner) return;
    std::unique_lock<std::mutex> guard(r.mutex, std::try_to_lock);
    if (!guard.owns_lock()) return;  // a thread is storing: its file stays valid as it is
    for (auto& [dir, index] : r.indexes) {
        struct stat st {};
        const bool exists = ::stat(index->path_.c_str(), &st) == 0;
        if (index->loaded_ && exists == index->exists_ && (!exists || index->sameFile(st)))
            index->rewriteIfDue(true, true);
    }
}

void PartsIndex::clear() {
    entries_.clear();
    byName_.clear();
    bySignature_.clear();
    ages_ = {};
    live_ = dead_ = junk_ = 0;
    liveBytes_ = 0;
    brokenTail_ = false;
    doomed_.clear();
    doomedNames_.clear();
    doomedBytes_ = 0;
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

void PartsIndex::refresh() {
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (loaded_ && !stale_ && exists == exists_ && (!exists || sameFile(st))) return;
    load();
}

/*
 * Read as the index pass always read it: a first line that is not a record
 * is skipped alone, a record without its second line ends the file. Such
 * lines count as junk, so that the next rewrite drops them.
 */
void PartsIndex::load() {
    clear();
    loaded_ = true;
    stale_ = false;
    exists_ = false;
    std::FILE* in = std::fopen(path_.c_str(), "r");
    if (in == nullptr) return;
    char line1[kLineBuffer];
    char line2[kLineBuffer];
    bool dangling = false;  // a first line without its second at the end
    while (std::fgets(line1, sizeof line1, in) != nullptr) {
        cutLast(line1);
        Entry e;
        const char* name = nullptr;
        if (!parsePartRecordLine(line1, e.time, e.part, e.total, name)) {
            ++junk_;
            continue;
        }
        if (std::fgets(line2, sizeof line2, in) == nullptr) {
            ++junk_;
            dangling = true;
            break;
        }
        const size_t length = cutLast(line2);
        e.name = name;
        e.signature.assign(line2, length);
        add(std::move(e));
    }
    struct stat st {};
    const long consumed = std::ftell(in);
    if (::fstat(fileno(in), &st) == 0) {
        noteFile(st);
        // Appended to while it was read: read again before the next rewrite.
        if (consumed != static_cast<long>(st.st_size)) stale_ = true;
        char last = '\n';
        if (st.st_size > 0 && ::pread(fileno(in), &last, 1, st.st_size - 1) != 1) last = '\n';
        brokenTail_ = last != '\n' || dangling;
    }
    std::fclose(in);
}

bool PartsIndex::append(std::string_view records, int& error, bool* openFailed) {
    error = 0;
    // Appended after a cut line, a record would be read as part of it.
    if (brokenTail_ && !stale_ && rewrite(false)) brokenTail_ = false;
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (openFailed != nullptr) *openFailed = fd < 0;
    if (fd < 0) {
        error = errno;
        stale_ = true;
        return false;
    }
    struct stat before {};
    const bool haveBefore = ::fstat(fd, &before) == 0;
    size_t done = 0;
    while (done < records.size()) {
        ssize_t n = ::write(fd, records.data() + done, records.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A record cut short by a full disk would be read as a damaged one.
    if (error != 0 && haveBefore && done > 0 && ::ftruncate(fd, before.st_size) != 0) stale_ = true;
    struct stat after {};
    if (error == 0 && ::fstat(fd, &after) == 0) {
        // Only this write since the file was last seen here: the memory still
        // tells what the file holds.
        const bool ours =
            exists_ ? after.st_ino == known_.st_ino && after.st_dev == known_.st_dev &&
                          after.st_size == known_.st_size + static_cast<off_t>(records.size())
                    : after.st_size == static_cast<off_t>(records.size());
        if (!ours) stale_ = true;
        noteFile(after);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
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
    deleteLater(entries_[pos].name);
}

void PartsIndex::deleteLater(const std::string& name) {
    if (!doomedNames_.insert(name).second) return;
    doomedBytes_ += fileBytes(partFilePath(partsDir_, name));
    doomed_.push_back(name);
}

size_t PartsIndex::find(const std::string& name) const {
    auto named = byName_.find(name);
    return named == byName_.end() ? npos : named->second;
}

std::vector<size_t> PartsIndex::withSignature(const std::string& signature) const {
    auto same = bySignature_.find(signature);
    return same == bySignature_.end() ? std::vector<size_t>() : same->second;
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

/*
 * The new index is written as "index.new" and renamed over the index, so
 * that the index is whole at every moment; the files of the dropped records
 * go only after that.
 */
bool PartsIndex::rewriteIfDue(bool force, bool quiet) {
    // A file someone else changed meanwhile is not written from this memory.
    if (stale_) return !force;
    if (!loaded_ || !dirty()) return true;
    // Damaged lines alone are no reason to rewrite a file someone else wrote.
    if (force && dead_ == 0 && doomed_.empty()) return true;
    if (!force) {
        const PartsIndexPolicy p = partsIndexPolicy();
        // The files of dropped records wait in proportion to the index, so
        // that its rewrites cost a bounded share of the parts stored.
        const uint64_t held =
            p.heldBytes == 0 ? 0 : std::max<uint64_t>(p.heldBytes, kHeldPerIndexByte * liveBytes_);
        const bool due =
            doomedBytes_ >= held || (dead_ + junk_ >= p.deadRecords && dead_ + junk_ > live_);
        if (!due) return true;
    }
    return rewrite(quiet);
}

bool PartsIndex::rewrite(bool quiet) {
    std::string content;
    for (const Entry& e : entries_) {
        if (e.live)
            appendPartRecord(content, static_cast<long>(e.time), e.part, e.total, e.name,
                             e.signature);
    }
    const std::string newPath = path_ + ".new";
    bool written = false;
    if (std::FILE* out = std::fopen(newPath.c_str(), "w")) {
        written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
        if (std::fclose(out) != 0) written = false;
        written = written && renameFile(newPath, path_);
        if (!written) removeFile(newPath);
    }
    if (!written) {
        if (!quiet) writeLog("   Error removing old index");
        return false;
    }
    std::vector<Entry> kept;
    kept.reserve(live_);
    for (Entry& e : entries_) {
        if (e.live) kept.push_back(std::move(e));
    }
    std::vector<std::string> doomed = std::move(doomed_);
    clear();
    for (Entry& e : kept) add(std::move(e));
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        noteFile(st);
    } else {
        stale_ = true;
    }
    for (const std::string& name : doomed) {
        const std::string path = partFilePath(partsDir_, name);
        if (!removeFile(path) && !quiet) writeLog("   Error removing part \"%s\"", path.c_str());
    }
    return true;
}

}  // namespace ql

#include "harvester/multipart/PartsStore.h"

#include <fcntl.h>
#include <unistd.h>
#include <new>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsIndex.h"
#include "harvester/multipart/PartsJoin.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// Attempts at a part file name that is not taken yet.
constexpr int kNameAttempts = 1000;

std::mutex nameMutex;
std::time_t lastNameTime = 0;
int nameCounter = 0;

// Writes the body to a new part file named from now. An existing file of the
// same name (left by another process in the same second) is never
// overwritten: the next name is taken. False when the file cannot be
// written whole; then no file remains.
bool writePartFile(const std::string& partsDir, std::time_t now, const std::string& body,
                   std::string& name, std::string& path, int& error) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = nextPartFileName(now);
        path = partFilePath(partsDir, name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = errno;
            return false;
        }
        error = writeAll(fd, body);
        if (::close(fd) != 0 && error == 0) error = errno;
        bool ok = error == 0;
        // A part cut short by a full disk would corrupt the joined post: it
        // counts as never written, and the join reports it missing.
        if (!ok) removeFile(path);
        return ok;
    }
    return false;
}

// The store's mutex, then the index file's lock (the file read again when
// someone else changed it), released in the other order.
class IndexLock {
  public:
    IndexLock(std::mutex& mutex, PartsIndex& index, bool create)
        : guard_(mutex), index_(index), held_(index.lockFile(create)) {}
    ~IndexLock() { index_.unlockFile(); }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    bool held() const { return held_; }

  private:
    std::lock_guard<std::mutex> guard_;
    PartsIndex& index_;
    bool held_;
};

// The records of the post being gathered, by part number, with their
// positions in the index.
struct PostParts {
    std::vector<std::optional<PartRecord>> slots =
        std::vector<std::optional<PartRecord>>(kMaxParts);
    std::vector<size_t> positions = std::vector<size_t>(kMaxParts, PartsIndex::npos);
    int32_t found = 0;
    int32_t highest = 0;
    bool complete = false;

    // Takes the record into its slot; false when the slot is taken already
    // (the first copy of a part wins).
    bool take(const PartsIndex::Entry& r, size_t pos) {
        const auto index = static_cast<size_t>(r.part - 1);
        std::optional<PartRecord>& slot = slots[index];
        if (slot) return false;
        slot = PartRecord{r.part, r.total, r.name, r.signature, static_cast<uint32_t>(r.time)};
        positions[index] = pos;
        if (r.part > highest) highest = r.part;
        ++found;
        if (found == r.total) complete = true;
        return true;
    }

    std::vector<size_t> takenPositions() const {
        std::vector<size_t> taken;
        for (int32_t n = 1; n <= highest; ++n) {
            const size_t pos = positions[static_cast<size_t>(n - 1)];
            if (pos != PartsIndex::npos) taken.push_back(pos);
        }
        return taken;
    }
};

// The post's records go to the end of the index with the time now, so that
// they age from the latest arrival: appended to the file, where the later
// copy of a record supersedes the earlier one. False when the append failed.
bool requeue(PartsIndex& index, PostParts& post, std::time_t now, int& error) {
    const auto time = static_cast<unsigned long>(now);
    if (index.endsWith(post.takenPositions(), time)) return true;
    std::string block;
    for (int32_t n = 1; n <= post.highest; ++n) {
        const std::optional<PartRecord>& slot = post.slots[static_cast<size_t>(n - 1)];
        if (slot)
            appendPartRecord(block, static_cast<long>(now), slot->partNumber, slot->totalParts,
                             slot->fileName, slot->signature);
    }
    if (!index.append(block, error)) return false;
    for (int32_t n = 1; n <= post.highest; ++n) {
        const auto i = static_cast<size_t>(n - 1);
        const std::optional<PartRecord>& slot = post.slots[i];
        if (!slot) continue;
        PartsIndex::Entry moved{time, slot->partNumber, slot->totalParts, slot->fileName,
                                slot->signature};
        post.positions[i] = index.add(std::move(moved));
    }
    return true;
}

// Drops the post's records that are still listed and marks every one of its
// files for deletion after the next rewrite.
void dropPost(PartsIndex& index, const std::vector<PartRecord>& parts) {
    for (const PartRecord& r : parts) {
        const size_t pos = index.find(r.fileName);
        if (pos != PartsIndex::npos) {
            index.drop(pos);
        } else {
            index.dropName(r.fileName);
        }
    }
}

/*
 * The index pass on the index in memory. The records it looks at are the
 * expired ones and those of the new part's post, taken in index order (the
 * order the file pass read them in): expired records go with their files;
 * records of the post are gathered into the slot table (the first copy of a
 * part wins, later copies are dropped); all other records stay where they
 * are. An incomplete post's records move to the end with the time now. A
 * record whose part number cannot have a slot (outside 1 to kMaxParts, or
 * above its total) stays and ages out.
 */
std::optional<std::string> pass(PartsIndex& index, const std::string& signature,
                                const std::string& partsDir, long& completedA, long& completedB,
                                int32_t maxPartAge, std::time_t now, CompletedPost* completed) {
    // No index at all (it could not even be created): no pass, no message.
    if (!index.fileExists()) return std::nullopt;
    const int64_t cutoff = static_cast<int64_t>(now) - static_cast<int64_t>(maxPartAge) * 86400;
    std::vector<size_t> looked = index.takeExpired(cutoff);
    std::vector<size_t> same = index.withSignature(signature);
    looked.insert(looked.end(), same.begin(), same.end());
    std::sort(looked.begin(), looked.end());
    looked.erase(std::unique(looked.begin(), looked.end()), looked.end());

    PostParts post;
    for (size_t pos : looked) {
        const PartsIndex::Entry& r = index.at(pos);
        if (!r.live) continue;
        if (static_cast<int64_t>(r.time) < cutoff) {
            writeLog("   Removing old Parts... (%s)", partFilePath(partsDir, r.name).c_str());
            index.drop(pos);
            continue;
        }
        const bool placeable = r.part >= 1 && r.part <= kMaxParts && r.part <= r.total;
        // A copy of a part the post already has is removed also once the
        // post is complete: the first copy stays listed until the post's file
        // is written, so a later copy would only wait for nothing.
        if (placeable && r.signature == signature &&
            (!post.complete || post.slots[static_cast<size_t>(r.part - 1)])) {
            if (!post.take(r, pos)) {
                writeLog("   Hmmm... we've seen this part %d before (removing)", r.part);
                index.drop(pos);
            }
        }
    }

    if (!post.complete) {
        writeLog("   Incomplete post, %d part%s so far", post.found, post.found == 1 ? "" : "s");
    }
    // A complete post's records stay listed too, until its file is written.
    int error = 0;
    if (!requeue(index, post, now, error)) {
        // The file still lists every part it listed (nothing was deleted); the
        // memory is read from it again before the next pass.
        writeLog("   Error removing old index");
        if (completed != nullptr && completed->storeError == 0) completed->storeError = error;
        return std::nullopt;
    }
    index.rewriteIfDue(false);
    if (!post.complete) return std::nullopt;
    std::optional<std::string> joined =
        joinParts(post.slots, post.found, partsDir, completedA, completedB);
    if (!joined) return std::nullopt;
    CompletedPost done;
    for (std::optional<PartRecord>& slot : post.slots) {
        if (slot) done.parts.push_back(std::move(*slot));
    }
    if (completed != nullptr) {
        *completed = std::move(done);
    } else {
        dropPost(index, done.parts);
        index.rewriteIfDue(false);
    }
    return joined;
}

}  // namespace

std::string partsDirectory(const std::string& partsDir) {
    return partsDir + "parts";
}

std::string partsIndexPath(const std::string& partsDir) {
    return partsDir + "parts/index";
}

std::string partFilePath(const std::string& partsDir, const std::string& fileName) {
    return partsDir + "parts/" + fileName;
}

std::string nextPartFileName(std::time_t now) {
    int counter = 0;
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        if (now == lastNameTime) {
            ++nameCounter;
        } else {
            nameCounter = 0;
            lastNameTime = now;
        }
        counter = nameCounter;
    }
    return format("%08ld%03d", static_cast<long>(now), counter);
}

PartKey partKeyOf(const ArticleHeader& header) {
    // A subject that starts with its counter has no text before it; all such
    // posts would share the empty signature and be joined with each other's
    // parts. The file name ties their parts together instead.
    const std::string& signature =
        header.baseName().empty() ? header.fileName() : header.baseName();
    return PartKey{signature, header.partNumber(), header.totalParts(), header.fileName()};
}

PartsStore::PartsStore(std::string partsDir, PartsIndexPolicy policy)
    : partsDir_(std::move(partsDir)),
      index_(std::make_unique<PartsIndex>(partsDir_, std::move(policy))) {}

PartsStore::~PartsStore() = default;

std::optional<std::string> PartsStore::storePart(const ArticleHeader& header, std::string body,
                                                 long& completedA, long& completedB,
                                                 int32_t maxPartAge, std::time_t now,
                                                 CompletedPost* completed,
                                                 const BodyRelease& release) {
    return storePart(partKeyOf(header), std::move(body), completedA, completedB, maxPartAge, now,
                     completed, release);
}

/*
 * The part file is written while the index is locked: a clean-up of
 * another writer, which holds the lock too, then never takes a fresh part
 * for one that a killed run left outside the index.
 */
std::optional<std::string> PartsStore::storePart(const PartKey& key, std::string body,
                                                 long& completedA, long& completedB,
                                                 int32_t maxPartAge, std::time_t now,
                                                 CompletedPost* completed,
                                                 const BodyRelease& release) {
    makeDirectory(partsDirectory(partsDir_));
    IndexLock lock(mutex_, *index_, true);
    const int lockError = lock.held() ? 0 : errno;
    std::string name;
    std::string path;
    int error = 0;
    const bool written = writePartFile(partsDir_, now, body, name, path, error);
    // Not held during the join: the post's memory is the join's alone.
    if (release) {
        // Under the index's locks: a failed allocation there must not leave
        // the part file without its record.
        try {
            release(std::move(body));
        } catch (const std::bad_alloc&) {
        }
    } else {
        body.clear();
        body.shrink_to_fit();
    }
    if (!written) {
        // Not stored at all: a record without its file would have the post
        // joined with a hole, and its other parts deleted.
        writeLog("Failed to open \"%s\", out of space?\n", path.c_str());
        if (completed != nullptr) completed->storeError = error != 0 ? error : EIO;
        return std::nullopt;
    }
    writeLog("   Part %d of %d \"%s\"", key.part, key.total, key.name.c_str());
    std::string record =
        formatPartRecord(static_cast<long>(now), key.part, key.total, name, key.signature);
    bool openFailed = !lock.held();
    if (lock.held() && index_->append(record, error, &openFailed)) {
        index_->add(PartsIndex::Entry{static_cast<unsigned long>(now), key.part, key.total, name,
                                      key.signature});
    } else {
        if (openFailed) {
            if (!lock.held()) error = lockError;
            writeLog("Failed to open \"%s\"\n", partsIndexPath(partsDir_).c_str());
        }
        // The part waits for nothing without its record.
        removeFile(path);
        if (completed != nullptr) completed->storeError = error != 0 ? error : EIO;
        if (!lock.held()) return std::nullopt;
    }
    return pass(*index_, key.signature, partsDir_, completedA, completedB, maxPartAge, now,
                completed);
}

std::optional<std::string> PartsStore::updateIndex(const std::string& signature, long& completedA,
                                                   long& completedB, int32_t maxPartAge,
                                                   std::time_t now, CompletedPost* completed) {
    IndexLock lock(mutex_, *index_, false);
    if (!lock.held()) return std::nullopt;
    return pass(*index_, signature, partsDir_, completedA, completedB, maxPartAge, now, completed);
}

/*
 * The post's records leave the index in memory at once; its files are
 * deleted only once the index file no longer lists them (the next rewrite):
 * a kill in between leaves records with their files, or files without
 * records, which removeUnlistedParts takes away, never a record without
 * its file.
 */
void PartsStore::finishPost(CompletedPost& post) {
    if (!post.pending()) return;
    IndexLock lock(mutex_, *index_, false);
    if (lock.held()) {
        dropPost(*index_, post.parts);
        index_->rewriteIfDue(false);
    }
    post.parts.clear();
}

int PartsStore::removeUnlistedParts() {
    const std::string dir = partsDirectory(partsDir_);
    if (!isDirectory(dir)) return 0;
    IndexLock lock(mutex_, *index_, true);
    if (!lock.held()) return 0;
    index_->rewriteIfDue(true);
    // Unreadable: nothing can be told apart.
    if (!index_->current()) return 0;
    const std::unordered_set<std::string> known = index_->knownNames();
    int removed = 0;
    for (const DirEntry& e : listPlainFiles(dir)) {
        const bool partName =
            !e.name.empty() && e.name.find_first_not_of("0123456789") == std::string::npos;
        // Under the lock a new index is only ever one that a killed writer left.
        const bool leftIndex =
            e.name == "index.new" || (e.name.size() == 15 && e.name.rfind("index.tmp", 0) == 0);
        if ((partName && known.count(e.name) == 0) || leftIndex) {
            if (removeFile(dir + "/" + e.name)) ++removed;
        }
    }
    return removed;
}

/*
 * The index is rewritten before any part file is deleted, and by a rename
 * over the old one: when it cannot be written, nothing has changed.
 */
int PartsStore::removeOldestParts() {
    IndexLock lock(mutex_, *index_, false);
    if (!lock.held()) return 0;
    // The file as the store holds it: without moved or dropped records, and
    // the files of dropped records gone (that alone may free the drive).
    if (!index_->rewriteIfDue(true) || !index_->current()) return 0;
    const std::vector<size_t> live = index_->livePositions();
    const size_t removed = live.size() / 4;
    if (removed == 0) return 0;
    std::vector<std::string> names;
    for (size_t i = 0; i < removed; ++i) {
        names.push_back(index_->at(live[i]).name);
        index_->supersede(live[i]);
    }
    if (!index_->rewrite()) {
        index_->forget();
        return 0;
    }
    for (const std::string& name : names) {
        std::string path = partFilePath(partsDir_, name);
        if (!removeFile(path)) writeLog("25%% Clean up - failed to delete '%s'", path.c_str());
    }
    return static_cast<int>(removed);
}

bool PartsStore::flush() {
    IndexLock lock(mutex_, *index_, false);
    return !lock.held() || index_->rewriteIfDue(true);
}

}  // namespace ql

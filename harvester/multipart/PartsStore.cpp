#include "harvester/multipart/PartsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// fgets with a buffer of this size reads the index in the pass.
constexpr int kIndexLineBuffer = 4090;
// Attempts at a part file name that is not taken yet.
constexpr int kNameAttempts = 1000;

std::mutex nameMutex;
std::time_t lastNameTime = 0;
int nameCounter = 0;

// Cuts off the last character of a line read by fgets (its line end); the
// length of what remains.
size_t cutLast(char* line) {
    size_t length = std::strlen(line);
    if (length > 0) line[--length] = '\0';
    return length;
}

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
        size_t done = 0;
        while (done < body.size()) {
            ssize_t n = ::write(fd, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        bool ok = error == 0 && done == body.size();
        // A part cut short by a full disk would corrupt the joined post: it
        // counts as never written, and the join reports it missing.
        if (!ok) removeFile(path);
        return ok;
    }
    return false;
}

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
            index.deleteLater(r.fileName);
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

std::optional<std::string> storePart(const ArticleHeader& header, std::string body,
                                     const std::string& partsDir, long& completedA,
                                     long& completedB, int32_t maxPartAge, std::time_t now,
                                     CompletedPost* completed) {
    // A subject that starts with its counter has no text before it; all such
    // posts would share the empty signature and be joined with each other's
    // parts. The file name ties their parts together instead.
    const std::string& signature =
        header.baseName().empty() ? header.fileName() : header.baseName();
    makeDirectory(partsDirectory(partsDir));
    std::string name;
    std::string path;
    int error = 0;
    if (!writePartFile(partsDir, now, body, name, path, error)) {
        // Not stored at all: a record without its file would have the post
        // joined with a hole, and its other parts deleted.
        writeLog("Failed to open \"%s\", out of space?\n", path.c_str());
        if (completed != nullptr) completed->storeError = error != 0 ? error : EIO;
        return std::nullopt;
    }
    body.clear();
    body.shrink_to_fit();
    writeLog("   Part %d of %d \"%s\"", header.partNumber(), header.totalParts(),
             header.fileName().c_str());
    std::lock_guard<std::mutex> guard(PartsIndex::lock());
    PartsIndex& index = PartsIndex::of(partsDir);
    index.refresh();
    std::string record = formatPartRecord(static_cast<long>(now), header.partNumber(),
                                          header.totalParts(), name, signature);
    bool openFailed = false;
    if (index.append(record, error, &openFailed)) {
        index.add(PartsIndex::Entry{static_cast<unsigned long>(now), header.partNumber(),
                                    header.totalParts(), name, signature});
    } else {
        if (openFailed) writeLog("Failed to open \"%s\"\n", partsIndexPath(partsDir).c_str());
        // The part waits for nothing without its record.
        removeFile(path);
        if (completed != nullptr) completed->storeError = error != 0 ? error : EIO;
        index.refresh();
    }
    return pass(index, signature, partsDir, completedA, completedB, maxPartAge, now, completed);
}

std::optional<std::string> updateIndex(const std::string& signature, const std::string& partsDir,
                                       long& completedA, long& completedB, int32_t maxPartAge,
                                       std::time_t now, CompletedPost* completed) {
    std::lock_guard<std::mutex> guard(PartsIndex::lock());
    PartsIndex& index = PartsIndex::of(partsDir);
    index.refresh();
    return pass(index, signature, partsDir, completedA, completedB, maxPartAge, now, completed);
}

/*
 * The post's records leave the index in memory at once; its files are
 * deleted only once the index file no longer lists them (the next rewrite):
 * a kill in between leaves records with their files, or files without
 * records, which removeUnlistedParts takes away, never a record without
 * its file.
 */
void finishPost(CompletedPost& post, const std::string& partsDir) {
    if (!post.pending()) return;
    std::lock_guard<std::mutex> guard(PartsIndex::lock());
    PartsIndex& index = PartsIndex::of(partsDir);
    index.refresh();
    dropPost(index, post.parts);
    index.rewriteIfDue(false);
    post.parts.clear();
}

int removeUnlistedParts(const std::string& partsDir) {
    const std::string dir = partsDirectory(partsDir);
    if (!isDirectory(dir)) return 0;
    flushPartsIndex(partsDir);
    std::vector<std::string> listed;
    if (std::FILE* in = std::fopen(partsIndexPath(partsDir).c_str(), "r")) {
        char line[kIndexLineBuffer];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            cutLast(line);
            unsigned long time = 0;
            int32_t part = 0, total = 0;
            const char* name = nullptr;
            if (parsePartRecordLine(line, time, part, total, name)) listed.emplace_back(name);
        }
        std::fclose(in);
    } else if (fileExists(partsIndexPath(partsDir))) {
        return 0;  // unreadable: nothing can be told apart
    }
    std::sort(listed.begin(), listed.end());
    int removed = 0;
    for (const DirEntry& e : listPlainFiles(dir)) {
        const bool partName =
            !e.name.empty() && e.name.find_first_not_of("0123456789") == std::string::npos;
        if ((partName && !std::binary_search(listed.begin(), listed.end(), e.name)) ||
            e.name == "index.new") {
            if (removeFile(dir + "/" + e.name)) ++removed;
        }
    }
    return removed;
}

}  // namespace ql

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
#include "harvester/multipart/PartsJoin.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// fgets with a buffer of this size reads the index in the pass.
constexpr int kIndexLineBuffer = 4090;
constexpr size_t kFlushSize = 1 << 16;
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

void removePartFile(const std::string& path) {
    if (!removeFile(path)) writeLog("   Error removing part \"%s\"", path.c_str());
}

// One record of the index: its first line's fields and its second line, the
// signature. name and signature point into the line buffers.
struct IndexRecord {
    unsigned long time = 0;
    int32_t part = 0;
    int32_t total = 0;
    const char* name = nullptr;
    std::string_view signature;
};

enum class ReadResult { Record, NotARecord, End };

// Reads the next record's lines into line1 and line2. A first line that is
// not a record is dropped alone (NotARecord); a record without its second
// line ends the index.
ReadResult readRecord(std::FILE* in, char (&line1)[kIndexLineBuffer],
                      char (&line2)[kIndexLineBuffer], IndexRecord& record) {
    if (std::fgets(line1, sizeof line1, in) == nullptr) return ReadResult::End;
    cutLast(line1);
    record = IndexRecord{};
    if (!parsePartRecordLine(line1, record.time, record.part, record.total, record.name))
        return ReadResult::NotARecord;
    if (std::fgets(line2, sizeof line2, in) == nullptr) return ReadResult::End;
    size_t signatureLength = cutLast(line2);
    record.signature = std::string_view(line2, signatureLength);
    return ReadResult::Record;
}

// The new index, written in blocks of kFlushSize bytes.
class IndexWriter {
  public:
    explicit IndexWriter(std::FILE* out) : out_(out) {}

    void append(long time, int32_t part, int32_t total, std::string_view name,
                std::string_view signature) {
        appendPartRecord(pending_, time, part, total, name, signature);
        if (pending_.size() >= kFlushSize) flush();
    }

    // Writes the rest and closes the file; false when any write failed.
    bool close() {
        flush();
        if (std::fclose(out_) != 0) failed_ = true;
        return !failed_;
    }

  private:
    void flush() {
        if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size())
            failed_ = true;
        pending_.clear();
    }

    std::FILE* out_;
    std::string pending_;
    bool failed_ = false;
};

// The records of the post being gathered, by part number.
struct PostParts {
    std::vector<std::optional<PartRecord>> slots =
        std::vector<std::optional<PartRecord>>(kMaxParts);
    int32_t found = 0;
    int32_t highest = 0;
    bool complete = false;

    // Takes the record into its slot; false when the slot is taken already
    // (the first copy of a part wins).
    bool take(const IndexRecord& r) {
        std::optional<PartRecord>& slot = slots[static_cast<size_t>(r.part - 1)];
        if (slot) return false;
        slot = PartRecord{r.part, r.total, r.name, std::string(r.signature),
                          static_cast<uint32_t>(r.time)};
        if (r.part > highest) highest = r.part;
        ++found;
        if (found == r.total) complete = true;
        return true;
    }

    // An incomplete post's records go to the end of the index with the time
    // now, so that they age from the latest arrival.
    void requeue(IndexWriter& out, std::time_t now) const {
        for (int32_t n = 1; n <= highest; ++n) {
            const std::optional<PartRecord>& slot = slots[static_cast<size_t>(n - 1)];
            if (!slot) continue;
            out.append(static_cast<long>(now), slot->partNumber, slot->totalParts, slot->fileName,
                       slot->signature);
        }
    }
};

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
    writeLog("   Part %d of %d \"%s\"", header.partNumber(), header.totalParts(),
             header.fileName().c_str());
    std::string index = partsIndexPath(partsDir);
    bool appended = false;
    if (std::FILE* file = std::fopen(index.c_str(), "a")) {
        std::string record = formatPartRecord(static_cast<long>(now), header.partNumber(),
                                              header.totalParts(), name, signature);
        appended = std::fwrite(record.data(), 1, record.size(), file) == record.size();
        if (std::fclose(file) != 0) appended = false;
        if (!appended) error = errno;
    } else {
        error = errno;
        writeLog("Failed to open \"%s\"\n", index.c_str());
    }
    if (!appended) {
        // The part waits for nothing without its record.
        removeFile(path);
        if (completed != nullptr) completed->storeError = error != 0 ? error : EIO;
    }
    body.clear();
    body.shrink_to_fit();
    return updateIndex(signature, partsDir, completedA, completedB, maxPartAge, now, completed);
}

/*
 * The index pass. Records are read oldest first. Expired records go with
 * their files; records of the new part's post are gathered into the slot
 * table (the first copy of a part wins, later copies are deleted); all other
 * records are copied to the new index unchanged. An incomplete post's
 * records are appended at the end with the time now, so they age from the
 * latest arrival. A record whose part number cannot have a slot (outside 1 to
 * kMaxParts, or above its total) is copied through and ages out.
 */
std::optional<std::string> updateIndex(const std::string& signature, const std::string& partsDir,
                                       long& completedA, long& completedB, int32_t maxPartAge,
                                       std::time_t now, CompletedPost* completed) {
    const int64_t cutoff = static_cast<int64_t>(now) - static_cast<int64_t>(maxPartAge) * 86400;
    const std::string indexPath = partsIndexPath(partsDir);
    const std::string newPath = indexPath + ".new";
    std::FILE* in = std::fopen(indexPath.c_str(), "r");
    if (in == nullptr) return std::nullopt;
    std::FILE* out = std::fopen(newPath.c_str(), "w");
    if (out == nullptr) {
        std::fclose(in);
        return std::nullopt;
    }

    IndexWriter writer(out);
    PostParts post;
    char line1[kIndexLineBuffer];
    char line2[kIndexLineBuffer];
    IndexRecord r;
    for (ReadResult got; (got = readRecord(in, line1, line2, r)) != ReadResult::End;) {
        if (got == ReadResult::NotARecord) continue;
        if (static_cast<int64_t>(r.time) < cutoff) {
            std::string path = partFilePath(partsDir, r.name);
            writeLog("   Removing old Parts... (%s)", path.c_str());
            removePartFile(path);
            continue;
        }
        const bool placeable = r.part >= 1 && r.part <= kMaxParts && r.part <= r.total;
        // A copy of a part the post already has is removed also once the
        // post is complete: the first copy stays listed until the post's file
        // is written, so a later copy would only wait for nothing.
        if (placeable && r.signature == signature &&
            (!post.complete || post.slots[static_cast<size_t>(r.part - 1)])) {
            if (!post.take(r)) {
                writeLog("   Hmmm... we've seen this part %d before (removing)", r.part);
                removePartFile(partFilePath(partsDir, r.name));
            }
            continue;
        }
        writer.append(static_cast<long>(r.time), r.part, r.total, r.name, r.signature);
    }

    if (!post.complete) {
        writeLog("   Incomplete post, %d part%s so far", post.found, post.found == 1 ? "" : "s");
    }
    // A complete post's records stay listed too, until its file is written.
    post.requeue(writer, now);
    bool written = writer.close();
    std::fclose(in);

    // The new index replaces the old one in one rename, so that a crash never
    // leaves the store without an index. A new index that could not be
    // written whole would lose records: the old index stays then.
    if (!written || !renameFile(newPath, indexPath)) {
        const int error = errno;
        writeLog("   Error removing old index");
        removeFile(newPath);
        written = false;
        if (completed != nullptr && completed->storeError == 0) completed->storeError = error;
    }
    if (!post.complete || !written) return std::nullopt;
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
        finishPost(done, partsDir);
    }
    return joined;
}

/*
 * finishPost rewrites the index without the post's records, found by their
 * part file names (unique in the store), before it deletes the files: a kill
 * in between leaves files without records, which removeUnlistedParts takes
 * away, never a record without its file.
 */
void finishPost(CompletedPost& post, const std::string& partsDir) {
    if (!post.pending()) return;
    std::vector<std::string> names;
    for (const PartRecord& r : post.parts) names.push_back(r.fileName);
    auto listed = [&](std::string_view name) {
        for (const std::string& n : names) {
            if (n == name) return true;
        }
        return false;
    };
    const std::string indexPath = partsIndexPath(partsDir);
    const std::string newPath = indexPath + ".new";
    bool rewritten = false;
    if (std::FILE* in = std::fopen(indexPath.c_str(), "r")) {
        if (std::FILE* out = std::fopen(newPath.c_str(), "w")) {
            IndexWriter writer(out);
            char line1[kIndexLineBuffer];
            char line2[kIndexLineBuffer];
            IndexRecord r;
            for (ReadResult got; (got = readRecord(in, line1, line2, r)) != ReadResult::End;) {
                if (got == ReadResult::NotARecord || listed(r.name)) continue;
                writer.append(static_cast<long>(r.time), r.part, r.total, r.name, r.signature);
            }
            rewritten = writer.close() && renameFile(newPath, indexPath);
            if (!rewritten) removeFile(newPath);
        }
        std::fclose(in);
    }
    if (!rewritten) writeLog("   Error removing old index");
    for (const PartRecord& r : post.parts) {
        std::string path = partFilePath(partsDir, r.fileName);
        if (!removeFile(path)) writeLog("   Error removing part \"%s\"", path.c_str());
    }
    post.parts.clear();
}

int removeUnlistedParts(const std::string& partsDir) {
    const std::string dir = partsDirectory(partsDir);
    if (!isDirectory(dir)) return 0;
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

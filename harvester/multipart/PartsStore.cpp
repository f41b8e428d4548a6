#include "harvester/multipart/PartsStore.h"

#include <fcntl.h>
#include <unistd.h>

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
                   std::string& name, std::string& path) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = nextPartFileName(now);
        path = partFilePath(partsDir, name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        size_t done = 0;
        while (done < body.size()) {
            ssize_t n = ::write(fd, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bool ok = ::close(fd) == 0 && done == body.size();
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
                                     long& completedB, int32_t maxPartAge, std::time_t now) {
    // A subject that starts with its counter has no text before it; all such
    // posts would share the empty signature and be joined with each other's
    // parts. The file name ties their parts together instead.
    const std::string& signature =
        header.baseName().empty() ? header.fileName() : header.baseName();
    makeDirectory(partsDirectory(partsDir));
    std::string name;
    std::string path;
    if (writePartFile(partsDir, now, body, name, path)) {
        writeLog("   Part %d of %d \"%s\"", header.partNumber(), header.totalParts(),
                 header.fileName().c_str());
    } else {
        writeLog("Failed to open \"%s\", out of space?\n", path.c_str());
    }
    std::string index = partsIndexPath(partsDir);
    if (std::FILE* file = std::fopen(index.c_str(), "a")) {
        std::string record = formatPartRecord(static_cast<long>(now), header.partNumber(),
                                              header.totalParts(), name, signature);
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    } else {
        writeLog("Failed to open \"%s\"\n", index.c_str());
    }
    body.clear();
    body.shrink_to_fit();
    return updateIndex(signature, partsDir, completedA, completedB, maxPartAge, now);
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
                                       std::time_t now) {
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
        if (!post.complete && placeable && r.signature == signature) {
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
        post.requeue(writer, now);
    }
    bool written = writer.close();
    std::fclose(in);

    // The new index replaces the old one in one rename, so that a crash never
    // leaves the store without an index. A new index that could not be
    // written whole would lose records: the old index stays then.
    if (!written || !renameFile(newPath, indexPath)) {
        writeLog("   Error removing old index");
        removeFile(newPath);
    }
    if (!post.complete) return std::nullopt;
    return joinParts(post.slots, post.found, partsDir, completedA, completedB);
}

}  // namespace ql

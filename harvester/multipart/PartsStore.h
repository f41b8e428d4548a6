#pragma once
// The parts store: the bodies of the parts of multipart posts wait in files
// of their own in "<PartsDir>parts/", listed in "<PartsDir>parts/index", until
// every part of their post has arrived; then they are joined in part order
// and the joined text is handed back for decoding.
//
// One PartsStore object per parts directory is the only reader and writer
// of its index; a session owns it and hands it to its walks. Each operation
// holds the index file's lock (flock) from its read to its rename, so that
// other processes, and other objects of the same directory, wait for it:
// a second object is what a second process is.
//
// PartsDir is used as a plain prefix (it normally ends with '/').
//
// Threads: any thread; the operations of one object run one at a time. The
// part file name generator is process-wide and thread-safe.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsIndexPolicy.h"

namespace ql {

class ArticleHeader;
class PartsIndex;

// A post that was joined but whose parts still wait, listed in the index,
// until its file is written: finishPost removes them then. Until then a kill
// or a failed write loses nothing; the post completes again when its last
// part is fetched again.
struct CompletedPost {
    std::vector<PartRecord> parts;
    // errno when the part could not be stored whole (its file, its record or
    // the index pass failed to write), 0 otherwise: a full parts disk.
    int storeError = 0;
    bool pending() const { return !parts.empty(); }
};

// What ties a part to its post: the post's signature (compared exactly),
// the part's number and the post's total; name is the file name the log
// line "   Part %d of %d \"%s\"" shows.
struct PartKey {
    std::string signature;
    int32_t part = 0;
    int32_t total = 0;
    std::string name;
};

// A post can have parts 1 to kMaxParts.
inline constexpr int32_t kMaxParts = 500;

// "<partsDir>parts", "<partsDir>parts/index", "<partsDir>parts/<name>".
std::string partsDirectory(const std::string& partsDir);
std::string partsIndexPath(const std::string& partsDir);
std::string partFilePath(const std::string& partsDir, const std::string& fileName);

// The next part file name for the time now: "%08ld%03d", the time followed
// by a counter that starts at 000 in each new second and counts up within
// it. Process-wide and thread-safe.
std::string nextPartFileName(std::time_t now);

// The key of an article's part: the signature is the header's baseName, or
// its fileName when the subject has no text before the counter.
PartKey partKeyOf(const ArticleHeader& header);

class PartsStore {
  public:
    explicit PartsStore(std::string partsDir, PartsIndexPolicy policy = {});
    ~PartsStore();
    PartsStore(const PartsStore&) = delete;
    PartsStore& operator=(const PartsStore&) = delete;

    const std::string& partsDir() const { return partsDir_; }

    // Takes a part's body once its part file is written (to give its storage
    // to a later body).
    using BodyRelease = std::function<void(std::string&&)>;

    // Stores one part: writes body to a new part file, appends its record to
    // the index, then runs the index pass with its signature. The body's
    // storage goes, once the part file is written or failed, to release when
    // given, else it is freed: it is not held during the join.
    // Returns the joined text of the whole post when this part completed it,
    // otherwise nothing. Each counter is increased by one when a post is
    // completed. maxPartAge is in days; now is the current time in seconds.
    // With `completed`, the joined post's parts stay until finishPost(*completed);
    // without it they are removed at once.
    std::optional<std::string> storePart(const PartKey& key, std::string body, long& completedA,
                                         long& completedB, int32_t maxPartAge,
                                         std::time_t now = std::time(nullptr),
                                         CompletedPost* completed = nullptr,
                                         const BodyRelease& release = {});
    std::optional<std::string> storePart(const ArticleHeader& header, std::string body,
                                         long& completedA, long& completedB, int32_t maxPartAge,
                                         std::time_t now = std::time(nullptr),
                                         CompletedPost* completed = nullptr,
                                         const BodyRelease& release = {});

    // The index pass: drops the records older than maxPartAge days and the
    // duplicate parts, gathers the parts of the post with this signature
    // (exact comparison) and moves them to the end of the index with the
    // time now, or, when they are complete, joins them and returns the
    // joined text (parts in order, followed by "\r\n.\r\n"). The file gets
    // the moved records appended and is rewritten as the policy says.
    std::optional<std::string> updateIndex(const std::string& signature, long& completedA,
                                           long& completedB, int32_t maxPartAge,
                                           std::time_t now = std::time(nullptr),
                                           CompletedPost* completed = nullptr);

    // Removes a joined post's records from the index, then its part files
    // ("   Error removing part \"%s\"" for one that is gone or cannot be
    // deleted) once the index file no longer lists them. The post is empty
    // afterwards.
    void finishPost(CompletedPost& post);

    // The part files that the index does not list (left by a kill between a
    // part's file and its record, or by older versions that dropped a post's
    // records before its file existed) and new indexes left by killed
    // writers are deleted, after the index file has been rewritten without
    // its dead records. Returns the number of files deleted.
    int removeUnlistedParts();

    // Deletes the part files of the first quarter (rounded down) of the
    // index records (the longest waiting; "25% Clean up - failed to delete
    // '%s'" for one that cannot be deleted) and rewrites the index with the
    // rest, each record unchanged. Returns the number of records removed; 0
    // when the index holds fewer than 4 records or cannot be read or
    // rewritten (then nothing is deleted).
    int removeOldestParts();

    // Rewrites the index file without its dead records now and deletes the
    // files of dropped records. False when the rewrite failed: the file may
    // then list a part more than once (the last listing counts).
    bool flush();

  private:
    std::string partsDir_;
    std::mutex mutex_;
    std::unique_ptr<PartsIndex> index_;
};

}  // namespace ql

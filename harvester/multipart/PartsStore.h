#pragma once
// The parts store: the bodies of the parts of multipart posts wait in files
// of their own in "<PartsDir>parts/", listed in "<PartsDir>parts/index", until
// every part of their post has arrived; then they are joined in part order
// and the joined text is handed back for decoding.
//
// PartsDir is used as a plain prefix (it normally ends with '/').
//
// Threads: only the group thread stores parts, one at a time. The part file
// name generator is process-wide and thread-safe.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "harvester/multipart/PartRecord.h"

namespace ql {

class ArticleHeader;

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

// Stores one part: writes body to a new part file, appends its record to the
// index, then runs updateIndex with the header's signature: its baseName, or
// its fileName when the subject has no text before the counter.
// Returns the joined text of the whole post when this part completed it,
// otherwise nothing. Each counter is increased by one when a post is
// completed. maxPartAge is in days; now is the current time in seconds.
// With `completed`, the joined post's parts stay until finishPost(*completed);
// without it they are removed at once.
std::optional<std::string> storePart(const ArticleHeader& header, std::string body,
                                     const std::string& partsDir, long& completedA,
                                     long& completedB, int32_t maxPartAge,
                                     std::time_t now = std::time(nullptr),
                                     CompletedPost* completed = nullptr);

// The index pass: drops the records older than maxPartAge days and the
// duplicate parts, gathers the parts of the post with this signature (exact
// comparison) and moves them to the end of the index with the time now, or,
// when they are complete, joins them and returns the joined text (parts in
// order, followed by "\r\n.\r\n"). The index is kept in memory; the file
// gets the moved records appended and is rewritten as the policy below says.
std::optional<std::string> updateIndex(const std::string& signature, const std::string& partsDir,
                                       long& completedA, long& completedB, int32_t maxPartAge,
                                       std::time_t now = std::time(nullptr),
                                       CompletedPost* completed = nullptr);

// Removes a joined post's records from the index, then its part files
// ("   Error removing part \"%s\"" for one that cannot be deleted) once the
// index file no longer lists them. The post is empty afterwards.
void finishPost(CompletedPost& post, const std::string& partsDir);

// The part files that the index does not list (left by a kill between a
// part's file and its record, or by older versions that dropped a post's
// records before its file existed) and a left-over new index are deleted,
// after the index file has been rewritten without its dead records.
// Run while no part is being stored. Returns the number of files deleted.
int removeUnlistedParts(const std::string& partsDir);

// When the index file is rewritten without its dead records (records moved
// to the end, dropped, or damaged lines): once they reach deadRecords and
// outnumber the live ones, or once the files of dropped records (finished
// posts, duplicates, expired parts), which wait for that rewrite, hold
// heldBytes and 64 times the size of the index. With heldBytes 0 every pass
// that leaves a dead record rewrites.
// The index is also rewritten when a group starts, before the oldest parts
// are removed, and at exit.
struct PartsIndexPolicy {
    size_t deadRecords = 256;
    uint64_t heldBytes = uint64_t{1} << 20;
};
void setPartsIndexPolicy(const PartsIndexPolicy& policy);
PartsIndexPolicy partsIndexPolicy();

// Rewrites the index file without its dead records now and deletes the
// files of dropped records. False when the rewrite failed: the file may
// then list a part more than once (the last listing counts).
bool flushPartsIndex(const std::string& partsDir);

}  // namespace ql

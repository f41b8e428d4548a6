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

// The index pass: rewrites the index without the records older than
// maxPartAge days and without duplicate parts, gathers the parts of the post
// with this signature (exact comparison) and moves them to the end of the
// index with the time now, or, when they are complete, joins them and
// returns the joined text (parts in order, followed by "\r\n.\r\n"). The
// index is replaced by a rename over the old one.
std::optional<std::string> updateIndex(const std::string& signature, const std::string& partsDir,
                                       long& completedA, long& completedB, int32_t maxPartAge,
                                       std::time_t now = std::time(nullptr),
                                       CompletedPost* completed = nullptr);

// Removes a joined post's records from the index (a rename over it), then
// its part files ("   Error removing part \"%s\"" for one that cannot be
// deleted). The post is empty afterwards.
void finishPost(CompletedPost& post, const std::string& partsDir);

// The part files that the index does not list (left by a kill between a
// part's file and its record, or by older versions that dropped a post's
// records before its file existed) and a left-over new index are deleted.
// Run while no part is being stored. Returns the number of files deleted.
int removeUnlistedParts(const std::string& partsDir);

}  // namespace ql

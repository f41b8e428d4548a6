#pragma once
// The parts index of one parts directory as held in memory (internal to the
// parts store, which owns one). The file is only ever appended to between
// rewrites: a record whose part file name appears again later in the file
// is superseded by the later one, so moving records to the end with a new
// time is an append. The file is rewritten without the dead records once
// they outweigh the live ones (or the files of dropped records hold enough
// of the disk), and only then are the files of dropped records deleted: a
// kill at any moment leaves at most part files without records, never a
// record without its file.
//
// Every use lies between lockFile() and unlockFile(): the file is locked
// (flock) against other processes and other objects from its read to its
// rename, and read again when someone else changed it meanwhile. Records
// dropped here but still in the file are dropped again after such a read;
// once another writer has shown itself so, dropped records are written out
// of the file before the lock is released.
//
// Threads: one at a time (the store's mutex).

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "harvester/multipart/PartsIndexPolicy.h"

namespace ql {

class PartsIndex {
  public:
    struct Entry {
        unsigned long time = 0;
        int32_t part = 0;
        int32_t total = 0;
        std::string name;
        std::string signature;
        bool live = true;
    };
    static constexpr size_t npos = static_cast<size_t>(-1);

    PartsIndex(std::string partsDir, PartsIndexPolicy policy);
    ~PartsIndex();
    PartsIndex(const PartsIndex&) = delete;
    PartsIndex& operator=(const PartsIndex&) = delete;

    // Opens the index (creating it when create), waits for its lock and
    // reads it again when it is not the one last read or written here.
    // False when it cannot be opened: nothing is locked then (errno says why).
    bool lockFile(bool create);
    void unlockFile();

    // Appends the records to the file in one write; on failure the file is
    // cut back to where it was, error holds errno and *openFailed tells
    // whether the file could not even be opened.
    bool append(std::string_view records, int& error, bool* openFailed = nullptr);
    // A record the file now ends with: taken into memory, superseding a live
    // record of the same part file name.
    size_t add(Entry entry);
    // A live record replaced by a later copy of itself (its file stays).
    void supersede(size_t pos);
    // A live record that leaves the index: its file goes after the next
    // rewrite; "   Error removing part" at once when it is gone already.
    void drop(size_t pos);
    // The same for a part file name that no live record lists.
    void dropName(const std::string& name);

    Entry& at(size_t pos) { return entries_[pos]; }
    size_t find(const std::string& name) const;
    // Live records of this signature, oldest first.
    std::vector<size_t> withSignature(const std::string& signature) const;
    // Live records in file order.
    std::vector<size_t> livePositions() const;
    // Live records older than cutoff, taken off the age queue.
    std::vector<size_t> takeExpired(int64_t cutoff);
    // True when the live records at these positions (in this order) end the
    // index and all carry time now: moving them to the end changes nothing.
    bool endsWith(const std::vector<size_t>& positions, unsigned long now) const;
    // The part file names of the records in memory, dead or alive, and of
    // the records dropped here that the file may still list.
    std::unordered_set<std::string> knownNames() const;

    // Rewrites the file without dead records when the policy says so (always
    // with force, when anything is dead), then deletes the dropped records'
    // files ("   Error removing part" when one cannot be deleted). False
    // when a rewrite was due and failed (the file keeps its dead records
    // and stays valid).
    bool rewriteIfDue(bool force);
    // Writes the live records as the new file (under a temporary name of
    // this process, renamed over the index), then deletes the dropped
    // records' files. False when it could not be written.
    bool rewrite();
    // The memory tells what the file holds (it was read, and nothing failed since).
    bool current() const { return loaded_ && !stale_; }
    // The memory is read from the file again at the next lock.
    void forget() { stale_ = true; }
    // Whether the file was there when last read or written.
    bool fileExists() const { return exists_; }

  private:
    void clear();
    void load();
    bool sameFile(const struct stat& st) const;
    void noteFile(const struct stat& st);
    bool dirty() const { return dead_ > 0 || junk_ > 0 || !doomed_.empty(); }

    std::string partsDir_;
    std::string path_;
    PartsIndexPolicy policy_;
    int fd_ = -1;  // the index, kept open between uses
    bool locked_ = false;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> byName_;
    std::unordered_map<std::string, std::vector<size_t>> bySignature_;
    // Oldest time first: (time, position).
    std::priority_queue<std::pair<unsigned long, size_t>,
                        std::vector<std::pair<unsigned long, size_t>>, std::greater<>>
        ages_;
    size_t live_ = 0;
    uint64_t liveBytes_ = 0;
    size_t dead_ = 0;
    size_t junk_ = 0;  // lines the rewrite drops: malformed, or a record cut short
    // Names of records dropped here that the file may still list.
    std::unordered_set<std::string> dropped_;
    // Part files to delete once no record in the file lists them, and their bytes.
    std::vector<std::string> doomed_;
    uint64_t doomedBytes_ = 0;
    // The file ends in a cut line or a first line without its second.
    bool brokenTail_ = false;
    bool loaded_ = false;
    bool stale_ = false;
    // Someone else writes the file too: records dropped here leave it at once.
    bool shared_ = false;
    bool exists_ = false;
    struct stat known_ {};
};

}  // namespace ql

#pragma once
// The parts index of one parts directory as held in memory (internal to the
// parts store). The file is only ever appended to between rewrites: a record
// whose part file name appears again later in the file is superseded by the
// later one, so moving records to the end with a new time is an append. The
// file is rewritten without the dead records once they outweigh the live
// ones (or the files of dropped records hold enough of the disk), and only
// then are the files of dropped records deleted: a kill at any moment
// leaves at most part files without records, never a record without its file.
//
// The memory is checked against the file (device, inode, size, times) before
// each use and read again when another process changed it.
//
// Threads: callers hold lock() around every use.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ql {

struct PartsIndexPolicy;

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

    // The index of "<partsDir>parts/index"; lives for the process.
    static PartsIndex& of(const std::string& partsDir);
    static std::mutex& lock();
    // Every index's dead records written out (at exit; no log lines).
    static void flushAll();

    // Reads the file again when it is not the one last read or written here.
    void refresh();

    // Appends the records to the file in one write; on failure the file is
    // cut back to where it was, error holds errno and *openFailed tells
    // whether the file could not even be opened.
    bool append(std::string_view records, int& error, bool* openFailed = nullptr);
    // A record the file now ends with: taken into memory, superseding a live
    // record of the same part file name.
    size_t add(Entry entry);
    // A live record replaced by a later copy of itself (its file stays).
    void supersede(size_t pos);
    // A live record that leaves the index: its file goes after the next rewrite.
    void drop(size_t pos);
    // A part file to delete after the next rewrite (once only, however
    // often it is named).
    void deleteLater(const std::string& name);

    Entry& at(size_t pos) { return entries_[pos]; }
    size_t find(const std::string& name) const;
    // Live records of this signature, oldest first.
    std::vector<size_t> withSignature(const std::string& signature) const;
    // Live records older than cutoff, taken off the age queue.
    std::vector<size_t> takeExpired(int64_t cutoff);
    // True when the live records at these positions (in this order) end the
    // index and all carry time now: moving them to the end changes nothing.
    bool endsWith(const std::vector<size_t>& positions, unsigned long now) const;

    // Rewrites the file without dead records when the policy says so (always
    // with force, when anything is dead), then deletes the dropped records'
    // files ("   Error removing part" when one cannot be deleted, unless
    // quiet). False when a rewrite was due and failed (the file keeps its
    // dead records and stays valid), or was forced on a file changed
    // meanwhile by someone else.
    bool rewriteIfDue(bool force, bool quiet = false);
    // Whether the file was there when last read or written.
    bool fileExists() const { return exists_; }

  private:
    explicit PartsIndex(std::string partsDir);
    void clear();
    void load();
    // Writes the live records as the new file, then deletes the dropped
    // records' files.
    bool rewrite(bool quiet);
    bool sameFile(const struct stat& st) const;
    void noteFile(const struct stat& st);
    bool dirty() const { return dead_ > 0 || junk_ > 0 || !doomed_.empty(); }

    std::string partsDir_;
    std::string path_;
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
    // Part files to delete once no record in the file lists them, and their bytes.
    std::vector<std::string> doomed_;
    std::unordered_set<std::string> doomedNames_;
    uint64_t doomedBytes_ = 0;
    // The file ends in a cut line or a first line without its second.
    bool brokenTail_ = false;
    bool loaded_ = false;
    bool stale_ = false;
    bool exists_ = false;
    struct stat known_ {};
};

}  // namespace ql

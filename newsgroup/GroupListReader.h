#pragma once
// Reading a group-list file for the harvester's "Host News Groups" dialog:
// the two header lines, then the names in growing batches (50, 100, ... up
// to 1000 names), so that a list of tens of thousands of groups fills the
// dialog without stalling it.
//
// Threads: one reader belongs to one thread (the dialog's loading thread).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ql {

inline constexpr size_t kFirstBatch = 50;
inline constexpr size_t kBatchGrowth = 50;
inline constexpr size_t kLargestBatch = 1000;

// The size of the batch after one of previous names (0: the first batch):
// 50 more, at most 1000, and no more than what remains of the expected
// count while some remains (the list may hold more names than it says).
size_t nextBatchSize(size_t previous, long loaded, long expected);

class GroupListReader {
  public:
    GroupListReader() = default;
    ~GroupListReader();
    GroupListReader(const GroupListReader&) = delete;
    GroupListReader& operator=(const GroupListReader&) = delete;

    // Opens path and reads its header; false when it cannot be read.
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    void close() { file_.reset(); }

    // Line 1 (at most 79 characters) cut at its line end and its first '/':
    // the date for people, e.g. "Jan 05 2001".
    const std::string& refreshed() const { return refreshed_; }
    // The leading number of line 2.
    long expected() const { return expected_; }

    // Appends up to max names to out, each cut at its line end (at most 254
    // characters); fewer at the end of the file. Returns how many.
    size_t readNames(size_t max, std::vector<std::string>& out);

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    bool readLine(std::string& line, size_t max);

    std::unique_ptr<std::FILE, Closer> file_;
    std::string refreshed_;
    long expected_ = 0;
    char* buffer_ = nullptr;
    size_t bufferSize_ = 0;
};

}  // namespace ql

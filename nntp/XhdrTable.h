#pragma once
// One XHDR reply over the range of articles it was asked for: the Lines
// value or the Subject of each article listed there. Lines naming an article
// outside the range are not kept (a server cannot make a reply take more
// memory than its range); the first line of an article wins.
//
// Lookups go through the article order: the walk asks in ascending order, so
// a lookup is the entry after the last one found or a binary search.
//
// Threads: one thread at a time, like the client that fills it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class XhdrTable {
  public:
    struct Entry {
        std::int64_t article = 0;
        std::int32_t lines = 0;  // the lines table: the Lines value
        std::string subject;     // the subjects table: at most kSubjectMax characters
    };
    static constexpr size_t kSubjectMax = 1023;

    // Empties the table for a reply over first … last.
    void reset(std::int64_t first, std::int64_t last);
    void clear() { reset(0, -1); }
    std::int64_t first() const { return first_; }
    std::int64_t last() const { return last_; }

    enum class Add { Kept, Outside, NoValue };
    // One data line "<article> <value>" (without its line end).
    Add add(std::string_view line, bool subject);
    // After the reply's last line: sorted by article, later duplicates dropped.
    void finish();

    size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    // Keeps only the articles up to last.
    void limit(std::int64_t last);
    // The entry of article, or null.
    const Entry* find(std::int64_t article) const;

    // The lines and subject of article in two tables (the subject a view
    // into the subjects table, empty when that table lacks it); false when
    // the lines table lacks it.
    static bool lookup(const XhdrTable& lines, const XhdrTable& subjects, std::int64_t article,
                       std::int32_t& lineCount, std::string_view& subject);

  private:
    std::int64_t first_ = 0;
    std::int64_t last_ = -1;
    bool sorted_ = true;
    std::vector<Entry> entries_;
    mutable size_t hint_ = 0;
};

}  // namespace ql

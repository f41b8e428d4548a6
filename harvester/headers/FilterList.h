#pragma once
// The filter rules of the filter file (FilterFile): one rule per line, its
// first character naming its kind.
//
//   "text   exclude when text occurs in the subject or sender
//   +text   include when text occurs
//   *expr   include when the extended regular expression matches
//   ^expr   exclude when the extended regular expression matches
//   text    (anything else) exclude when the whole line occurs
//
// Lines are lower-cased when loaded and matched against the lower-cased
// fields. A FilterList belongs to the group thread; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class ArticleHeader;

class FilterList {
  public:
    FilterList();
    ~FilterList();
    FilterList(FilterList&&) noexcept;
    FilterList& operator=(FilterList&&) noexcept;
    FilterList(const FilterList&) = delete;
    FilterList& operator=(const FilterList&) = delete;

    // Number of filter lines loaded.
    int32_t count() const { return static_cast<int32_t>(lines_.size()); }
    // Filter line k, counted from 1 (as matchFilters reports it), lower-cased
    // and including its kind character; empty when k is out of range.
    const std::string& line(int32_t k) const;

    void clear();
    // Appends one line as loadFilters does (lower-cased; a regular expression
    // is compiled here, once per load).
    void add(std::string_view line);

  private:
    friend int32_t matchFilters(const ArticleHeader& header, const FilterList& filters);
    struct Entry;
    std::vector<std::string> lines_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// Reads the filter file: lines of at most 4095 characters, each cut at its
// first line feed and then at its first carriage return; lines shorter than 3
// characters and a last line without a line feed are ignored. True when at
// least one line was loaded; the list is replaced in every case (empty when
// the file cannot be opened).
bool loadFilters(const std::string& fileName, FilterList& filters);

// Judges a header: k > 0 selected by filter line k; -k rejected by filter
// line k or, when k > count(), rejected because include lines exist and none
// matched; 0 no decision. An exclusion beats any inclusion. A regular
// expression that does not compile logs "error %d parsing regex \"%s\"" each
// time it is reached and never matches.
int32_t matchFilters(const ArticleHeader& header, const FilterList& filters);

}  // namespace ql

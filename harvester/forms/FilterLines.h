#pragma once
// The filter lines as the notebook's Filtering page lists them: kept in
// ascending byte order, each line once, read from and written back to the
// filter file (one line per entry, then an empty line).

#include <string>
#include <string_view>
#include <vector>

namespace ql {

class FilterLines {
  public:
    const std::vector<std::string>& lines() const { return lines_; }

    // Replaces the list with the lines of the file at path (trimmed, at most
    // 259 characters of name): each line read up to 4095 characters, cut at
    // its line feed and trimmed; lines of at least two characters are kept.
    // False, with the list unchanged, when the file cannot be read.
    bool load(std::string_view path);

    // Inserts the trimmed text in ascending order; returns its row, or -1
    // when it is empty or already listed.
    int insert(std::string_view text);
    // Removes the rows given (any order); rows outside the list are ignored.
    void remove(std::vector<int> rows);
    void clear() { lines_.clear(); }

    // The Filtering page's default lines: "thumbnail", "MAKE MONEY", "$$$"
    // (each inserted in descending order).
    void setDefaults();

    // Rewrites the file at path: "%s\n" per line in list order, then "\n".
    // Replaced whole, so that a run reading the file never sees half of it.
    // False when it cannot be written (the caller does not report it).
    bool write(const std::string& path) const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace ql

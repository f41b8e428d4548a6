#pragma once
// A server's capabilities list, the lines of its 101 reply to CAPABILITIES
// (RFC 3977 section 5.2): a label per line ("READER", "MODE-READER",
// "COMPRESS") with arguments separated by blanks ("COMPRESS DEFLATE").
// Labels and arguments compare without regard to case. Empty means the
// server gave none (a server without CAPABILITIES answers 500).
//
// Outside input: a line is cut at kMaxLine characters and at most kMaxLines
// lines are kept, so that a server cannot make the list take what memory it likes.
//
// Threads: one thread at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class Capabilities {
  public:
    static constexpr size_t kMaxLines = 256;
    static constexpr size_t kMaxLine = 512;

    // One line of the list, with or without its line end; a blank line
    // adds nothing.
    void addLine(std::string_view line);
    void clear() { lines_.clear(); }
    bool empty() const { return lines_.empty(); }
    // The label is listed.
    bool has(std::string_view label) const;
    // The label is listed with this argument among its arguments.
    bool has(std::string_view label, std::string_view argument) const;

  private:
    // Each line upper-cased, its words separated by one blank.
    std::vector<std::string> lines_;
};

}  // namespace ql

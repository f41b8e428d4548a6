#pragma once
// HistoryEntry: one line of the repost history "decodes", the size and the
// name (as found in the article) of a file harvested before. Two entries that
// compare equal denote the same file: that is how a repost is recognised.
//
// The file holds one line per entry, "%lu %s %s\n": size, a date stamp
// ("05Mar2001", English month) and the name. Readers take the size from the
// start of the line and the name from after the second blank, so names may
// hold blanks; the date stamp is never read back.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class HistoryEntry {
  public:
    HistoryEntry() = default;
    // A name that cannot be copied ends the process (allocationPanic).
    HistoryEntry(uint32_t size, std::string_view name);

    uint32_t size() const { return size_; }
    const std::string& name() const { return name_; }

    // Names compared ignoring ASCII case decide first; equal names whose sizes
    // lie in the same 1024-byte block give 0; otherwise the smaller size is
    // the smaller entry (-1 or 1).
    static int compare(const HistoryEntry& a, const HistoryEntry& b);

    // The line as written to "decodes" (with its line feed), stamped with the
    // local date of when.
    std::string historyLine(std::time_t when) const;

    // Appends the line to the file, opened and closed again for this one
    // line. A file that cannot be opened gets nothing, silently; false then.
    bool appendTo(const std::string& file, std::time_t when) const;

  private:
    uint32_t size_ = 0;
    std::string name_;
};

// Reads a history file line by line, handing each entry's size and name to
// use (the name valid during the call only): lines of at most 1023 bytes, cut at the first LF and
// the first CR; lines of 3 characters or fewer, and lines without a second
// blank, are skipped; a last line without its line feed is not used. A
// missing file gives nothing.
void readHistoryLines(const std::string& file,
                      const std::function<void(uint32_t size, std::string_view name)>& use);
// The same, as entries.
std::vector<HistoryEntry> readHistoryFile(const std::string& file);

}  // namespace ql

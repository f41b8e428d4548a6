#pragma once
// The MIME types table: which command opens a harvested file. Read from the
// file "mimes" (one entry a line: type, extensions, command), edited only in
// the MIME Types dialog, where an entry's command may change.
//
// Threads: the GUI thread only (loaded at start-up, read when a file is
// opened, edited and saved by the dialog).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ql {

class MimeTable {
  public:
    struct Entry {
        std::string type;        // e.g. "image/jpeg"; "Default" (any case) is the fallback entry
        std::string extensions;  // upper-cased when read, no blanks, e.g. ".JPG"
        std::string command;     // "%1" stands for the file's path
    };

    // The header written before the entries: the configuration file's four lines.
    static constexpr const char* kHeader = "#\n# Abandon all hope, Ye who edit here\n#\n\n";

    // Empties the table and reads path into it; path becomes the table's
    // file. True when more than one entry was read. A missing file gives an
    // empty table; nothing is reported.
    bool load(const std::string& path);
    // Writes the header and one "%s %s %s\n" line per entry to the table's
    // file. False when the file cannot be written; the table keeps its edits.
    bool save() const;
    // Writes the table to path instead; once that succeeded, path is the
    // table's file (a per-user copy of a table that cannot be written).
    bool saveAs(const std::string& path);
    // Discards every edit: loads the table's file again.
    bool reload();

    // The command that opens a file called name: the first entry whose
    // extensions occur in the name after its first character (case
    // ignored), else the last "Default" entry, else none.
    std::optional<std::string> commandFor(const std::string& name) const;
    // The first entry whose extensions contain text (exact, case included).
    std::optional<size_t> entryForExtension(const std::string& text) const;

    size_t size() const { return entries_.size(); }
    // Entry i, or null beyond the table.
    const Entry* entry(size_t i) const { return i < entries_.size() ? &entries_[i] : nullptr; }
    std::optional<std::string> type(size_t i) const;
    std::optional<std::string> extensions(size_t i) const;
    std::optional<std::string> command(size_t i) const;
    // Changes the command of entry i; false beyond the table.
    bool setCommand(size_t i, const std::string& command);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::vector<Entry> entries_;
};

}  // namespace ql

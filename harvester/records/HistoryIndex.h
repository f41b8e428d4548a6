#pragma once
// HistoryIndex: the repost history held in memory and indexed, so that the
// repost check and the known-name check cost the same at a million entries
// as at a thousand.
//
// Two hash tables over one store of entries: one keyed by the name folded to
// ASCII lower case (containsName; made on its first use after a load), one
// by that name and the size's 1024-byte block (the key on which
// HistoryEntry::compare gives 0). An entry equal to
// one already held adds nothing: it would never change an answer.
//
// Not thread-safe: the Decoder's one calling thread at a time (containsName
// makes the name table on its first call after a load, const as it is).
// Allocation failures end the process (allocationPanic, module FILESTAT).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class HistoryIndex {
  public:
    // Replaces the contents with the entries of a history file (the reading
    // rules of readHistoryFile), read once, without a copy of its entries.
    void load(const std::string& file);
    void clear();

    // True when an entry of this name (ignoring ASCII case) and of a size in
    // the same 1024-byte block is held: the file is a repost.
    bool containsFile(uint32_t size, std::string_view name) const;
    // True when an entry of this name is held, whatever its size.
    bool containsName(std::string_view name) const;
    // Adds the entry unless containsFile; true when it was added.
    bool add(uint32_t size, std::string_view name);

    // Distinct files held.
    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        uint64_t offset;  // of the name in names_
        uint32_t length;
        uint32_t size;
    };
    static constexpr uint32_t kEmpty = 0;  // slots hold a tag and entry index + 1
    // The length of a loaded entry equal to one before it (taken out after the load).
    static constexpr uint32_t kDropped = UINT32_MAX;

    // The entries and the names they point into.
    struct Stores {
        Entry* entries;
        const char* names;
        std::string_view nameOf(const Entry& e) const { return {names + e.offset, e.length}; }
    };

    std::string_view nameOf(const Entry& e) const { return {names_.data() + e.offset, e.length}; }
    uint32_t slotValue(size_t index, uint64_t hash) const;
    bool tagMatches(uint32_t held, uint64_t hash) const;
    size_t entryOf(uint32_t held) const { return (held & indexMask_) - 1; }
    // Slot of the entry matching, or of the empty slot where it would go.
    size_t findName(std::string_view name, uint64_t hash) const;
    size_t findFile(std::string_view name, uint32_t block, uint64_t hash) const;
    size_t findFileIn(Stores stores, std::string_view name, uint32_t block, uint64_t hash) const;
    // Puts loaded entries [from, to) into the file table (the entries before
    // them in already), marking those equal to one before them kDropped.
    void indexLoaded(Stores stores, size_t from, size_t to, size_t& kept, size_t& dropped);
    // Doubles the file table during a load, entries [0, upTo) in it.
    void growFiles(Stores stores, size_t upTo);
    // add without the name table, the file's hash known.
    bool addFile(uint32_t size, std::string_view name, uint64_t file);
    void setTableSize(size_t slots);
    // The table emptied at the size setTableSize set.
    void allocateSlots(std::vector<uint32_t>& table) const;
    // Grows both tables to slots (rehashing).
    void rebuild(size_t slots);
    // Makes room for one more entry: grows the tables when full.
    void reserveOne();
    // Makes the name table, on the first look-up by name.
    void indexNames() const;

    static constexpr size_t kBatch = 32;  // slots prefetched together
    std::vector<char> names_;
    std::vector<Entry> entries_;
    mutable std::vector<uint32_t> byName_;  // distinct names, once namesIndexed_
    std::vector<uint32_t> byFile_;          // distinct (name, block)
    mutable bool namesIndexed_ = true;
    unsigned indexBits_ = 0;  // log2 of the tables' size
    uint64_t indexMask_ = 0, tagMask_ = 0;
};

}  // namespace ql

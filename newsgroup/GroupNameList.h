#pragma once
// Many group names in little memory, for the group lists of large servers
// (millions of names): the names lie side by side in blocks of 2 MB, each
// ended by a NUL, with no allocation per name; sortUnique orders them in
// ascending byte order (as std::string compares) and drops repeats.
// Blocks are 2 MB, huge pages where the system grants them.
//
// A name is cut at a NUL, the one byte a group name never holds.
//
// Threads: one list belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class GroupNameList {
  public:
    GroupNameList() = default;
    GroupNameList(const GroupNameList&) = delete;
    GroupNameList& operator=(const GroupNameList&) = delete;
    GroupNameList(GroupNameList&&) = default;
    GroupNameList& operator=(GroupNameList&&) = default;

    // Appends a name; lower: ASCII capitals lower-cased on the way.
    void add(std::string_view name, bool lower = false);
    size_t size() const { return indexed_ ? order_.size() : count_; }

    // Ascending byte order, each name once: O(n log n) on 8-byte keys, each
    // name's bytes read once per 8 of them that its neighbours share.
    void sortUnique();

    // Visits the names from the first-th on: in the order they were added,
    // or in sorted order once sorted (names added after that behind them).
    void forEach(const std::function<void(std::string_view)>& visit, size_t first = 0) const;
    std::vector<std::string> names() const;

  private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    struct Block {
        std::unique_ptr<char, Free> bytes;
        size_t capacity = 0, used = 0, count = 0;
    };
    // A name and 8 of its bytes from the sort's depth on, big-endian, zeros
    // past its end.
    struct Item {
        uint64_t key;
        const char* name;
    };
    static uint64_t keyAt(const char* name, size_t depth);
    // Merges the sorted items from head on into the sorted ones before it.
    void mergeBehind(size_t head, size_t depth);

    std::vector<Block> blocks_;
    size_t count_ = 0;
    const char* first_ = nullptr;  // the first name added
    size_t shared_ = 0;            // bytes every name shares with it
    const char* last_ = nullptr;   // the last name added
    size_t ascending_ = 0;  // the first names (in the list's order), each above the one before
    bool sorted_ = false;
    bool indexed_ = false;  // order_ holds the list (once sorted; names added later behind)
    std::vector<Item> order_;
};

}  // namespace ql

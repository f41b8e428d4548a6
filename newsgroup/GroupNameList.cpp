#include "newsgroup/GroupNameList.h"

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/AllocationPanic.h"
#include "common/TextUtil.h"

namespace ql {
namespace {

// A huge page: one page fault, and one zeroing in bulk, for 2 MB of names.
constexpr size_t kBlockSize = 2 << 20;
// A key is read as 8 bytes from anywhere in a name, its NUL included: the
// last 8 bytes of a block hold no name.
constexpr size_t kSlack = 8;

// Huge pages for a large region, where the system gives them on request.
void adviseHugePages(void* start, size_t size) {
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(start) + kBlockSize - 1) & ~(kBlockSize - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kBlockSize - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
// Names are read in sorted order, all over the blocks: fetched this many ahead.
constexpr size_t kAhead = 16;

// ASCII capitals lower-cased, 16 bytes at a time (every name of a LIST).
void lowerCopy(char* to, std::string_view from) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i beforeA = _mm_set1_epi8('A' - 1), afterZ = _mm_set1_epi8('Z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    for (; i + 16 <= from.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from.data() + i));
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, beforeA), _mm_cmplt_epi8(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_or_si128(v, _mm_and_si128(upper, caseBit)));
    }
#endif
    for (; i < from.size(); ++i) to[i] = toLowerAscii(from[i]);
}

}  // namespace

void GroupNameList::add(std::string_view name, bool lower) {
    name = name.substr(0, name.find('\0'));
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < name.size() + 1) {
        Block block;
        const size_t size =
            std::max(kBlockSize, (name.size() + 1 + kSlack + kBlockSize - 1) & ~(kBlockSize - 1));
        block.bytes.reset(static_cast<char*>(std::aligned_alloc(kBlockSize, size)));
        if (!block.bytes) allocationPanic(size, nullptr, 0);
        adviseHugePages(block.bytes.get(), size);
        block.capacity = size - kSlack;
        std::memset(block.bytes.get() + block.capacity, 0, kSlack);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    char* to = block.bytes.get() + block.used;
    if (lower) {
        lowerCopy(to, name);
    } else {
        std::memcpy(to, name.data(), name.size());
    }
    to[name.size()] = '\0';
    // Names added in ascending order (the stored part of a list read back)
    // need no sort, only a merge with those behind them.
    if (ascending_ == size() && (size() == 0 || std::strcmp(last_, to) < 0)) ++ascending_;
    last_ = to;
    // The prefix all names share: the sort starts behind it.
    if (count_ == 0) {
        first_ = to;
        shared_ = name.size();
    } else {
        shared_ = std::min(shared_, name.size());
        size_t i = 0;
        while (i + 8 <= shared_ && std::memcmp(to + i, first_ + i, 8) == 0) i += 8;
        while (i < shared_ && to[i] == first_[i]) ++i;
        shared_ = i;
    }
    block.used += name.size() + 1;
    ++block.count;
    ++count_;
    if (indexed_) order_.push_back({0, to});
    sorted_ = false;
}

uint64_t GroupNameList::keyAt(const char* name, size_t depth) {
    uint64_t v;
    std::memcpy(&v, name + depth, sizeof v);
    // The bytes after the first NUL belong to the next name: cleared.
    const uint64_t zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
    if (zero != 0) {
        const int bits = __builtin_ctzll(zero) & ~7;
        v &= bits == 0 ? 0 : (~0ull >> (64 - bits));
    }
    return __builtin_bswap64(v);
}

/* The sort: the items are ordered by the 8 bytes of each name from the end
 * of the prefix all names share (its key), most significant byte first:
 * within a run of items whose keys share their first bytes, the run is split
 * by the first byte in which they differ (a radix sort, in place, American
 * flag style), and each part is split again by its next byte. A run whose keys are all the same
 * holds names that share those 8 bytes: their next 8 are read and the run goes on from there. A key
 * whose last shared byte is 0 holds the end of the name: the names are all the same, and only the
 * first stays. Small runs are sorted by comparison. Runs wait on an explicit stack, so that names
 * sharing a long prefix cannot deepen the call stack. */
void GroupNameList::sortUnique() {
    if (sorted_) return;
    std::vector<Item>& items = order_;
    // Every key from the shared prefix on: the prefix decides nothing.
    const size_t depth = shared_;
    if (indexed_) {
        for (Item& item : items) item.key = keyAt(item.name, depth);
    } else {
        items.reserve(count_);
        adviseHugePages(items.data(), count_ * sizeof(Item));
        for (const Block& block : blocks_) {
            const char* p = block.bytes.get();
            for (size_t i = 0; i < block.count; ++i) {
                items.push_back({keyAt(p, depth), p});
                p += std::strlen(p) + 1;
            }
        }
    }
    // The keys of a run's items are those at its depth; their first `known`
    // bytes are the same (kUnknown: not known how many).
    constexpr size_t kUnknown = 9;
    struct Run {
        size_t begin, end, depth, known;
    };
    // All but the first of items [begin, end), the same name, dropped.
    auto dropRepeats = [&items](size_t begin, size_t end) {
        for (size_t k = begin + 1; k < end; ++k) items[k].name = nullptr;
    };
    constexpr size_t kSmall = 64;
    constexpr size_t kWideRun = 1 << 16;
    constexpr size_t kScratchRun = 1 << 16;  // 1 MB of items
    std::vector<size_t> narrowCount, narrowHead, wideCount, wideHead;
    std::vector<Item> scratch;
    // Items [0, head) are in order, each name once: when they are the larger
    // part, only those behind them are sorted, then merged in.
    const size_t inOrder = ascending_ * 4 >= items.size() ? ascending_ : 0;
    std::vector<Run> runs{{inOrder, items.size(), depth, kUnknown}};
    while (!runs.empty()) {
        Run run = runs.back();
        runs.pop_back();
        if (run.end - run.begin < 2) continue;
        Item* const first = items.data() + run.begin;
        const size_t n = run.end - run.begin;
        if (run.known == 8) {
            // Every key the same, not the end of the names: the next 8 bytes.
            run.depth += 8;
            run.known = kUnknown;
            for (size_t i = 0; i < n; ++i) {
                if (i + kAhead < n) __builtin_prefetch(first[i + kAhead].name + run.depth);
                first[i].key = keyAt(first[i].name, run.depth);
            }
        }
        if (n <= kSmall) {
            std::sort(first, first + n, [](const Item& a, const Item& b) { return a.key < b.key; });
            for (size_t i = 0; i < n;) {
                size_t j = i + 1;
                while (j < n && first[j].key == first[i].key) ++j;
                if (j - i > 1) {
                    if ((first[i].key & 0xff) == 0) {
                        dropRepeats(run.begin + i, run.begin + j);
                    } else {
                        runs.push_back({run.begin + i, run.begin + j, run.depth, 8});
                    }
                }
                i = j;
            }
            continue;
        }
        if (run.known == kUnknown) {
            uint64_t differ = 0;
            for (size_t i = 1; i < n; ++i) differ |= first[i].key ^ first[0].key;
            if (differ == 0) {
                if ((first[0].key & 0xff) == 0) {
                    dropRepeats(run.begin, run.end);
                } else {
                    runs.push_back({run.begin, run.end, run.depth, 8});
                }
                continue;
            }
            run.known = static_cast<size_t>(__builtin_clzll(differ)) / 8;
        }
        // Split by the byte after those known to be the same; in a large
        // run by that byte and the next together (fewer passes over it, each
        // with more parts).
        const bool wide = n >= kWideRun && run.known < 7;
        const size_t width = wide ? 2 : 1;
        const int shift = static_cast<int>(64 - 8 * (run.known + width));
        const uint64_t digitMask = wide ? 0xffff : 0xff;
        const size_t digits = digitMask + 1;
        std::vector<size_t>& count = wide ? wideCount : narrowCount;
        std::vector<size_t>& head = wide ? wideHead : narrowHead;
        count.assign(digits, 0);
        head.resize(digits);
        for (size_t i = 0; i < n; ++i) ++count[(first[i].key >> shift) & digitMask];
        for (size_t d = 0, at = 0; d < digits; ++d) {
            head[d] = at;
            at += count[d];
        }
        if (n <= kScratchRun) {
            // Scattered into a buffer and copied back: no chain of swaps, each
            // waiting for the one before.
            scratch.resize(std::max(scratch.size(), n));
            for (size_t i = 0; i < n; ++i)
                scratch[head[(first[i].key >> shift) & digitMask]++] = first[i];
            std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), first);
        } else {
            // In place (American flag): a large run is not held twice.
            for (size_t d = 0, at = 0; d < digits; at += count[d], ++d) {
                const size_t end = at + count[d];
                while (head[d] < end) {
                    Item item = first[head[d]];
                    size_t digit = (item.key >> shift) & digitMask;
                    while (digit != d) {
                        std::swap(item, first[head[digit]++]);
                        digit = (item.key >> shift) & digitMask;
                    }
                    first[head[d]++] = item;
                }
            }
        }
        for (size_t d = 0, at = 0; d < digits; at += count[d], ++d) {
            if (count[d] < 2) continue;
            // A 0 byte is the end of every name of the part: all the same.
            // (A wide digit ending in 0: the names end at its second byte.)
            if ((d & 0xff) == 0) {
                dropRepeats(run.begin + at, run.begin + at + count[d]);
            } else {
                runs.push_back(
                    {run.begin + at, run.begin + at + count[d], run.depth, run.known + width});
            }
        }
    }
    if (inOrder != 0 && inOrder < items.size()) mergeBehind(inOrder, depth);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const Item& item) { return item.name == nullptr; }),
                items.end());
    indexed_ = true;
    sorted_ = true;
    ascending_ = items.size();
    last_ = items.empty() ? nullptr : items.back().name;
}

/* Items [0, head) and [head, end) are each in order (the second with gaps
 * of repeats): merged from the back into place, so that only the second
 * part is held twice. A name in both stays once. */
void GroupNameList::mergeBehind(size_t head, size_t depth) {
    std::vector<Item>& items = order_;
    std::vector<Item> tail;
    for (size_t i = head; i < items.size(); ++i) {
        if (items[i].name != nullptr) tail.push_back({keyAt(items[i].name, depth), items[i].name});
    }
    // Below 0, equal 0 or above 0, as std::string compares (keys at depth).
    auto compare = [depth](const Item& a, const Item& b) {
        if (a.key != b.key) return a.key < b.key ? -1 : 1;
        if ((a.key & 0xff) == 0) return 0;
        return std::strcmp(a.name + depth + 8, b.name + depth + 8);
    };
    items.resize(head + tail.size());
    size_t i = head, j = tail.size(), out = items.size();
    while (j > 0) {
        const int order = i > 0 ? compare(tail[j - 1], items[i - 1]) : 1;
        if (order < 0) {
            items[--out] = items[--i];
        } else {
            if (order == 0) --i;  // the stored one goes; the same name
            items[--out] = tail[--j];
        }
    }
    // What lies between the part not moved and the merged part is stale.
    for (size_t k = i; k < out; ++k) items[k].name = nullptr;
}

void GroupNameList::forEach(const std::function<void(std::string_view)>& visit,
                            size_t first) const {
    if (indexed_) {
        for (size_t i = first; i < order_.size(); ++i) {
            if (i + kAhead < order_.size()) __builtin_prefetch(order_[i + kAhead].name);
            visit(order_[i].name);
        }
        return;
    }
    size_t index = 0;
    for (const Block& block : blocks_) {
        if (index + block.count <= first) {
            index += block.count;
            continue;
        }
        const char* p = block.bytes.get();
        for (size_t i = 0; i < block.count; ++i, ++index) {
            const size_t length = std::strlen(p);
            if (index >= first) visit(std::string_view(p, length));
            p += length + 1;
        }
    }
}

std::vector<std::string> GroupNameList::names() const {
    std::vector<std::string> out;
    out.reserve(size());
    forEach([&](std::string_view name) { out.emplace_back(name); });
    return out;
}

}  // namespace ql

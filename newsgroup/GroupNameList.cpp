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

/* The sort: the items are ordered by the 8 bytes of each name from depth 0;
 * within each run of equal keys the names share those bytes, and are ordered
 * by their next 8 bytes, and so on. A key whose last byte is 0 holds the end
 * of the name: the run's names are all the same, and only the first stays.
 * Runs wait on an explicit stack, so that names sharing a long prefix cannot
 * deepen the call stack. */
void GroupNameList::sortUnique() {
    if (sorted_) return;
    std::vector<Item>& items = order_;
    if (indexed_) {
        for (Item& item : items) item.key = keyAt(item.name, 0);
    } else {
        items.reserve(count_);
        adviseHugePages(items.data(), count_ * sizeof(Item));
        for (const Block& block : blocks_) {
            const char* p = block.bytes.get();
            for (size_t i = 0; i < block.count; ++i) {
                items.push_back({keyAt(p, 0), p});
                p += std::strlen(p) + 1;
            }
        }
    }
    struct Run {
        size_t begin, end, depth;
    };
    std::vector<Run> runs{{0, items.size(), 0}};
    while (!runs.empty()) {
        Run run = runs.back();
        runs.pop_back();
        if (run.end - run.begin < 2) continue;
        // A key the whole run shares (a common prefix) needs no sort: the
        // next 8 bytes are read at once.
        bool refill = run.depth != 0;
        while (true) {
            const uint64_t first =
                refill ? keyAt(items[run.begin].name, run.depth) : items[run.begin].key;
            bool same = true;
            for (size_t i = run.begin; i < run.end; ++i) {
                if (refill) {
                    if (i + kAhead < run.end)
                        __builtin_prefetch(items[i + kAhead].name + run.depth);
                    items[i].key = keyAt(items[i].name, run.depth);
                }
                same = same && items[i].key == first;
            }
            if (!same || (first & 0xff) == 0) break;
            run.depth += 8;
            refill = true;
        }
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(run.begin),
                  items.begin() + static_cast<std::ptrdiff_t>(run.end),
                  [](const Item& a, const Item& b) { return a.key < b.key; });
        for (size_t i = run.begin; i < run.end;) {
            size_t j = i + 1;
            while (j < run.end && items[j].key == items[i].key) ++j;
            if (j - i > 1) {
                if ((items[i].key & 0xff) == 0) {
                    for (size_t k = i + 1; k < j; ++k) items[k].name = nullptr;
                } else {
                    runs.push_back({i, j, run.depth + 8});
                }
            }
            i = j;
        }
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const Item& item) { return item.name == nullptr; }),
                items.end());
    indexed_ = true;
    sorted_ = true;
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

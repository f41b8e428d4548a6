#include "harvester/records/HistoryIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/AllocationPanic.h"
#include "common/TextUtil.h"
#include "harvester/records/HistoryEntry.h"

/*
 * Open addressing with linear probing. A slot holds an entry's index + 1
 * in its low bits (as many as the table's size needs) and, above them, as
 * many bits of the hash as are left: most slots that do not match are told
 * by that tag alone, without reading their entry (a cache miss each).
 * The tables stay at most three quarters full and double together, each
 * entry's hash taken again from its name (amortised: the cost of an add
 * does not grow with the history). Names lie back to back in one store;
 * on loading, the store is reserved at the file's size and the entries at
 * its line count, so that nothing is copied while the file is read.
 */

namespace ql {
namespace {

// Every bit of the input reaches the low bits, which pick the slot: names
// that differ in a digit or two must not fall into one run of slots.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

// Eight bytes at once, A to Z turned into a to z (toLowerAscii on each byte).
uint64_t lowerEight(uint64_t x) {
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t low7 = x & ~kHigh;
    const uint64_t atLeastA = low7 + 0x3f3f3f3f3f3f3f3fULL;  // bit 7 set from 'A' on
    const uint64_t pastZ = low7 + 0x2525252525252525ULL;     // bit 7 set past 'Z'
    const uint64_t upper = atLeastA & ~pastZ & ~x & kHigh;
    return x | (upper >> 2);
}

uint64_t nameHash(std::string_view name) {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ name.size();
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, name.data() + i, 8);
        h = (h ^ lowerEight(chunk)) * 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
    }
    if (i < name.size()) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, name.data() + i, name.size() - i);
        h = (h ^ lowerEight(chunk)) * 0xff51afd7ed558ccdULL;
    }
    return mix(h);
}

uint64_t fileHash(uint64_t name, uint32_t block) {
    return mix(name ^ (block * 0x9e3779b97f4a7c15ULL));
}

size_t slotsFor(size_t entries) {
    size_t slots = 16;
    while (slots * 3 < entries * 4 + 4) slots *= 2;
    return slots;
}

// The line feeds of the file (its lines, give or take the reading rules).
size_t countLines(const std::string& file, size_t& bytes) {
    bytes = 0;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes = static_cast<size_t>(st.st_size);
    size_t lines = 0;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* p = buffer;
        const char* end = buffer + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

// Tables of megabytes are read at random: with small pages nearly every
// look-up would miss the TLB too, and a million entries fault in thousands
// of pages. Only advice.
void adviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHuge = 2u << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void HistoryIndex::clear() {
    names_ = {};
    entries_ = {};
    byName_ = {};
    byFile_ = {};
}

void HistoryIndex::reserve(size_t entries, size_t nameBytes) {
    try {
        names_.reserve(nameBytes);
        entries_.reserve(entries);
        adviseHugePages(names_.data(), nameBytes);
        adviseHugePages(entries_.data(), entries * sizeof(Entry));
    } catch (const std::bad_alloc&) {
        allocationPanic(nameBytes + entries * sizeof(Entry), "FILESTAT", __LINE__);
    }
    rebuild(slotsFor(entries));
}

void HistoryIndex::load(const std::string& file) {
    clear();
    size_t bytes = 0;
    const size_t lines = countLines(file, bytes);
    reserve(lines, bytes);
    // Lines are taken in batches: the slots of a whole batch are asked for
    // (prefetched) before the first is used, so that their cache misses
    // overlap instead of following one another.
    constexpr size_t kBatch = 32;
    struct Pending {
        size_t offset, length;
        uint32_t size;
        uint64_t hash, file;
    };
    Pending batch[kBatch];
    size_t pending = 0;
    std::string text;
    text.reserve(kBatch * 1024);
    auto flush = [&] {
        for (size_t i = 0; i < pending; ++i) {
            const Pending& p = batch[i];
            addHashed(p.size, std::string_view(text).substr(p.offset, p.length), p.hash, p.file);
        }
        pending = 0;
        text.clear();
    };
    readHistoryLines(file, [&](uint32_t size, std::string_view name) {
        const uint64_t hash = nameHash(name);
        const uint64_t fileKey = fileHash(hash, size >> 10);
        __builtin_prefetch(&byFile_[fileKey & (byFile_.size() - 1)]);
        __builtin_prefetch(&byName_[hash & (byName_.size() - 1)]);
        batch[pending++] = {text.size(), name.size(), size, hash, fileKey};
        text.append(name);
        if (pending == kBatch) flush();
    });
    flush();
}

uint32_t HistoryIndex::slotValue(size_t index, uint64_t hash) const {
    return static_cast<uint32_t>((((hash >> 32) & tagMask_) << indexBits_) | (index + 1));
}

bool HistoryIndex::tagMatches(uint32_t held, uint64_t hash) const {
    return (static_cast<uint64_t>(held) >> indexBits_) == ((hash >> 32) & tagMask_);
}

size_t HistoryIndex::findName(std::string_view name, uint64_t hash) const {
    const size_t mask = byName_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = byName_[slot];
        if (held == kEmpty) return slot;
        if (tagMatches(held, hash) && equalsIgnoreCase(nameOf(entries_[entryOf(held)]), name))
            return slot;
    }
}

size_t HistoryIndex::findFile(std::string_view name, uint32_t block, uint64_t hash) const {
    const size_t mask = byFile_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = byFile_[slot];
        if (held == kEmpty) return slot;
        if (!tagMatches(held, hash)) continue;
        const Entry& e = entries_[entryOf(held)];
        if ((e.size >> 10) == block && equalsIgnoreCase(nameOf(e), name)) return slot;
    }
}

bool HistoryIndex::containsName(std::string_view name) const {
    if (byName_.empty()) return false;
    return byName_[findName(name, nameHash(name))] != kEmpty;
}

bool HistoryIndex::containsFile(uint32_t size, std::string_view name) const {
    if (byFile_.empty()) return false;
    const uint32_t block = size >> 10;
    return byFile_[findFile(name, block, fileHash(nameHash(name), block))] != kEmpty;
}

void HistoryIndex::rebuild(size_t slots) {
    try {
        byName_ = {};
        byFile_ = {};
        byName_.reserve(slots);
        byFile_.reserve(slots);
        adviseHugePages(byName_.data(), slots * sizeof(uint32_t));
        adviseHugePages(byFile_.data(), slots * sizeof(uint32_t));
        byName_.assign(slots, kEmpty);
        byFile_.assign(slots, kEmpty);
    } catch (const std::bad_alloc&) {
        allocationPanic(2 * slots * sizeof(uint32_t), "FILESTAT", __LINE__);
    }
    indexBits_ = 0;
    while ((size_t{1} << indexBits_) < slots) ++indexBits_;
    indexMask_ = (uint64_t{1} << indexBits_) - 1;
    tagMask_ = indexBits_ >= 32 ? 0 : (uint64_t{1} << (32 - indexBits_)) - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::string_view name = nameOf(e);
        const uint64_t hash = nameHash(name);
        const uint64_t file = fileHash(hash, e.size >> 10);
        size_t slot = findName(name, hash);
        if (byName_[slot] == kEmpty) byName_[slot] = slotValue(i, hash);
        byFile_[findFile(name, e.size >> 10, file)] = slotValue(i, file);
    }
}

void HistoryIndex::reserveOne() {
    if (byFile_.empty() || (entries_.size() + 1) * 4 > byFile_.size() * 3) {
        rebuild(byFile_.empty() ? slotsFor(entries_.size() + 1) : byFile_.size() * 2);
    }
}

bool HistoryIndex::add(uint32_t size, std::string_view name) {
    const uint64_t hash = nameHash(name);
    return addHashed(size, name, hash, fileHash(hash, size >> 10));
}

bool HistoryIndex::addHashed(uint32_t size, std::string_view name, uint64_t hash, uint64_t file) {
    reserveOne();
    const uint32_t block = size >> 10;
    const size_t fileSlot = findFile(name, block, file);
    if (byFile_[fileSlot] != kEmpty) return false;
    const size_t nameSlot = findName(name, hash);
    const size_t index = entries_.size();
    try {
        entries_.push_back({names_.size(), static_cast<uint32_t>(name.size()), size});
        names_.insert(names_.end(), name.begin(), name.end());
    } catch (const std::bad_alloc&) {
        allocationPanic(name.size() + sizeof(Entry), "FILESTAT", __LINE__);
    }
    byFile_[fileSlot] = slotValue(index, file);
    if (byName_[nameSlot] == kEmpty) byName_[nameSlot] = slotValue(index, hash);
    return true;
}

}  // namespace ql

#include "harvester/records/HistoryIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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
 * does not grow with the history). Names lie back to back in one store.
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

// Eight bytes with bit 5 set in each: names equal but for ASCII case
// become equal (so do a few other pairs, '[' and '{' say, which only the
// comparison of the names then tells apart).
uint64_t caseless(uint64_t x) {
    return x | 0x2020202020202020ULL;
}

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The 128-bit product folded: one multiply takes in 16 bytes.
uint64_t fold(uint64_t a, uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Names without their case, 16 bytes a step; the last step's two loads
// may overlap (the same bytes of the same name give the same hash).
uint64_t nameHash(std::string_view name) {
    constexpr uint64_t kOdd = 0x9e3779b97f4a7c15ULL, kOther = 0xe7037ed1a0b428dbULL;
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = kOdd ^ n;
    for (; n > 16; n -= 16, p += 16)
        h = fold(caseless(load8(p)) ^ kOther, caseless(load8(p + 8)) ^ h);
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load8(p);
        b = load8(p + n - 8);
    } else if (n >= 4) {
        a = load4(p);
        b = load4(p + n - 4);
    } else if (n > 0) {
        a = static_cast<unsigned char>(p[0]) |
            (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8);
        b = static_cast<unsigned char>(p[n - 1]);
    }
    return mix(fold(caseless(a) ^ kOther, caseless(b) ^ h));
}

uint64_t fileHash(uint64_t name, uint32_t block) {
    return mix(name ^ (block * 0x9e3779b97f4a7c15ULL));
}

size_t slotsFor(size_t entries) {
    size_t slots = 16;
    while (slots * 3 < entries * 4 + 4) slots *= 2;
    return slots;
}

// The lines of a file as its first 64 KB promise (all of them in a smaller
// file), and its size.
size_t estimateLines(const std::string& file, size_t& bytes) {
    bytes = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes = static_cast<size_t>(st.st_size);
    char head[65536];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return 0;
    size_t lines = 0;
    for (const char* p = head;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(head + n - p)))) !=
         nullptr;
         ++p) {
        ++lines;
    }
    const size_t read = static_cast<size_t>(n);
    if (read >= bytes) return lines;
    // Eight in a hundred more: names vary in length. An entry takes at least
    // five bytes ("1 2 x"), so a head of blank lines cannot promise more.
    const auto promised =
        static_cast<size_t>(static_cast<double>(bytes) * static_cast<double>(lines + 1) /
                            static_cast<double>(read) * 1.08);
    return std::min(promised, bytes / 5 + 1);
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
    namesIndexed_ = true;
}

void HistoryIndex::load(const std::string& file) {
    clear();
    // One read of the file. The store is reserved at the file's size and
    // the entries and the file table at the lines its first 64 KB promise
    // (only what is used is ever touched), so that nothing is copied while it
    // is read, unless the lines grow shorter. The name table waits for the
    // first look-up by name: most runs never make one.
    size_t bytes = 0;
    const size_t lines = estimateLines(file, bytes);
    // Read into stores of this call's own: the indexing thread reads the
    // entries while the reading adds to them, and shares no cache line with
    // the vectors' ends that the reading moves.
    std::vector<Entry> entries;
    std::vector<char> names;
    try {
        names.reserve(bytes);
        entries.reserve(lines);
        adviseHugePages(names.data(), bytes);
        adviseHugePages(entries.data(), lines * sizeof(Entry));
    } catch (const std::bad_alloc&) {
        allocationPanic(bytes + lines * sizeof(Entry), "FILESTAT", __LINE__);
    }
    namesIndexed_ = false;
    setTableSize(slotsFor(lines));
    allocateSlots(byFile_);

    /* A large history is indexed by a second thread while this one reads
     * on: the entries read are handed over in chunks. Neither store grows
     * while that thread looks at it: before it would, this thread waits
     * until every entry handed over has been indexed. */
    constexpr size_t kChunk = 4096;
    std::mutex lock;
    std::condition_variable changed;
    size_t published = 0, indexed = 0;            // under lock
    Stores shared{entries.data(), names.data()};  // under lock
    bool done = false;                            // under lock
    size_t kept = 0, dropped = 0;                 // the indexing thread's
    auto indexing = [&] {
        size_t next = 0;
        while (true) {
            size_t upTo = 0;
            Stores stores{};
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return published > next || done; });
                upTo = published;
                stores = shared;
            }
            if (upTo == next) return;
            indexLoaded(stores, next, upTo, kept, dropped);
            next = upTo;
            {
                std::lock_guard<std::mutex> guard(lock);
                indexed = next;
            }
            changed.notify_all();
        }
    };
    std::thread indexer;
    if (lines >= kChunk * 16) {
        try {
            indexer = std::thread(indexing);
        } catch (const std::system_error&) {
            // Indexed on this thread once read.
        }
    }
    size_t handedOver = 0;
    auto handOver = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            published = handedOver = entries.size();
            shared = {entries.data(), names.data()};
        }
        changed.notify_all();
    };
    try {
        readHistoryLines(file, [&](uint32_t size, std::string_view name) {
            if (indexer.joinable() && (entries.size() == entries.capacity() ||
                                       names.capacity() - names.size() < name.size())) {
                handOver();
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return indexed == handedOver; });
            }
            entries.push_back({names.size(), static_cast<uint32_t>(name.size()), size});
            names.insert(names.end(), name.begin(), name.end());
            if (indexer.joinable() && entries.size() - handedOver >= kChunk) handOver();
        });
    } catch (const std::bad_alloc&) {
        allocationPanic(names.size() + entries.size() * sizeof(Entry), "FILESTAT", __LINE__);
    }
    if (indexer.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            published = entries.size();
            shared = {entries.data(), names.data()};
            done = true;
        }
        changed.notify_all();
        indexer.join();
    } else {
        indexLoaded({entries.data(), names.data()}, 0, entries.size(), kept, dropped);
    }
    entries_ = std::move(entries);
    names_ = std::move(names);
    if (dropped != 0) {
        // Entries equal to one before them: taken out, the rest numbered again.
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const Entry& e) { return e.length == kDropped; }),
                       entries_.end());
        rebuild(byFile_.size());
    }
}

void HistoryIndex::indexLoaded(Stores stores, size_t from, size_t to, size_t& kept,
                               size_t& dropped) {
    // The slots of a whole batch are asked for (prefetched) before the first
    // is used, so that their cache misses overlap instead of following one
    // another.
    uint64_t files[kBatch];
    for (size_t start = from; start < to; start += kBatch) {
        const size_t n = std::min(kBatch, to - start);
        for (size_t i = 0; i < n; ++i) {
            const Entry& e = stores.entries[start + i];
            files[i] = fileHash(nameHash(stores.nameOf(e)), e.size >> 10);
            __builtin_prefetch(&byFile_[files[i] & indexMask_]);
        }
        for (size_t i = 0; i < n; ++i) {
            Entry& e = stores.entries[start + i];
            if ((kept + 1) * 4 > byFile_.size() * 3) growFiles(stores, start + i);
            const size_t slot = findFileIn(stores, stores.nameOf(e), e.size >> 10, files[i]);
            if (byFile_[slot] != kEmpty) {
                e.length = kDropped;
                ++dropped;
                continue;
            }
            byFile_[slot] = slotValue(start + i, files[i]);
            ++kept;
        }
    }
}

void HistoryIndex::growFiles(Stores stores, size_t upTo) {
    setTableSize(byFile_.size() * 2);
    allocateSlots(byFile_);
    for (size_t i = 0; i < upTo; ++i) {
        const Entry& e = stores.entries[i];
        if (e.length == kDropped) continue;
        const uint64_t file = fileHash(nameHash(stores.nameOf(e)), e.size >> 10);
        byFile_[findFileIn(stores, stores.nameOf(e), e.size >> 10, file)] = slotValue(i, file);
    }
}

void HistoryIndex::indexNames() const {
    allocateSlots(byName_);
    uint64_t hashes[kBatch];
    for (size_t start = 0; start < entries_.size(); start += kBatch) {
        const size_t n = std::min(kBatch, entries_.size() - start);
        for (size_t i = 0; i < n; ++i) {
            hashes[i] = nameHash(nameOf(entries_[start + i]));
            __builtin_prefetch(&byName_[hashes[i] & indexMask_]);
        }
        // The first entry of a name stands for it.
        for (size_t i = 0; i < n; ++i) {
            const size_t slot = findName(nameOf(entries_[start + i]), hashes[i]);
            if (byName_[slot] == kEmpty) byName_[slot] = slotValue(start + i, hashes[i]);
        }
    }
    namesIndexed_ = true;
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
    // Read only: the pointer is not const for the load's marking of entries.
    return findFileIn({const_cast<Entry*>(entries_.data()), names_.data()}, name, block, hash);
}

size_t HistoryIndex::findFileIn(Stores stores, std::string_view name, uint32_t block,
                                uint64_t hash) const {
    const uint32_t* const table = byFile_.data();
    const size_t mask = byFile_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = table[slot];
        if (held == kEmpty) return slot;
        if (!tagMatches(held, hash)) continue;
        const Entry& e = stores.entries[entryOf(held)];
        if ((e.size >> 10) == block && equalsIgnoreCase(stores.nameOf(e), name)) return slot;
    }
}

bool HistoryIndex::containsName(std::string_view name) const {
    if (entries_.empty()) return false;
    if (!namesIndexed_) indexNames();
    return byName_[findName(name, nameHash(name))] != kEmpty;
}

bool HistoryIndex::containsFile(uint32_t size, std::string_view name) const {
    if (byFile_.empty()) return false;
    const uint32_t block = size >> 10;
    return byFile_[findFile(name, block, fileHash(nameHash(name), block))] != kEmpty;
}

void HistoryIndex::setTableSize(size_t slots) {
    indexBits_ = 0;
    while ((size_t{1} << indexBits_) < slots) ++indexBits_;
    indexMask_ = (uint64_t{1} << indexBits_) - 1;
    tagMask_ = indexBits_ >= 32 ? 0 : (uint64_t{1} << (32 - indexBits_)) - 1;
}

void HistoryIndex::allocateSlots(std::vector<uint32_t>& table) const {
    const size_t slots = indexMask_ + 1;
    try {
        table = {};
        table.reserve(slots);
        adviseHugePages(table.data(), slots * sizeof(uint32_t));
        table.assign(slots, kEmpty);
    } catch (const std::bad_alloc&) {
        allocationPanic(slots * sizeof(uint32_t), "FILESTAT", __LINE__);
    }
}

void HistoryIndex::rebuild(size_t slots) {
    setTableSize(slots);
    allocateSlots(byFile_);
    if (namesIndexed_) allocateSlots(byName_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::string_view name = nameOf(e);
        const uint64_t hash = nameHash(name);
        const uint64_t file = fileHash(hash, e.size >> 10);
        if (namesIndexed_) {
            const size_t slot = findName(name, hash);
            if (byName_[slot] == kEmpty) byName_[slot] = slotValue(i, hash);
        }
        byFile_[findFile(name, e.size >> 10, file)] = slotValue(i, file);
    }
}

void HistoryIndex::reserveOne() {
    if (byFile_.empty() || (entries_.size() + 1) * 4 > byFile_.size() * 3) {
        rebuild(byFile_.empty() ? slotsFor(entries_.size() + 1) : byFile_.size() * 2);
    }
}

bool HistoryIndex::add(uint32_t size, std::string_view name) {
    if (!namesIndexed_) return addFile(size, name, fileHash(nameHash(name), size >> 10));
    const uint64_t hash = nameHash(name);
    if (!addFile(size, name, fileHash(hash, size >> 10))) return false;
    const size_t nameSlot = findName(name, hash);
    if (byName_[nameSlot] == kEmpty) byName_[nameSlot] = slotValue(entries_.size() - 1, hash);
    return true;
}

bool HistoryIndex::addFile(uint32_t size, std::string_view name, uint64_t file) {
    reserveOne();
    const size_t fileSlot = findFile(name, size >> 10, file);
    if (byFile_[fileSlot] != kEmpty) return false;
    const size_t index = entries_.size();
    try {
        entries_.push_back({names_.size(), static_cast<uint32_t>(name.size()), size});
        names_.insert(names_.end(), name.begin(), name.end());
    } catch (const std::bad_alloc&) {
        allocationPanic(name.size() + sizeof(Entry), "FILESTAT", __LINE__);
    }
    byFile_[fileSlot] = slotValue(index, file);
    return true;
}

}  // namespace ql

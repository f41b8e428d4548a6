#include "harvester/records/HistoryIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/AllocationPanic.h"
#include "common/TextUtil.h"
#include "harvester/records/HistoryEntry.h"

/*
 * Open addressing with linear probing; a slot holds an entry's index + 1.
 * The tables stay at most three quarters full and double together, each
 * entry's hash taken again from its name (amortised: the cost of an add
 * does not grow with the history). Names lie back to back in one store;
 * on loading, the store is reserved at the file's size and the entries at
 * its line count, so that nothing is copied while the file is read.
 */

namespace ql {
namespace {

constexpr uint64_t kPrime = 0x100000001b3ULL;

uint64_t nameHash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : name) h = (h ^ static_cast<unsigned char>(toLowerAscii(c))) * kPrime;
    return h ^ (h >> 29);
}

uint64_t fileHash(uint64_t name, uint32_t block) {
    uint64_t h = (name + block) * 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 31);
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
    readHistoryLines(file, [this](uint32_t size, std::string_view name) { add(size, name); });
}

size_t HistoryIndex::findName(std::string_view name, uint64_t hash) const {
    const size_t mask = byName_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        uint32_t held = byName_[slot];
        if (held == kEmpty || equalsIgnoreCase(nameOf(entries_[held - 1]), name)) return slot;
    }
}

size_t HistoryIndex::findFile(std::string_view name, uint32_t block, uint64_t hash) const {
    const size_t mask = byFile_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        uint32_t held = byFile_[slot];
        if (held == kEmpty) return slot;
        const Entry& e = entries_[held - 1];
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
        byName_.assign(slots, kEmpty);
        byFile_.assign(slots, kEmpty);
    } catch (const std::bad_alloc&) {
        allocationPanic(2 * slots * sizeof(uint32_t), "FILESTAT", __LINE__);
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::string_view name = nameOf(e);
        const uint64_t hash = nameHash(name);
        const auto held = static_cast<uint32_t>(i + 1);
        size_t slot = findName(name, hash);
        if (byName_[slot] == kEmpty) byName_[slot] = held;
        byFile_[findFile(name, e.size >> 10, fileHash(hash, e.size >> 10))] = held;
    }
}

void HistoryIndex::reserveOne() {
    if (byFile_.empty() || (entries_.size() + 1) * 4 > byFile_.size() * 3) {
        rebuild(byFile_.empty() ? slotsFor(entries_.size() + 1) : byFile_.size() * 2);
    }
}

bool HistoryIndex::add(uint32_t size, std::string_view name) {
    reserveOne();
    const uint32_t block = size >> 10;
    const uint64_t hash = nameHash(name);
    const size_t fileSlot = findFile(name, block, fileHash(hash, block));
    if (byFile_[fileSlot] != kEmpty) return false;
    const size_t nameSlot = findName(name, hash);
    const auto held = static_cast<uint32_t>(entries_.size() + 1);
    try {
        entries_.push_back({names_.size(), static_cast<uint32_t>(name.size()), size});
        names_.insert(names_.end(), name.begin(), name.end());
    } catch (const std::bad_alloc&) {
        allocationPanic(name.size() + sizeof(Entry), "FILESTAT", __LINE__);
    }
    byFile_[fileSlot] = held;
    if (byName_[nameSlot] == kEmpty) byName_[nameSlot] = held;
    return true;
}

}  // namespace ql

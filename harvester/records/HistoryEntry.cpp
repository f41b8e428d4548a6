#include "harvester/records/HistoryEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/TextUtil.h"
#include "harvester/records/FileStat.h"

namespace ql {

HistoryEntry::HistoryEntry(uint32_t size, std::string_view name) : size_(size) {
    try {
        name_.assign(name);
    } catch (const std::bad_alloc&) {
        allocationPanic(name.size() + 1, nullptr, 0);
    }
}

int HistoryEntry::compare(const HistoryEntry& a, const HistoryEntry& b) {
    const std::string& x = a.name_;
    const std::string& y = b.name_;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char cx = static_cast<unsigned char>(toLowerAscii(x[i]));
        unsigned char cy = static_cast<unsigned char>(toLowerAscii(y[i]));
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // Same name: the same file when the sizes agree above their lowest 10 bits.
    if ((a.size_ >> 10) == (b.size_ >> 10)) return 0;
    return a.size_ < b.size_ ? -1 : 1;
}

std::string HistoryEntry::historyLine(std::time_t when) const {
    return format("%lu %s %s\n", static_cast<unsigned long>(size_), dayMonthYear(when).c_str(),
                  name_.c_str());
}

bool HistoryEntry::appendTo(const std::string& file, std::time_t when) const {
    FILE* f = std::fopen(file.c_str(), "a");
    if (f == nullptr) return false;
    std::string line = historyLine(when);
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return std::fclose(f) == 0 && ok;
}

void readHistoryLines(const std::string& file,
                      const std::function<void(uint32_t size, std::string_view name)>& use) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) return;
    constexpr int kLineLimit = 1024;
    char line[kLineLimit];
    while (std::fgets(line, kLineLimit, f) != nullptr) {
        // A line read when the end of the file is reached is not used.
        if (std::feof(f)) break;
        char* s = line;
        if (char* lf = std::strchr(s, '\n')) *lf = '\0';
        if (char* cr = std::strchr(s, '\r')) *cr = '\0';
        if (std::strlen(s) <= 3) continue;
        char* first = std::strchr(s, ' ');
        char* second = first ? std::strchr(first + 1, ' ') : nullptr;
        if (second == nullptr) continue;
        use(static_cast<uint32_t>(leadingLong(s)), second + 1);
    }
    std::fclose(f);
}

std::vector<HistoryEntry> readHistoryFile(const std::string& file) {
    std::vector<HistoryEntry> entries;
    readHistoryLines(file, [&](uint32_t size, std::string_view name) {
        try {
            entries.emplace_back(size, name);
        } catch (const std::bad_alloc&) {
            allocationPanic(std::max<size_t>(1, entries.size() * 2) * sizeof(HistoryEntry),
                            "FILESTAT", __LINE__);
        }
    });
    return entries;
}

}  // namespace ql

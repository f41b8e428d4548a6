/*
 * Keeps a list of text lines in memory and moves it to and from a file. Loading builds a sorted
 * list without duplicates aside and swaps it in last, so a failed open leaves the old one in
 * place. The defaults run in descending order instead, so inserting and removing do not rely on a
 * sort direction.
 */
#include "harvester/forms/FilterLines.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "common/TextUtil.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

constexpr size_t kPathMax = 259;
constexpr size_t kLineMax = 4095;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool FilterLines::load(std::string_view path) {
    std::string name(trim(path));
    if (name.size() > kPathMax) name.resize(kPathMax);
    if (name.empty()) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file) return false;
    std::vector<std::string> loaded;
    char buffer[kLineMax + 1];
    // A line longer than 4095 characters arrives in several reads, and each piece is treated as a
    // line of its own.
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        std::string_view line(buffer);
        const size_t lf = line.find('\n');
        if (lf != std::string_view::npos) line = line.substr(0, lf);
        line = trim(line);
        // This also drops the empty line that write() puts at the end.
        if (line.size() >= 2) loaded.emplace_back(line);
    }
    std::sort(loaded.begin(), loaded.end());
    loaded.erase(std::unique(loaded.begin(), loaded.end()), loaded.end());
    lines_ = std::move(loaded);
    return true;
}

int FilterLines::insert(std::string_view text) {
    const std::string line(trim(text));
    if (line.empty()) return -1;
    if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return -1;
    // Before the first line that is not smaller: ascending order, and a
    // well-defined place in the default list, which is descending.
    auto at = std::find_if(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return !(l < line); });
    // In the default list "apple" gets row 0, as "thumbnail" is not smaller, while "zebra" goes to
    // the end as row 3.
    const auto row = at - lines_.begin();
    lines_.insert(at, line);
    return static_cast<int>(row);
}

void FilterLines::remove(std::vector<int> rows) {
    // Highest row first, so that an erase does not shift rows still to be removed. A repeated row
    // would take out the line that moved up: {1, 3, 1} becomes 3, 1.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row >= 0 && static_cast<size_t>(row) < lines_.size())
            lines_.erase(lines_.begin() + row);
    }
}

void FilterLines::setDefaults() {
    lines_.clear();
    // Inserted in descending order, as the page shows them.
    for (const char* line : {"$$$", "MAKE MONEY", "thumbnail"}) {
        auto at = std::lower_bound(lines_.begin(), lines_.end(), std::string(line),
                                   std::greater<std::string>());
        lines_.insert(at, line);
    }
}

bool FilterLines::write(const std::string& path) const {
    std::string content;
    for (const std::string& line : lines_) {
        content += line;
        content += '\n';
    }
    content += '\n';
    return writeFileAtomically(path, content, 0644);
}

}  // namespace ql

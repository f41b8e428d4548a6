#include "harvester/headers/FilterList.h"

#include <regex.h>

#include <cstdio>
#include <cstring>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/headers/ArticleHeader.h"

namespace ql {
namespace {

// fgets with a buffer of this size: a longer line is read as several lines.
constexpr size_t kLineBuffer = 4096;

enum class Kind { exclude, include, regexInclude, regexExclude };

struct Prefix {
    char c;
    Kind kind;
};
constexpr Prefix kPrefixes[] = {{'"', Kind::exclude},
                                {'+', Kind::include},
                                {'*', Kind::regexInclude},
                                {'^', Kind::regexExclude}};

}  // namespace

// The expression of a regular-expression line is compiled once, when the line
// is loaded; a failed compile is remembered and reported whenever the line is
// reached, exactly as compiling it per header would report it.
struct FilterList::Entry {
    Kind kind = Kind::exclude;
    std::string pattern;
    bool compiled = false;
    int error = 0;
    regex_t regex{};

    ~Entry() {
        if (compiled) regfree(&regex);
    }

    bool matches(const std::string& field) const {
        if (kind == Kind::regexInclude || kind == Kind::regexExclude) {
            return regexec(&regex, field.c_str(), 0, nullptr, 0) == 0;
        }
        return field.find(pattern) != std::string::npos;
    }
};

FilterList::FilterList() = default;
FilterList::~FilterList() = default;
FilterList::FilterList(FilterList&&) noexcept = default;
FilterList& FilterList::operator=(FilterList&&) noexcept = default;

const std::string& FilterList::line(int32_t k) const {
    static const std::string empty;
    if (k < 1 || k > count()) return empty;
    return lines_[static_cast<size_t>(k - 1)];
}

void FilterList::clear() {
    lines_.clear();
    entries_.clear();
}

void FilterList::add(std::string_view text) {
    std::string lowered = lowerAscii(text);
    auto entry = std::make_unique<Entry>();
    // The first character names the kind; a plain exclusion uses the whole line.
    bool prefixed = false;
    for (const auto& [c, kind] : kPrefixes) {
        if (!lowered.empty() && lowered[0] == c) {
            entry->kind = kind;
            prefixed = true;
        }
    }
    entry->pattern = prefixed ? lowered.substr(1) : lowered;
    if (entry->kind == Kind::regexInclude || entry->kind == Kind::regexExclude) {
        entry->error = regcomp(&entry->regex, entry->pattern.c_str(), REG_EXTENDED | REG_NOSUB);
        entry->compiled = entry->error == 0;
    }
    lines_.push_back(std::move(lowered));
    entries_.push_back(std::move(entry));
}

bool loadFilters(const std::string& fileName, FilterList& filters) {
    filters.clear();
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) return false;
    char buffer[kLineBuffer];
    // A line counts only when it was read before the end of the file, so a
    // last line without a line feed is dropped.
    while (std::fgets(buffer, sizeof buffer, file) != nullptr && !std::feof(file)) {
        size_t length = std::strcspn(buffer, "\n");
        buffer[length] = '\0';
        length = std::strcspn(buffer, "\r");
        if (length < 3) continue;
        filters.add(std::string_view(buffer, length));
    }
    std::fclose(file);
    return filters.count() > 0;
}

/*
 * Each line is tried on the subject, then the sender; an empty field is
 * passed over. The first exclusion ends the judging; otherwise the last
 * include line that matched selects. With include lines and no match the
 * article is rejected with a number past the last line.
 */
int32_t matchFilters(const ArticleHeader& header, const FilterList& filters) {
    const std::string* fields[] = {&header.subjectForMatching(), &header.senderForMatching()};
    int32_t included = -1;
    bool includesExist = false;
    const int32_t count = filters.count();
    for (int32_t i = 0; i < count; ++i) {
        const FilterList::Entry& entry = *filters.entries_[static_cast<size_t>(i)];
        const bool regex = entry.kind == Kind::regexInclude || entry.kind == Kind::regexExclude;
        if (regex && !entry.compiled) {
            writeLog("error %d parsing regex \"%s\"", entry.error, entry.pattern.c_str());
            continue;
        }
        const bool include = entry.kind == Kind::include || entry.kind == Kind::regexInclude;
        for (const std::string* field : fields) {
            if (field->empty()) continue;
            if (include) includesExist = true;
            if (!entry.matches(*field)) continue;
            if (!include) return -(i + 1);
            included = i;
            break;
        }
    }
    if (included >= 0) return included + 1;
    if (includesExist) return -(count + 1);
    return 0;
}

}  // namespace ql

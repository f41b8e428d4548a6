#include "newsgroup/GroupListFile.h"

#include <cstdio>
#include <fstream>

#include "common/TextUtil.h"
#include "platform/FileSystem.h"

namespace ql {

std::string groupListFileName(const std::string& server) {
    std::string name = server;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string withoutLineEnd(std::string line) {
    size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.resize(cut);
    return line;
}

}  // namespace

std::string groupListDateLine(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // 5 January 2001, 12:34:56 gives "Jan 05 2001/010105 123456". The month comes from kMonths, so
    // the locale cannot change it.
    return formatBounded(80, "%s %02d %04d/%02d%02d%02d %02d%02d%02d", kMonths[tm.tm_mon % 12],
                         tm.tm_mday, tm.tm_year + 1900, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool writeGroupListFile(const std::string& path, const std::vector<std::string>& names,
                        std::time_t now) {
    std::string content = groupListDateLine(now) + "\n";
    content += std::to_string(names.size()) + "\n";
    for (const std::string& name : names) {
        // "alt.test 120 1 y" is stored as "alt.test"; without a blank, find gives npos and the
        // whole name is appended.
        content.append(name, 0, name.find(' '));
        content += '\n';
    }
    // Replaced whole, so that a reader never sees half a list.
    return writeFileAtomically(path, content, 0644);
}

std::optional<std::string> readGroupListStartDate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    if (line.size() > 79) line.resize(79);
    size_t slash = line.find('/');
    // A slash at the very end has no character after it, so this test must come before the index
    // below.
    if (slash == std::string::npos || slash + 1 >= line.size()) return std::nullopt;
    char next = line[slash + 1];
    if (next < '0' || next > '9') return std::nullopt;
    return withoutLineEnd(line.substr(slash + 1));
}

std::vector<std::string> readGroupListNames(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || !std::getline(in, line)) return names;
    long count = leadingLong(line);
    // The count is only an upper limit: a shorter file ends the loop early, and a count of zero or
    // less reads nothing.
    for (long i = 0; i < count && std::getline(in, line); ++i) {
        names.push_back(withoutLineEnd(line));
    }
    return names;
}

}  // namespace ql

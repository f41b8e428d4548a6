#include "newsgroup/GroupListFile.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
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
    line.resize(beforeLineEnd(line).size());
    return line;
}

}  // namespace

std::string groupListDateLine(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return formatBounded(80, "%s %02d %04d/%02d%02d%02d %02d%02d%02d", kMonths[tm.tm_mon % 12],
                         tm.tm_mday, tm.tm_year + 1900, tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool writeGroupListFile(const std::string& path, const GroupNameList& names, std::time_t now) {
    // Replaced whole, so that a reader never sees half a list; made in pieces
    // of about 1 MB, so that a list of millions of names is never held twice.
    constexpr size_t kPiece = 1 << 20;
    return writeFileAtomically(
        path,
        [&](const PieceWriter& write) {
            std::string piece = groupListDateLine(now) + "\n";
            piece += std::to_string(names.size()) + "\n";
            piece.reserve(2 * kPiece);
            bool ok = true;
            names.forEach([&](std::string_view name) {
                piece.append(name.substr(0, name.find(' ')));
                piece += '\n';
                if (piece.size() >= kPiece) {
                    ok = ok && write(piece);
                    piece.clear();
                }
            });
            return ok && write(piece);
        },
        0644);
}

bool writeGroupListFile(const std::string& path, const std::vector<std::string>& names,
                        std::time_t now) {
    GroupNameList list;
    for (const std::string& name : names) list.add(name);
    return writeGroupListFile(path, list, now);
}

std::optional<std::string> readGroupListStartDate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    if (line.size() > 79) line.resize(79);
    size_t slash = line.find('/');
    if (slash == std::string::npos || slash + 1 >= line.size()) return std::nullopt;
    char next = line[slash + 1];
    if (next < '0' || next > '9') return std::nullopt;
    return withoutLineEnd(line.substr(slash + 1));
}

void readGroupListNames(const std::string& path, GroupNameList& names) {
    std::FILE* in = std::fopen(path.c_str(), "rbe");
    if (in == nullptr) return;
    char* buffer = nullptr;
    size_t size = 0;
    auto line = [&]() -> std::optional<std::string_view> {
        const ssize_t n = ::getline(&buffer, &size, in);
        if (n < 0) return std::nullopt;
        return std::string_view(buffer, static_cast<size_t>(n));
    };
    std::optional<std::string_view> second;
    if (line() && (second = line())) {
        const long count = leadingLong(*second);
        for (long i = 0; i < count; ++i) {
            const std::optional<std::string_view> text = line();
            if (!text) break;
            names.add(beforeLineEnd(*text));
        }
    }
    std::free(buffer);
    std::fclose(in);
}

std::vector<std::string> readGroupListNames(const std::string& path) {
    GroupNameList names;
    readGroupListNames(path, names);
    return names.names();
}

}  // namespace ql

#include "newsgroup/GroupListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // 5 January 2001, 12:34:56 gives "Jan 05 2001/010105 123456". The month comes from kMonths, so
    // the locale cannot change it.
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
    // A slash at the very end has no character after it, so this test must come before the index
    // below.
    if (slash == std::string::npos || slash + 1 >= line.size()) return std::nullopt;
    char next = line[slash + 1];
    if (next < '0' || next > '9') return std::nullopt;
    return withoutLineEnd(line.substr(slash + 1));
}

void readGroupListNames(const std::string& path, GroupNameList& names) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Read in pieces of 1 MB, the lines found with memchr: a list of
    // millions of names is read back at every NEWGROUPS fetch. A last line
    // without its line feed counts like the others.
    constexpr size_t kLargest = 1 << 20;
    struct stat st {};
    const size_t piece =
        ::fstat(fd, &st) == 0 && st.st_size >= 0
            ? std::clamp<size_t>(static_cast<size_t>(st.st_size) + 1, 4096, kLargest)
            : kLargest;
    std::string buffer;
    size_t begin = 0, line = 0;
    long count = 0;
    bool atEnd = false;
    while (!atEnd && (line < 2 || static_cast<long>(line - 2) < count)) {
        buffer.erase(0, begin);
        begin = 0;
        const size_t had = buffer.size();
        buffer.resize(had + piece);
        ssize_t n;
        do {
            n = ::read(fd, buffer.data() + had, piece);
        } while (n < 0 && errno == EINTR);
        buffer.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        atEnd = n <= 0;
        while (line < 2 || static_cast<long>(line - 2) < count) {
            const char* start = buffer.data() + begin;
            const size_t left = buffer.size() - begin;
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', left));
            if (lf == nullptr && (!atEnd || left == 0)) break;
            const size_t length = lf != nullptr ? static_cast<size_t>(lf - start) : left;
            std::string_view text(start, length);
            text = text.substr(0, text.find('\r'));
            if (line == 1) count = leadingLong(text);
            if (line >= 2) names.add(text);
            ++line;
            begin += lf != nullptr ? length + 1 : length;
        }
    }
    ::close(fd);
}

std::vector<std::string> readGroupListNames(const std::string& path) {
    GroupNameList names;
    readGroupListNames(path, names);
    return names.names();
}

}  // namespace ql

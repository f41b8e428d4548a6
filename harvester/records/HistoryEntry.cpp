#include "harvester/records/HistoryEntry.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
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

// Orders by name without regard to ASCII case, a shorter name before a longer one that starts with
// it, then by size. Sizes 2048 and 3000 both shift to 2 and count as equal; 3071 and 3072 shift to
// 2 and 3 and differ.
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
    // fclose stands first so that the file is closed even after a short write; its result also
    // reveals a failed flush.
    return std::fclose(f) == 0 && ok;
}

namespace {

constexpr size_t kPiece = 1023;
// A search may read up to this many bytes past the text it looks at.
constexpr size_t kOverread = 16;

// Where the text of a piece ends: the first LF, CR or NUL among the first
// limit bytes, limit when there is none. One pass, 16 bytes at a time, in
// place of a search for each of the three.
size_t textEnd(const char* p, size_t limit) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
    for (; i < limit; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                         _mm_cmpeq_epi8(v, nul));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return std::min(limit, i + static_cast<size_t>(__builtin_ctz(mask)));
    }
    return limit;
#else
    while (i < limit && p[i] != '\n' && p[i] != '\r' && p[i] != '\0') ++i;
    return i;
#endif
}

// The size at the start of a line, as leadingLong reads it: mostly plain
// digits up to the first blank.
uint32_t sizeOf(std::string_view line, size_t blank) {
    if (blank == 0 || blank > 18) return static_cast<uint32_t>(leadingLong(line));
    uint64_t value = 0;
    for (size_t i = 0; i < blank; ++i) {
        const unsigned digit = static_cast<unsigned char>(line[i]) - unsigned{'0'};
        if (digit > 9) return static_cast<uint32_t>(leadingLong(line));
        value = value * 10 + digit;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

/*
 * The reading rules are those of fgets with a buffer of 1024 bytes: a
 * piece runs to its line feed or to 1023 bytes, whichever comes first (a
 * longer line is read as several), and a piece that the end of the file cut
 * short, before a line feed and before 1023 bytes, is not used. The text of
 * a piece ends at its first NUL, LF or CR. Read in large blocks, since a
 * history of a million lines is read at every start.
 */
void readHistoryLines(const std::string& file,
                      const std::function<void(uint32_t size, std::string_view name)>& use) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    constexpr size_t kBlock = 256 * 1024;
    std::string buffer(kBlock + kPiece + kOverread, '\0');
    const size_t room = kBlock + kPiece;
    size_t begin = 0, end = 0;
    bool atEnd = false;
    while (true) {
        if (end - begin < kPiece && !atEnd) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            while (end < room && !atEnd) {
                ssize_t n = ::read(fd, buffer.data() + end, room - end);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    atEnd = true;
                else
                    end += static_cast<size_t>(n);
            }
        }
        const char* p = buffer.data() + begin;
        const size_t limit = std::min(end - begin, kPiece);
        const size_t text = textEnd(p, limit);
        // Mostly the text ends at the line feed; after a CR or NUL the piece
        // still runs on to it.
        const char* lf = text < limit && p[text] == '\n'
                             ? p + text
                             : static_cast<const char*>(std::memchr(p + text, '\n', limit - text));
        if (lf == nullptr && limit < kPiece) break;  // cut short by the end: not used
        begin += lf != nullptr ? static_cast<size_t>(lf - p) + 1 : limit;
        const std::string_view line(p, text);
        if (line.size() <= 3) continue;
        const size_t first = line.find(' ');
        const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) continue;
        use(sizeOf(line, first), line.substr(second + 1));
    }
    ::close(fd);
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

/*
 * Decodes yEnc text one byte at a time, as the yardstick that the tests hold both YencDecoder
 * loops against. yencReference first fixes where the data starts and stops, then walks that range,
 * noting the output size at each =yend line it passes. Those sizes later cut the output into
 * parts, so the checksum pass can run only after the walk. Bytes, log text, cursor and mismatch
 * flag gather in one YencOutcome; the log wording matters, since the tests compare it exactly.
 */
#include "tests/harvester/decoder/YencReference.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ql::test {
namespace {

const char* find(const char* p, const char* end, std::string_view needle) {
    if (p >= end) return nullptr;
    std::string_view text(p, static_cast<size_t>(end - p));
    size_t at = text.find(needle);
    return at == std::string_view::npos ? nullptr : p + at;
}

const char* findLast(const char* p, const char* end, std::string_view needle) {
    if (p >= end) return nullptr;
    std::string_view text(p, static_cast<size_t>(end - p));
    size_t at = text.rfind(needle);
    return at == std::string_view::npos ? nullptr : p + at;
}

const char* lineEnd(const char* p, const char* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// The hexadecimal value after key on the =yend line: 1 to 8 digits, then a
// blank, a tab or the line end.
bool hexField(const char* yend, const char* end, std::string_view key, uint32_t& value) {
    const char* e = lineEnd(yend, end);
    const char* hit = find(yend, e, key);
    if (hit == nullptr) return false;
    const char* p = hit + key.size();
    const char* digits = p;
    uint32_t v = 0;
    for (; p < e && std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        // A ninth digit rejects the field, so v cannot overflow its 32 bits.
        if (p - digits == 8) return false;
        char c = *p;
        // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f'; "1F" gives 1, then 1 << 4 | 15 = 31.
        v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (p == digits || (p < e && *p != ' ' && *p != '\t')) return false;
    value = v;
    return true;
}

long partNumber(const char* yend, const char* end, long fallback) {
    const char* e = lineEnd(yend, end);
    const char* hit = find(yend, e, " part=");
    if (hit == nullptr) return fallback;
    const char* p = hit + 6;
    long n = 0;
    // The bound on n stops the loop after at most seven significant digits, so n cannot overflow.
    for (; p < e && *p >= '0' && *p <= '9' && n < 1000000; ++p) n = n * 10 + (*p - '0');
    return p == hit + 6 ? fallback : n;
}

void logLine(YencOutcome& o, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLine(YencOutcome& o, const char* format, ...) {
    // Longer text is cut to 4095 characters; the newline is added afterwards and survives the cut.
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    o.log += line;
    o.log += '\n';
}

uint32_t crcOf(const std::string& bytes, size_t from, size_t to) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from),
                                       static_cast<uInt>(to - from)));
}

}  // namespace

YencOutcome yencReference(const char* cursor, const char* end, std::string_view name) {
    YencOutcome o;
    o.cursor = cursor;
    const char* start = find(cursor, end, "=ybegin ");
    if (start == nullptr) return o;
    unsigned long expected = 0;
    if (const char* s = find(start, end, " size=")) {
        for (const char* d = s + 6; d < end && *d >= '0' && *d <= '9'; ++d)
            expected = expected * 10 + static_cast<unsigned long>(*d - '0');
    }
    // Joined parts hold several =yend lines, so the last one ends the data; otherwise the first
    // one after the header does. The =ypart search begins at cursor, so one ahead of =ybegin
    // counts too. The stop may then lie before start, in which case the loop never runs.
    const char* stop = find(cursor, end, "=ypart") != nullptr ? findLast(cursor, end, "=yend")
                                                              : find(start, end, "=yend");
    if (stop == nullptr) return o;
    logLine(o, "   YEnc Decoding... ");
    // Drops one of two dots at a line start, but only if both lie before stop.
    auto stuffedDot = [&](const char* p) {
        return stop - p >= 2 && p[0] == '.' && p[1] == '.' ? p + 1 : p;
    };
    std::vector<std::pair<size_t, const char*>> ends;  // output size at each =yend line
    const char* p = start;
    while (p < stop) {
        char c = *p;
        if (c == '\n') {
            p = stuffedDot(p + 1);
        } else if (c == '\r') {
            ++p;
        } else if (c == '=' && p[1] == 'y') {
            // A =yend before stop closes an inner part. Text between it and the next =ybegin is
            // skipped, never decoded.
            if (end - p >= 5 && std::string_view(p + 1, 4) == "yend") {
                ends.emplace_back(o.bytes.size(), p);
                const char* b = find(p, end, "=ybegin ");
                p = b == nullptr ? stop : std::min(b, stop);
            }
            // Only a full CR LF ends a keyword line; with none before stop, the rest of the data
            // is dropped.
            const char* crlf = find(p, stop, "\r\n");
            p = stuffedDot(crlf == nullptr ? stop : crlf + 2);
        } else if (c == '=') {
            char next = p[1];
            // 106 is 42 plus the escape's 64, modulo 256: "=M" is 77 - 106 = -29, byte 227.
            o.bytes.push_back(static_cast<char>(next - 106));
            p += 2;
            // An escaped LF still starts a new line for dot removal. After "=\r\n" the LF is left
            // to the branch above.
            if (next == '\n') p = stuffedDot(p);
        } else {
            o.bytes.push_back(static_cast<char>(c - 42));
            ++p;
        }
    }
    // An '=' right before stop takes the '=' of =yend as its escaped byte, leaving p at stop + 1.
    o.cursor = std::min(p, end);
    o.count = static_cast<int32_t>(o.bytes.size());
    if (o.bytes.empty()) return o;
    auto size = static_cast<uint32_t>(expected);
    if (size != 0 && size != o.bytes.size())
        logLine(o, "   YEnc Warning - should be %lu bytes, but found %lu",
                static_cast<unsigned long>(size), static_cast<unsigned long>(o.bytes.size()));
    // The walk ends before the closing =yend, so the last part is added here. Sizes 100 and 250
    // mean parts [0, 100) and [100, 250).
    ends.emplace_back(o.bytes.size(), stop);
    const std::string shown(name);
    bool fileWanted = false;
    uint32_t fileWant = 0, want = 0;
    size_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        size_t to = std::max(ends[i].first, from);
        uint32_t crc = crcOf(o.bytes, from, to);
        if (hexField(ends[i].second, end, " pcrc32=", want) && want != crc) {
            logLine(o, "   YEnc Warning - part %ld of \"%s\" has CRC32 %08x, expected %08x",
                    partNumber(ends[i].second, end, static_cast<long>(i + 1)), shown.c_str(), crc,
                    want);
            o.crcMismatch = true;
        }
        // The leading blank keeps this key from matching inside " pcrc32=". If several lines carry
        // the field, the last one wins.
        if (hexField(ends[i].second, end, " crc32=", want)) {
            fileWanted = true;
            fileWant = want;
        }
        from = to;
    }
    uint32_t fileCrc = crcOf(o.bytes, 0, o.bytes.size());
    if (fileWanted && fileWant != fileCrc) {
        logLine(o, "   YEnc Warning - \"%s\" has CRC32 %08x, expected %08x", shown.c_str(), fileCrc,
                fileWant);
        o.crcMismatch = true;
    }
    return o;
}

}  // namespace ql::test

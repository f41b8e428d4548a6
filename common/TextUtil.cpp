/*
 * Parses, trims, compares and formats text with hand-written ASCII rules, English name tables and
 * from_chars/to_chars. The integer parsers form a chain: one 64-bit scan does the reading and the
 * narrower ones clamp its result. The printf-like functions share one helper that sizes the output
 * before cutting it. The trimming functions return views into the caller's characters, so that
 * storage must outlive the result. The file keeps no mutable state of its own.
 */
#include "common/TextUtil.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ql {
namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats into the stack buffer first; vsnprintf returns the full length even when it truncates,
// so a second pass is needed only from 512 characters up. With bufferSize 10 and a 600-character
// result, big receives all 600 and 9 are returned. A formatting error gives an empty string.
std::string vformat(size_t bufferSize, const char* fmt, va_list args) {
    if (bufferSize == 0) return {};
    va_list copy;
    // The first vsnprintf consumes its va_list, so it works on a copy and leaves args usable for
    // the second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    size_t len = std::min(static_cast<size_t>(n), bufferSize - 1);
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, len);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return std::string(big.data(), len);
}

}  // namespace

int64_t leadingInt64(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned long long value = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Up to this bound, value * 10 + 9 still fits in 64 unsigned bits. Past it the flag stays
        // set and the remaining digits are skipped, so value never wraps.
        if (value > (ULLONG_MAX - 9) / 10) {
            overflow = true;
        } else {
            value = value * 10 + static_cast<unsigned>(s[i] - '0');
        }
    }
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63
        // passes, and the unsigned subtraction below turns it into INT64_MIN without signed
        // overflow.
        if (overflow || value > static_cast<unsigned long long>(INT64_MAX) + 1) return INT64_MIN;
        return static_cast<int64_t>(0 - value);
    }
    if (overflow || value > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(value);
}

long leadingLong(std::string_view s) {
    int64_t v = leadingInt64(s);
    if (v > LONG_MAX) return LONG_MAX;
    if (v < LONG_MIN) return LONG_MIN;
    return static_cast<long>(v);
}

// Clamps in steps, so "3000000000" gives 2147483647 whether long has 32 or 64 bits.
int32_t leadingInt(std::string_view s) {
    long v = leadingLong(s);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

double leadingDouble(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    if (i < s.size() && s[i] == '+') {
        ++i;
        start = i;  // from_chars takes no '+'
        // Having skipped the plus, from_chars would accept a minus here and read "+-5" as -5.
        if (i < s.size() && s[i] == '-') return 0.0;
    }
    double value = 0.0;
    auto result = std::from_chars(s.data() + start, s.data() + s.size(), value);
    if (result.ec == std::errc::invalid_argument) return 0.0;
    return value;
}

std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

// Cutting at the LF first limits the CR search to that line: "a\rb\nc" becomes "a\rb", then "a".
// When a character is absent, find gives npos and substr keeps everything.
std::string_view beforeLineEnd(std::string_view s) {
    s = s.substr(0, s.find('\n'));
    return s.substr(0, s.find('\r'));
}

std::string_view trim(std::string_view s) {
    return trimRight(trimLeft(s));
}

void toLowerAscii(std::string& s) {
    for (char& c : s) c = toLowerAscii(c);
}

void toUpperAscii(std::string& s) {
    for (char& c : s) c = toUpperAscii(c);
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    toLowerAscii(out);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

size_t findIgnoreCase(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle matches at from itself, up to and including the end of hay.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < needle.size()) return std::string_view::npos;
    const char first = toLowerAscii(needle[0]);
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        // Comparing the first character here spares most positions the call and the substring.
        if (toLowerAscii(hay[i]) == first && equalsIgnoreCase(hay.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

std::string formatBounded(size_t bufferSize, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(bufferSize, fmt, args);
    va_end(args);
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The largest size_t serves as the buffer size, so the cut in vformat never takes effect.
    std::string out = vformat(static_cast<size_t>(-1), fmt, args);
    va_end(args);
    return out;
}

std::string standardDateTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d\n", kDays[tm.tm_wday % 7],
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

std::string dayMonthYear(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%s%d", tm.tm_mday, kMonths[tm.tm_mon % 12],
                  tm.tm_year + 1900);
    return buf;
}

void appendXhdrSummary(std::string& out, int32_t lines, std::string_view subject) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, lines).ptr;
    const std::string_view shown = subject.substr(0, subject.find('\0'));
    // The 20 is the fixed text: 7 for "Lines: ", 11 for the line break and "Subject: ", 2 for the
    // final CR LF. One reservation then covers all the appends.
    out.reserve(out.size() + 20 + static_cast<size_t>(end - digits) + shown.size());
    out.append("Lines: ")
        .append(digits, static_cast<size_t>(end - digits))
        .append("\r\nSubject: ")
        .append(shown)
        .append("\r\n");
}

}  // namespace ql

#pragma once
// Text helpers the whole system keeps needing. All are locale-independent
// (the Qt programs set the C library's locale from the environment).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ql {

// The leading decimal number of s: blanks, an optional sign, digits (as atol;
// anything else gives 0). Values beyond the type's range saturate.
long leadingLong(std::string_view s);
int64_t leadingInt64(std::string_view s);
int32_t leadingInt(std::string_view s);
// The leading floating-point number of s (as atof, always with a '.'), 0 when none.
double leadingDouble(std::string_view s);

// Whitespace is blank, tab, CR, LF, VT, FF.
inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
std::string_view trim(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);
// s up to its first CR or LF; all of s when it has neither. Two memchr
// passes: find_first_of("\r\n") searches the pair once per character.
std::string_view beforeLineEnd(std::string_view s);

inline char toLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char toUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
void toLowerAscii(std::string& s);
void toUpperAscii(std::string& s);
std::string lowerAscii(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix);
// Offset of the first occurrence of needle in hay ignoring ASCII case, or npos.
size_t findIgnoreCase(std::string_view hay, std::string_view needle, size_t from = 0);

// printf into a buffer of bufferSize bytes: the result is cut to
// bufferSize - 1 characters, as a fixed buffer of that size holds it.
std::string formatBounded(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// printf without a limit.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The header an XHDR pair stands for, as "Lines: %d\r\nSubject: %s\r\n"
// writes it (the subject up to a NUL), without the formatting, into out.
void appendXhdrSummary(std::string& out, int32_t lines, std::string_view subject);

// The standard date-and-time text in local time: "Tue Dec 22 13:34:43 2026\n"
// (English names, day padded with a blank, 24 characters and a line feed).
std::string standardDateTime(std::time_t t);
// "%d%b%Y" in local time with English month names, e.g. "05Jan2026".
std::string dayMonthYear(std::time_t t);

}  // namespace ql

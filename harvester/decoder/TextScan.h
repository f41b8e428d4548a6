#pragma once
// Searching and line cutting over the article text. The text is a span
// [p, end) with no NUL inside (the decoders never search behind their
// cursor, where NUL bytes may stand); end points at the terminating NUL.

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql::scan {

// First occurrence of needle in [p, end), or null. Runs at memory speed when
// the needle's first two characters are rare in the text (keyword lines in
// encoded data).
const char* find(const char* p, const char* end, std::string_view needle);
inline char* find(char* p, char* end, std::string_view needle) {
    return const_cast<char*>(find(static_cast<const char*>(p), end, needle));
}

// The same with ASCII letters of either case matching (header names).
const char* findIgnoreCase(const char* p, const char* end, std::string_view needle);

inline const char* findChar(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Last occurrence of needle in [p, end), or null.
const char* findLast(const char* p, const char* end, std::string_view needle);

inline bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// First CR or LF in [p, end), or end. Inline: the line decoders call it once
// a line.
inline const char* findLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !isLineBreak(*p)) ++p;
    return p;
}

// skipLine: to the first NUL, CR or LF, then past every CR and LF after it.
const char* skipLine(const char* p, const char* end);

// nextLine: skips CR and LF; returns the line up to the next NUL, CR or LF
// and moves the cursor past its terminator run. A line that begins with two
// dots loses the first (NNTP dot-stuffing). An empty view (with data() at
// end) means the end of the text; empty lines are never returned.
inline std::string_view nextLine(const char*& cursor, const char* end) {
    const char* p = cursor;
    while (p < end && isLineBreak(*p)) ++p;
    if (p >= end) {
        cursor = end;
        return {end, 0};
    }
    const char* e = findLineEnd(p, end);
    const char* next = e;
    while (next < end && isLineBreak(*next)) ++next;
    cursor = next;
    if (e - p >= 2 && p[0] == '.' && p[1] == '.') ++p;
    return {p, static_cast<size_t>(e - p)};
}

}  // namespace ql::scan

#pragma once
// Searching and line cutting over the article text. The text is a span
// [p, end) with no NUL inside (the decoders never search behind their
// cursor, where NUL bytes may stand); end points at the terminating NUL.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ql::scan {

// First occurrence of needle in [p, end), or null. Runs at memory speed when
// the needle's first two characters are rare in the text (keyword lines in
// encoded data).
const char* find(const char* p, const char* end, std::string_view needle);
inline char* find(char* p, char* end, std::string_view needle) {
    return const_cast<char*>(find(static_cast<const char*>(p), end, needle));
}

inline const char* findChar(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Last occurrence of needle in [p, end), or null.
const char* findLast(const char* p, const char* end, std::string_view needle);

// First CR or LF in [p, end), or end.
const char* findLineEnd(const char* p, const char* end);

inline bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// skipLine: to the first NUL, CR or LF, then past every CR and LF after it.
const char* skipLine(const char* p, const char* end);

// nextLine: skips CR and LF; returns the line up to the next NUL, CR or LF
// and moves the cursor past its terminator run. A line that begins with two
// dots loses the first (NNTP dot-stuffing). An empty view (with data() at
// end) means the end of the text; empty lines are never returned.
std::string_view nextLine(const char*& cursor, const char* end);

}  // namespace ql::scan

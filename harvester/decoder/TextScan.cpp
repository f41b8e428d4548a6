#include "harvester/decoder/TextScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql::scan {

const char* findLast(const char* p, const char* end, std::string_view needle) {
    if (needle.empty() || end - p < static_cast<ptrdiff_t>(needle.size())) return nullptr;
    const char* limit = end - needle.size() + 1;  // candidates lie before limit
    while (limit > p) {
        const void* hit = memrchr(p, needle[0], static_cast<size_t>(limit - p));
        if (hit == nullptr) return nullptr;
        const char* c = static_cast<const char*>(hit);
        if (std::memcmp(c, needle.data(), needle.size()) == 0) return c;
        limit = c;
    }
    return nullptr;
}

const char* findLineEnd(const char* p, const char* end) {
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

const char* skipLine(const char* p, const char* end) {
    p = findLineEnd(p, end);
    while (p < end && isLineBreak(*p)) ++p;
    return p;
}

std::string_view nextLine(const char*& cursor, const char* end) {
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

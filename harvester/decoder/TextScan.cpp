/*
 * Searches a span of text for strings and steps over line ends, keeping nothing of the text
 * between calls. find tests the needle's first two characters at many starts at once and compares
 * the rest only where both fit, passing from blocks of 32 to blocks of 16 to memmem as the span
 * shrinks. The other two searches look for the first character and then compare the whole needle
 * there.
 */
#include "harvester/decoder/TextScan.h"

#include "common/TextUtil.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ql::scan {

#if defined(__x86_64__)
namespace {

// The pair filter of find, 32 candidate starts at a time; p is where the
// scalar part goes on.
__attribute__((target("avx2"))) const char* findAvx2(const char*& p, const char* last,
                                                     std::string_view needle) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i second = _mm256_set1_epi8(needle[1]);
    size_t n = needle.size();
    // Blocks count starts, not whole matches, so a match that crosses a block's end is still
    // found. The second load reads up to p[32], which is at most last and so before end.
    while (last - p >= 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
        while (mask != 0) {
            const char* c = p + __builtin_ctz(mask);
            // For a needle of two characters this compares nothing: the pair is the match.
            if (std::memcmp(c + 2, needle.data() + 2, n - 2) == 0) return c;
            mask &= mask - 1;
        }
        p += 32;
    }
    return nullptr;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace
#endif

const char* findIgnoreCase(const char* p, const char* end, std::string_view needle) {
    if (needle.empty()) return p;
    const char first = toLowerAscii(needle[0]);
    // p must not lie past end, or the difference would wrap to a huge size.
    for (; static_cast<size_t>(end - p) >= needle.size(); ++p) {
        if (toLowerAscii(*p) != first) continue;
        size_t i = 1;
        while (i < needle.size() && toLowerAscii(p[i]) == toLowerAscii(needle[i])) ++i;
        if (i == needle.size()) return p;
    }
    return nullptr;
}

const char* find(const char* p, const char* end, std::string_view needle) {
    if (p >= end || needle.empty()) return p < end || needle.empty() ? p : nullptr;
    size_t n = needle.size();
    if (static_cast<size_t>(end - p) < n) return nullptr;
    if (n == 1) return findChar(p, end, needle[0]);
    const char* last = end - n;  // the last place a match can start
#if defined(__x86_64__)
    // With 100 characters and a needle of 9, last is p + 91: two blocks of 32 and one of 16 leave
    // 20 characters for memmem.
    if (haveAvx2()) {
        if (const char* hit = findAvx2(p, last, needle)) return hit;
    }
#endif
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i second = _mm_set1_epi8(needle[1]);
    // Blocks of 16 candidate starts whose second characters lie before end.
    while (last - p >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (mask != 0) {
            const char* c = p + __builtin_ctz(mask);
            if (std::memcmp(c + 2, needle.data() + 2, n - 2) == 0) return c;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    const void* hit = memmem(p, static_cast<size_t>(end - p), needle.data(), n);
    return static_cast<const char*>(hit);
}

const char* findLast(const char* p, const char* end, std::string_view needle) {
    // Unlike in find, an empty needle gives null here.
    if (needle.empty() || end - p < static_cast<ptrdiff_t>(needle.size())) return nullptr;
    const char* limit = end - needle.size() + 1;  // candidates lie before limit
    while (limit > p) {
        // For "ab" in "abac" the 'a' at 2 fails the compare, limit drops to 2, and the next look
        // finds the match at 0.
        const void* hit = memrchr(p, needle[0], static_cast<size_t>(limit - p));
        if (hit == nullptr) return nullptr;
        const char* c = static_cast<const char*>(hit);
        if (std::memcmp(c, needle.data(), needle.size()) == 0) return c;
        limit = c;
    }
    return nullptr;
}

// Blank lines go with the terminator: from the start of "a\r\n\r\nb" this lands on 'b'. Without a
// line break it returns end.
const char* skipLine(const char* p, const char* end) {
    p = findLineEnd(p, end);
    while (p < end && isLineBreak(*p)) ++p;
    return p;
}

}  // namespace ql::scan

/*
 * Notes in one pass where a few fixed keywords begin in a text, so that later searches visit only
 * those places. build runs the widest scan the processor has and lets narrower ones finish the
 * rest; the vector scans flag likely pairs of characters, and note checks the whole keyword before
 * keeping its address. Places are met from low to high address, so each list is sorted, which the
 * binary search in find needs. The lists point into the text, so it must stay in place while the
 * index is used.
 */
#include "harvester/decoder/TextIndex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/TextUtil.h"
#include "harvester/decoder/TextScan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ql {
namespace {

// The order must match enum Key, since keyOf returns the index as the key. No two keywords share a
// first character, so note can choose one by that alone.
constexpr std::string_view kKeywords[] = {"boundary=", "--", ";\r\n", "Content-", "uuencode"};

#if defined(__x86_64__)
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The positions in [p, p + 32) where a NUL stands or a keyword's first two
// characters do (p[32] must be readable), by nibble lookups: one bit per
// keyword in the classes of a character and of the one after it.
//   first:  '-' 0x2d, 'b' 0x62, 'C' 0x43 or 'c', ';' 0x3b, 'u' 0x75, NUL: bits 0-5
//   second: '-', 'o' (bits 1 and 2, 'O' bit 2), '\r' 0x0d, 'u', anything (bit 5)
__attribute__((target("avx2"), always_inline)) inline __m256i candidates(const char* p) {
    // A shuffle looks up within each 16-byte half, so every table is written twice. For '-' (0x2d)
    // low nibble 13 and high nibble 2 both give 0x01, leaving bit 0; for '=' (0x3d) high nibble 3
    // gives 0x08 instead, and nothing is left.
    const __m256i loFirst =
        _mm256_setr_epi8(0x20, 0, 0x02, 0x04, 0, 0x10, 0, 0, 0, 0, 0, 0x08, 0, 0x01, 0, 0, 0x20, 0,
                         0x02, 0x04, 0, 0x10, 0, 0, 0, 0, 0, 0x08, 0, 0x01, 0, 0);
    const __m256i hiFirst =
        _mm256_setr_epi8(0x20, 0, 0x01, 0x08, 0x04, 0, 0x06, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0,
                         0x01, 0x08, 0x04, 0, 0x06, 0x10, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i loSecond =
        _mm256_setr_epi8(0x20, 0x20, 0x20, 0x20, 0x20, 0x30, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x29, 0x20, 0x26, 0x20, 0x20, 0x20, 0x20, 0x20, 0x30, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x29, 0x20, 0x26);
    const __m256i hiSecond =
        _mm256_setr_epi8(0x28, 0x20, 0x21, 0x20, 0x24, 0x20, 0x26, 0x30, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x20, 0x28, 0x20, 0x21, 0x20, 0x24, 0x20, 0x26, 0x30,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    // The shift works on 16-bit units and pulls in bits of the neighbouring byte, so the nibble
    // mask must come after it.
    __m256i first = _mm256_and_si256(
        _mm256_shuffle_epi8(loFirst, _mm256_and_si256(a, nibble)),
        _mm256_shuffle_epi8(hiFirst, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble)));
    __m256i second = _mm256_and_si256(
        _mm256_shuffle_epi8(loSecond, _mm256_and_si256(b, nibble)),
        _mm256_shuffle_epi8(hiSecond, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble)));
    // A byte stays nonzero when both characters share a class: "-o" gives 0x01 and 0x26, so zero,
    // while a NUL's bit 5 survives whatever follows.
    return _mm256_and_si256(first, second);
}

#endif

#if defined(__SSE2__)
// The same over [p, p + 16); p[16] must be readable.
unsigned candidates16(const char* p) {
    // SSE2 has no byte shuffle, so the pairs are compared directly; bit i of the result stands for
    // p + i.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i content =
        _mm_and_si128(_mm_or_si128(is(a, 'C'), is(a, 'c')), _mm_or_si128(is(b, 'o'), is(b, 'O')));
    __m128i m =
        _mm_or_si128(is(a, '\0'), _mm_or_si128(content, _mm_and_si128(is(a, 'b'), is(b, 'o'))));
    m = _mm_or_si128(m, _mm_and_si128(is(a, '-'), is(b, '-')));
    m = _mm_or_si128(m, _mm_and_si128(is(a, ';'), is(b, '\r')));
    m = _mm_or_si128(m, _mm_and_si128(is(a, 'u'), is(b, 'u')));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

}  // namespace

// substr cuts the head to what the needle has, so a needle shorter than its keyword fails: "-"
// gives -1, "--abc" gives kDashes.
int TextIndex::keyOf(std::string_view needle) {
    for (int k = 0; k < kKeys; ++k) {
        std::string_view head = needle.substr(0, kKeywords[k].size());
        if (k == kContent ? equalsIgnoreCase(head, kKeywords[k]) : head == kKeywords[k]) return k;
    }
    return -1;
}

bool TextIndex::covers(std::string_view needle) {
    return keyOf(needle) >= 0;
}

// A keyword at c is taken when it ends by limit; one that would run into a
// NUL does not match, so no hit lies past the text's end.
void TextIndex::note(const char* c, const char* limit) {
    int k;
    switch (*c) {
        case 'b':
            k = kBoundary;
            break;
        case '-':
            k = kDashes;
            break;
        case ';':
            k = kFold;
            break;
        case 'C':
        case 'c':
            k = kContent;
            break;
        case 'u':
            k = kUuencode;
            break;
        default:
            return;
    }
    std::string_view w = kKeywords[k];
    if (static_cast<size_t>(limit - c) < w.size()) return;
    if (k == kContent ? equalsIgnoreCase({c, w.size()}, w)
                      : std::memcmp(c, w.data(), w.size()) == 0) {
        // Places beyond the cap are dropped, so once overflow_ is set the list is incomplete and
        // find scans instead. A text of 64000 characters allows 8192 + 1000 = 9192 places per
        // keyword.
        if (hits_[k].size() < maxHits_) {
            hits_[k].push_back(c);
        } else {
            overflow_[k] = true;
        }
    }
}

const char* TextIndex::build(const char* text, size_t length) {
    // Addresses in an earlier text must go first, or the lists would no longer be sorted.
    for (auto& h : hits_) h.clear();
    for (bool& o : overflow_) o = false;
    // At most an eighth of the text's size per keyword.
    maxHits_ = 8192 + length / 64;
    built_ = true;
    const char* p = text;
    const char* const limit = text + length;
#if defined(__x86_64__)
    // p is moved on by reference: of 100 characters without a NUL, 64 are done here, 32 in two
    // blocks of 16 and the last 4 singly.
    if (haveAvx2()) {
        const char* nul = buildAvx2(p, limit);
        if (nul != nullptr) return nul;
    }
#endif
#if defined(__SSE2__)
    while (limit - p >= 16) {
        unsigned mask = candidates16(p);
        while (mask != 0) {
            const char* c = p + __builtin_ctz(mask);
            // Bits are taken lowest first, so every keyword before the NUL is already noted and
            // none after it is.
            if (*c == '\0') return c;
            note(c, limit);
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < limit; ++p) {
        if (*p == '\0') return p;
        note(p, limit);
    }
    return limit;
}

#if defined(__x86_64__)
// 64 characters a time; p is left where the portable part goes on. Returns
// the NUL when it finds one.
__attribute__((target("avx2"))) const char* TextIndex::buildAvx2(const char*& p,
                                                                 const char* limit) {
    // The second load of the upper half reads up to p[64], which is at most limit, the readable
    // byte build asks for.
    while (limit - p >= 64) {
        __m256i lo = candidates(p);
        __m256i hi = candidates(p + 32);
        __m256i any = _mm256_or_si256(lo, hi);
        if (!_mm256_testz_si256(any, any)) {
            const __m256i zero = _mm256_setzero_si256();
            // Kept unsigned: a signed value with its top bit set would fill the upper half of mask
            // when widened.
            auto lowBits =
                static_cast<uint32_t>(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
            auto highBits =
                static_cast<uint32_t>(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
            uint64_t mask = lowBits | static_cast<uint64_t>(highBits) << 32;
            while (mask != 0) {
                const char* c = p + __builtin_ctzll(mask);
                if (*c == '\0') return c;
                note(c, limit);
                mask &= mask - 1;
            }
        }
        p += 64;
    }
    return nullptr;
}
#endif

const char* TextIndex::find(const char* p, const char* end, std::string_view needle) const {
    // needle must be covered, since a key of -1 would index before the arrays.
    int k = keyOf(needle);
    const bool anyCase = k == kContent;
    if (overflow_[k]) {
        return anyCase ? scan::findIgnoreCase(p, end, needle) : scan::find(p, end, needle);
    }
    const std::vector<const char*>& hits = hits_[k];
    for (auto it = std::lower_bound(hits.begin(), hits.end(), p); it != hits.end(); ++it) {
        const char* c = *it;
        // With the list sorted, a hit that leaves too little room before end means the later ones
        // do too.
        if (c >= end || static_cast<size_t>(end - c) < needle.size()) return nullptr;
        // A hit vouches only for the keyword, so the whole needle is compared: a search for
        // "--abc" passes over "--abd".
        if (anyCase ? equalsIgnoreCase({c, needle.size()}, needle)
                    : std::memcmp(c, needle.data(), needle.size()) == 0)
            return c;
    }
    return nullptr;
}

}  // namespace ql

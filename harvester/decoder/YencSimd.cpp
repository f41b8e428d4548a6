#include "harvester/decoder/YencSimd.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/*
 * Per block: one load of the characters and two shifted by one either way,
 * so that each lane sees its neighbours. An '=' drops out and marks the next
 * lane as escaped (64 more to subtract); CR and LF drop out unless escaped;
 * a dot after an LF and before a dot drops out. The kept lanes are packed in
 * four groups of eight through a table of byte shuffles, each group stored
 * right after the kept bytes of the one before.
 *
 * Since a block with two '=' in a row goes to the portable steps, every '='
 * here starts an escape. An '=' in the last lane has its escaped character
 * in the next block: that lane is left for the next block, which starts on it.
 */

namespace ql {

#if defined(__x86_64__)
namespace {

struct PackTable {
    // For each mask of kept lanes, the kept lanes' indices in order; 0x80
    // (store a zero) in the rest.
    uint64_t shuffle[256];
};

constexpr PackTable makePackTable() {
    PackTable t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint64_t v = 0;
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) != 0) v |= static_cast<uint64_t>(lane) << (8 * at++);
        }
        for (; at < 8; ++at) v |= uint64_t{0x80} << (8 * at);
        t.shuffle[mask] = v;
    }
    return t;
}

constexpr PackTable kPack = makePackTable();

__attribute__((target("avx2,popcnt"))) inline char* pack16(__m128i bytes, unsigned keep, char* o) {
    unsigned k0 = keep & 0xff, k1 = keep >> 8 & 0xff;
    __m128i shuffle =
        _mm_set_epi64x(static_cast<long long>(kPack.shuffle[k1] + 0x0808080808080808u),
                       static_cast<long long>(kPack.shuffle[k0]));
    __m128i packed = _mm_shuffle_epi8(bytes, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
    o += __builtin_popcount(k0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(packed, packed));
    return o + __builtin_popcount(k1);
}

__attribute__((target("avx2,popcnt"))) const char* decodeAvx2(const char* p, const char* stop,
                                                              char*& out, const char* outLimit) {
    const __m256i eqChar = _mm256_set1_epi8('=');
    const __m256i crChar = _mm256_set1_epi8('\r');
    const __m256i lfChar = _mm256_set1_epi8('\n');
    const __m256i dotChar = _mm256_set1_epi8('.');
    const __m256i yChar = _mm256_set1_epi8('y');
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escapeOffset = _mm256_set1_epi8(64);
    // The first lane is never escaped: its '=' neighbour was consumed already.
    const __m256i notFirst =
        _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    char* o = out;
    while (stop - p >= 33 && o <= outLimit) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        __m256i eq = _mm256_cmpeq_epi8(v, eqChar);
        auto eqMask = static_cast<uint32_t>(_mm256_movemask_epi8(eq));
        // Without branches on what the data holds (they would mispredict),
        // except for the rare block left to the portable steps.
        auto awkward = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(after, eqChar), _mm256_cmpeq_epi8(after, yChar))));
        if ((eqMask & awkward) != 0) break;
        __m256i escaped = _mm256_and_si256(_mm256_cmpeq_epi8(before, eqChar), notFirst);
        __m256i lineBreak =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, crChar), _mm256_cmpeq_epi8(v, lfChar));
        __m256i stuffed = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(before, lfChar), _mm256_cmpeq_epi8(v, dotChar)),
            _mm256_cmpeq_epi8(after, dotChar));
        __m256i dropped =
            _mm256_or_si256(_mm256_or_si256(eq, stuffed), _mm256_andnot_si256(escaped, lineBreak));
        uint32_t lastEq = eqMask >> 31;
        uint32_t keep = ~static_cast<uint32_t>(_mm256_movemask_epi8(dropped)) & ~(lastEq << 31);
        auto advance = static_cast<std::ptrdiff_t>(32 - lastEq);
        __m256i bytes =
            _mm256_sub_epi8(_mm256_sub_epi8(v, offset), _mm256_and_si256(escaped, escapeOffset));
        o = pack16(_mm256_castsi256_si128(bytes), keep & 0xffff, o);
        o = pack16(_mm256_extracti128_si256(bytes, 1), keep >> 16, o);
        p += advance;
    }
    out = o;
    return p;
}

}  // namespace

bool YencSimd::available() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return have;
}

const char* YencSimd::decode(const char* p, const char* stop, char*& out, const char* outLimit) {
    return available() ? decodeAvx2(p, stop, out, outLimit) : p;
}

#else

bool YencSimd::available() {
    return false;
}

const char* YencSimd::decode(const char* p, const char*, char*&, const char*) {
    return p;
}

#endif

const char* YencSimd::decodeRuns(const char* p, const char* stop, char*& out, char* outEnd) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i eq = _mm_set1_epi8('=');
    const __m128i off = _mm_set1_epi8(42);
    char* o = out;
    while (stop - p >= 16 && outEnd - o >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, off));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                       _mm_cmpeq_epi8(v, eq));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask == 0) {
            p += 16;
            o += 16;
            continue;
        }
        int k = __builtin_ctz(mask);
        p += k;
        o += k;
        char c = *p;
        if (c == '=') {
            char escaped = p[1];
            // A keyword line, or an escaped '=' that may start one: the portable steps'.
            if (escaped == 'y' || escaped == '=') break;
            *o++ = static_cast<char>(escaped - 106);
            p += 2;
            if (escaped == '\n') p = skipStuffedDot(p, stop);
            continue;
        }
        if (c == '\r' && p + 1 < stop && p[1] == '\n') {
            p += 2;
        } else {
            ++p;
            if (c == '\r') continue;
        }
        p = skipStuffedDot(p, stop);
    }
    out = o;
#else
    (void)stop;
    (void)out;
    (void)outEnd;
#endif
    return p;
}

}  // namespace ql

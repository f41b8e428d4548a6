#include "harvester/decoder/Base64Decoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ql::base64 {
namespace {

constexpr std::array<int8_t, 256> makeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kValues = makeTable();

// Per position in a group of four, each character's value shifted into place
// for a four-byte store of the group's three bytes (first byte lowest); a
// character outside the alphabet (or "=") sets kInvalid.
constexpr uint32_t kInvalid = 0x80000000u;
using PlacedTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr PlacedTable makePlaced() {
    PlacedTable t{};
    for (int pos = 0; pos < 4; ++pos) {
        for (int c = 0; c < 256; ++c) {
            int v = kValues[static_cast<size_t>(c)];
            if (v < 0) {
                t[pos][c] = kInvalid;
                continue;
            }
            uint32_t bits = static_cast<uint32_t>(v) << (18 - 6 * pos);
            t[pos][c] = (bits >> 16 & 0xff) | (bits & 0xff00) | (bits & 0xff) << 16;
        }
    }
    return t;
}
constexpr PlacedTable kPlaced = makePlaced();

#if defined(__x86_64__) || defined(__i386__)
#define QL_BASE64_SSSE3 1
// Sixteen characters into twelve bytes at o (sixteen bytes are stored), by
// nibble lookups; false, with nothing stored, when one of them is outside
// the alphabet (or "="). The well-known SSSE3 method.
__attribute__((target("ssse3"))) inline bool decodeBlockSsse3(const char* p, unsigned char* o) {
    const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i mask2F = _mm_set1_epi8(0x2F);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(v, 4), mask2F);
    const __m128i loNibbles = _mm_and_si128(v, mask2F);
    const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
    const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0)
        return false;
    const __m128i eq2F = _mm_cmpeq_epi8(v, mask2F);
    v = _mm_add_epi8(v, _mm_shuffle_epi8(lutRoll, _mm_add_epi8(eq2F, hiNibbles)));
    // Four 6-bit values per 32-bit lane into 24 bits, then the bytes in order.
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(
        lanes, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    return true;
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Blocks of sixteen while they hold alphabet characters only and o has not
// passed oLimit; true when the data ended at "=" after a block.
__attribute__((target("ssse3"))) bool decodeBlocksSsse3(const char*& p, const char* end,
                                                        unsigned char*& o,
                                                        const unsigned char* oLimit) {
    while (end - p >= 17 && o <= oLimit && decodeBlockSsse3(p, o)) {
        o += 12;
        p += 16;
        if (*p == '=') return true;
    }
    return false;
}

// Non-zero in the bytes of v outside the alphabet.
__attribute__((target("avx2"))) inline __m256i invalidAvx2(__m256i v, __m256i lutLo,
                                                           __m256i lutHi) {
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i hi =
        _mm256_shuffle_epi8(lutHi, _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F));
    const __m256i lo = _mm256_shuffle_epi8(lutLo, _mm256_and_si256(v, mask2F));
    return _mm256_and_si256(lo, hi);
}

// The same method on 32 characters, the two lanes' twelve bytes joined
// (32 bytes are stored for 24). A CR LF inside the 34 characters from p is
// passed over, as the general path passes over it: the characters after it
// are taken from a second load two further on. Returns the characters
// consumed: 32, 34 or 0 (nothing stored) when the block is not of that kind.
__attribute__((target("avx2"))) inline int decodeBlockAvx2(const char* p, unsigned char* o) {
    const __m256i lutLo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    int used = 32;
    __m256i bad = invalidAvx2(v, lutLo, lutHi);
    if (!_mm256_testz_si256(bad, bad)) {
        auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi8(bad, _mm256_setzero_si256())));
        int k = __builtin_ctz(mask);
        if (k > 30 || mask != 3u << k || p[k] != '\r' || p[k + 1] != '\n') return 0;
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i iota =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        v = _mm256_blendv_epi8(v, after,
                               _mm256_cmpgt_epi8(iota, _mm256_set1_epi8(static_cast<char>(k - 1))));
        bad = invalidAvx2(v, lutLo, lutHi);
        if (!_mm256_testz_si256(bad, bad)) return 0;
        used = 34;
    }
    const __m256i lutRoll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F);
    const __m256i eq2F = _mm256_cmpeq_epi8(v, mask2F);
    v = _mm256_add_epi8(v, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles)));
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(
        lanes, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i joined =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), joined);
    return used;
}

__attribute__((target("avx2"))) bool decodeBlocksAvx2(const char*& p, const char* end,
                                                      unsigned char*& o,
                                                      const unsigned char* oLimit) {
    while (end - p >= 35 && o <= oLimit) {
        int used = decodeBlockAvx2(p, o);
        if (used == 0) break;
        o += 24;
        p += used;
        if (*p == '=') return true;
    }
    return false;
}
#endif

inline uint32_t group(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return kPlaced[0][u[0]] | kPlaced[1][u[1]] | kPlaced[2][u[2]] | kPlaced[3][u[3]];
}

inline int valueOf(const char* p) {
    return kValues[static_cast<unsigned char>(*p)];
}

}  // namespace

int base64Value(char c) {
    return kValues[static_cast<unsigned char>(c)];
}

const char* nextBase64Char(const char* p, const char* end, int& value) {
    while (p < end && *p != '=' && valueOf(p) < 0) ++p;
    value = (p < end && *p != '=') ? valueOf(p) : 0;
    return p;
}

namespace {

// Decodes from p on into o, stopping with p at the start of a group once o
// has passed oLimit (so that a piece's buffer is never overrun: fewer than
// 32 bytes are stored past oLimit); done is set when the data has ended. With
// o == p at the start the output trails the input (in place).
size_t decodeUpTo(const char*& pos, const char* end, unsigned char* out,
                  const unsigned char* oLimit, bool& done) {
    const char* p = pos;
    unsigned char* o = out;
    done = true;
    if (p >= end || *p == '=') return 0;
#ifdef QL_BASE64_SSSE3
    const bool ssse3 = haveSsse3();
    const bool avx2 = haveAvx2();
#endif
    for (;;) {
        if (o > oLimit) {
            done = false;
            pos = p;
            return static_cast<size_t>(o - out);
        }
#ifdef QL_BASE64_SSSE3
        // In place, the output trails the input by at least a quarter of
        // each block, so storing a whole block never reaches characters not
        // yet read.
        if (avx2 && decodeBlocksAvx2(p, end, o, oLimit)) return static_cast<size_t>(o - out);
        if (ssse3 && decodeBlocksSsse3(p, end, o, oLimit)) return static_cast<size_t>(o - out);
#endif
        if constexpr (std::endian::native == std::endian::little) {
            // Sixteen alphabet characters in a row with something after them: the
            // common case, stored four bytes per group (the fourth is overwritten
            // by the next group; the output trails the input).
            while (end - p >= 17 && o <= oLimit) {
                uint32_t w0 = group(p), w1 = group(p + 4), w2 = group(p + 8), w3 = group(p + 12);
                if (((w0 | w1 | w2 | w3) & kInvalid) != 0) break;
                std::memcpy(o, &w0, 4);
                std::memcpy(o + 3, &w1, 4);
                std::memcpy(o + 6, &w2, 4);
                std::memcpy(o + 9, &w3, 4);
                o += 12;
                p += 16;
                if (*p == '=') return static_cast<size_t>(o - out);
            }
        }
        // Four alphabet characters in a row with something after them.
        while (end - p >= 5 && o <= oLimit) {
            int a = valueOf(p), b = valueOf(p + 1), c = valueOf(p + 2), d = valueOf(p + 3);
            if ((a | b | c | d) < 0) break;
            o[0] = static_cast<unsigned char>(a << 2 | b >> 4);
            o[1] = static_cast<unsigned char>(b << 4 | c >> 2);
            o[2] = static_cast<unsigned char>(c << 6 | d);
            o += 3;
            p += 4;
            if (*p == '=') return static_cast<size_t>(o - out);
        }
        if (o > oLimit) continue;
        // A line break between groups is what the general path below would skip.
        if (end - p >= 3 && p[0] == '\r' && p[1] == '\n') {
            p += 2;
            continue;
        }
        int v[4];
        const char* at[4];
        const char* q = p;
        for (int k = 0; k < 4; ++k) {
            at[k] = nextBase64Char(q, end, v[k]);
            if (k < 3 && (at[k] >= end || at[k] + 1 >= end)) return static_cast<size_t>(o - out);
            q = at[k] + 1;
        }
        int produced = *at[2] == '=' ? 1 : (at[3] < end && *at[3] == '=') ? 2 : 3;
        unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                  static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                  static_cast<unsigned char>(v[2] << 6 | v[3])};
        for (int k = 0; k < produced; ++k) *o++ = bytes[k];
        const char* last = at[3];
        if (last >= end || last + 1 >= end || last[1] == '=') return static_cast<size_t>(o - out);
        p = last + 1;
    }
}

}  // namespace

size_t decodeInPlace(char* data, size_t size) {
    const char* p = data;
    bool done = false;
    auto* out = reinterpret_cast<unsigned char*>(data);
    // The output never passes the input: no limit is reached.
    return decodeUpTo(p, data + size, out, out + size, done);
}

size_t Base64Decoder::next(char* out, size_t room) {
    if (done_ || room < kMinRoom) return 0;
    auto* o = reinterpret_cast<unsigned char*>(out);
    return decodeUpTo(pos_, end_, o, o + (room - kMinRoom), done_);
}

}  // namespace ql::base64

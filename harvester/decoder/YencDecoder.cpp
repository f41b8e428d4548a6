#include "harvester/decoder/YencDecoder.h"

#include <algorithm>
#include <cstring>

#include "common/ActivityLog.h"
#include "harvester/decoder/TextScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/*
 * The byte loop copies runs of plain characters 16 at a time, subtracting 42,
 * and stops only at CR, LF and '=' (the only characters that need a look).
 * Dot-stuffing is undone at the line start, after an LF. Output goes straight
 * into the queue's free span; only near its end is the queue grown (or, when
 * that fails, bytes are dropped but counted).
 */

namespace ql {
namespace {

// Skips to after the next CR LF pair, or to stop when there is none.
const char* afterCrLf(const char* p, const char* stop) {
    const char* hit = scan::find(p, stop, "\r\n");
    return hit == nullptr ? stop : hit + 2;
}

// At a position right after an LF: the first of two dots is NNTP dot-stuffing.
inline const char* skipStuffedDot(const char* p, const char* stop) {
    return stop - p >= 2 && p[0] == '.' && p[1] == '.' ? p + 1 : p;
}

}  // namespace

const char* YencDecoder::decodeRange(const char* p, const char* stop, const char* end,
                                     ByteQueue& out, int32_t& count) {
    size_t room = 0;
    char* o = out.writeSpan(room);
    char* spanStart = o;
    char* oEnd = o + room;
    // Hands the bytes written so far to the queue and takes its next free span.
    auto flush = [&]() {
        auto written = static_cast<size_t>(o - spanStart);
        out.commit(written);
        count += static_cast<int32_t>(written);
        o = out.writeSpan(room);
        spanStart = o;
        oEnd = o + room;
    };
    auto emit = [&](uint8_t byte) {
        if (o == oEnd) flush();
        if (o != oEnd) {
            *o++ = static_cast<char>(byte);
        } else {
            out.append(&byte, 1);  // grows, or drops the byte when that fails
            ++count;
            flush();
        }
    };
    while (p < stop) {
#if defined(__SSE2__)
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i eq = _mm_set1_epi8('=');
        const __m128i off = _mm_set1_epi8(42);
        while (stop - p >= 16 && oEnd - o >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, off));
            __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, eq));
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
                if (escaped == 'y') break;  // a keyword line: below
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
        if (p >= stop) break;
#endif
        char c = *p;
        if (c == '\n') {
            ++p;
            p = skipStuffedDot(p, stop);
        } else if (c == '\r') {
            ++p;
        } else if (c == '=') {
            char next = p[1];  // the buffer holds the end marker or the NUL at end
            if (next == 'y') {
                if (end - p >= 5 && std::memcmp(p + 1, "yend", 4) == 0) {
                    const char* b = scan::find(p, end, "=ybegin ");
                    p = b == nullptr ? stop : std::min(b, stop);
                }
                p = afterCrLf(p, stop);
                // The first data line after a keyword line is a line start too.
                p = skipStuffedDot(p, stop);
            } else {
                emit(static_cast<uint8_t>(next - 106));
                p += 2;
                if (next == '\n') p = skipStuffedDot(p, stop);
            }
        } else {
            emit(static_cast<uint8_t>(c - 42));
            ++p;
        }
    }
    flush();
    return p > end ? end : p;  // an escape at the very end reads the terminating NUL
}

int32_t YencDecoder::decodeFile(const char*& cursor, const char* end, ByteQueue& out) {
    if (cursor == nullptr) return 0;
    const char* start = scan::find(cursor, end, "=ybegin ");
    if (start == nullptr) return 0;
    unsigned long expected = 0;
    if (const char* s = scan::find(start, end, " size=")) {
        const char* digits = s + 6;
        if (digits < end && *digits >= '0' && *digits <= '9') {
            for (; digits < end && *digits >= '0' && *digits <= '9'; ++digits)
                expected = expected * 10 + static_cast<unsigned long>(*digits - '0');
        }
    }
    const char* stop = scan::find(cursor, end, "=ypart") != nullptr
                           ? scan::findLast(cursor, end, "=yend")
                           : scan::find(start, end, "=yend");
    if (stop == nullptr) return 0;
    // Room for the largest output of the range, so that the queue never regrows.
    if (start < stop) out.reserve(static_cast<size_t>(stop - start) + 64);
    writeLog("   YEnc Decoding... ");
    int32_t count = 0;
    const char* p = start < stop ? decodeRange(start, stop, end, out, count) : start;
    if (!out.empty()) {
        uint32_t size = static_cast<uint32_t>(expected);
        if (size != 0 && size != static_cast<uint32_t>(count))
            writeLog("   YEnc Warning - should be %lu bytes, but found %lu",
                     static_cast<unsigned long>(size),
                     static_cast<unsigned long>(static_cast<uint32_t>(count)));
    }
    cursor = p;
    return count;
}

}  // namespace ql

#include "harvester/decoder/YencDecoder.h"

#include <isa-l/crc.h>
#include <zlib.h>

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
 *
 * The CRC check runs after the loop over the decoded bytes, part by part,
 * with ISA-L's carry-less-multiply CRC (over 20 GB/s here, against about
 * 3 GB/s for zlib's crc32 and 1.6 GB/s for the decode itself); the whole
 * file's value is combined from the parts' with zlib's crc32_combine, so no
 * byte is read twice. Nothing is computed when no =yend line gives a value.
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

// The hexadecimal value after key (" pcrc32=", " crc32=") on the =yend line
// at yend; false when it is absent or not 1 to 8 hex digits.
bool yendHex(const char* yend, const char* end, std::string_view key, uint32_t& value) {
    const char* lineEnd = scan::findLineEnd(yend, end);
    const char* hit = scan::find(yend, lineEnd, key);
    if (hit == nullptr) return false;
    const char* p = hit + key.size();
    uint32_t v = 0;
    int digits = 0;
    for (; p < lineEnd; ++p, ++digits) {
        char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        if (digits == 8) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    if (digits == 0 || (p < lineEnd && *p != ' ' && *p != '\t')) return false;
    value = v;
    return true;
}

// The part= number of the =yend line, or fallback.
long yendPart(const char* yend, const char* end, long fallback) {
    const char* lineEnd = scan::findLineEnd(yend, end);
    const char* hit = scan::find(yend, lineEnd, " part=");
    if (hit == nullptr) return fallback;
    long n = 0;
    const char* p = hit + 6;
    for (; p < lineEnd && *p >= '0' && *p <= '9' && n < 1000000; ++p) n = n * 10 + (*p - '0');
    return p == hit + 6 ? fallback : n;
}

// Checks the decoded bytes against the values of the parts' =yend lines;
// true when one differs.
bool checkCrcs(const char* data, const std::vector<YencDecoder::PartEnd>& ends, const char* end,
               std::string_view name) {
    bool any = false;
    uint32_t unused = 0;
    for (const YencDecoder::PartEnd& e : ends)
        any = any || yendHex(e.yend, end, " pcrc32=", unused) ||
              yendHex(e.yend, end, " crc32=", unused);
    if (!any) return false;
    const std::string shown(name);
    bool mismatch = false;
    uint32_t fileCrc = 0;
    bool fileWanted = false;
    uint32_t fileWant = 0;
    int32_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        const YencDecoder::PartEnd& e = ends[i];
        int32_t to = std::max(e.count, from);
        auto length = static_cast<size_t>(to - from);
        uint32_t partCrc = YencDecoder::crc32(0, data + from, length);
        uint32_t want = 0;
        if (yendHex(e.yend, end, " pcrc32=", want) && want != partCrc) {
            writeLog("   YEnc Warning - part %ld of \"%s\" has CRC32 %08x, expected %08x",
                     yendPart(e.yend, end, static_cast<long>(i + 1)), shown.c_str(), partCrc, want);
            mismatch = true;
        }
        fileCrc = i == 0 ? partCrc
                         : static_cast<uint32_t>(
                               crc32_combine(fileCrc, partCrc, static_cast<z_off_t>(length)));
        if (yendHex(e.yend, end, " crc32=", want)) {
            fileWanted = true;
            fileWant = want;
        }
        from = to;
    }
    if (fileWanted && fileWant != fileCrc) {
        writeLog("   YEnc Warning - \"%s\" has CRC32 %08x, expected %08x", shown.c_str(), fileCrc,
                 fileWant);
        mismatch = true;
    }
    return mismatch;
}

}  // namespace

uint32_t YencDecoder::crc32(uint32_t crc, const void* data, size_t length) {
    return length == 0 ? crc
                       : crc32_gzip_refl(crc, static_cast<const unsigned char*>(data),
                                         static_cast<uint64_t>(length));
}

const char* YencDecoder::decodeRange(const char* p, const char* stop, const char* end,
                                     ByteQueue& out, int32_t& count, std::vector<PartEnd>* ends) {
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
                    if (ends != nullptr)
                        ends->push_back({count + static_cast<int32_t>(o - spanStart), p});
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

int32_t YencDecoder::decodeFile(const char*& cursor, const char* end, ByteQueue& out,
                                std::string_view name, bool* crcMismatch) {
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
    std::vector<PartEnd> ends;
    const char* p = start < stop ? decodeRange(start, stop, end, out, count, &ends) : start;
    if (!out.empty()) {
        uint32_t size = static_cast<uint32_t>(expected);
        if (size != 0 && size != static_cast<uint32_t>(count))
            writeLog("   YEnc Warning - should be %lu bytes, but found %lu",
                     static_cast<unsigned long>(size),
                     static_cast<unsigned long>(static_cast<uint32_t>(count)));
        // Bytes dropped for want of memory: the file is not kept, nothing to check.
        std::string_view bytes = out.frontSpan();
        ends.push_back({count, stop});
        if (bytes.size() == static_cast<size_t>(count) &&
            checkCrcs(bytes.data(), ends, end, name) && crcMismatch != nullptr)
            *crcMismatch = true;
    }
    cursor = p;
    return count;
}

}  // namespace ql

#include "harvester/decoder/YencDecoder.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/ActivityLog.h"
#include "harvester/decoder/HugePages.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/decoder/YencSimd.h"

/*
 * The byte loop decodes with vectors as far as they go (YencSimd: AVX2
 * blocks, or SSE2 runs of plain characters), and leaves keyword lines and
 * what may start one to the portable steps here.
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
        uint32_t partCrc = e.crcDone ? e.crc : YencDecoder::crc32(0, data + from, length);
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

// The end marker of a range, found while decoding when it is not known up
// front. Until then stop is the last "=yend" after the start, which the end
// marker can only precede: the first "=yend" after the start ends the range
// unless the text holds "=ypart", and the loop sees each "=y" on its way,
// also those inside the keyword lines it passes over and those behind an
// escaping '='.
struct Range {
    const char* start;  // the first "=ybegin "
    const char* end;    // the terminating NUL
    const char* stop;   // the end marker, or where it lies at the latest
    bool known;         // stop is the end marker
};

// A "=y" at q, while the end marker is not yet known.
void noteKeyword(Range& r, const char* q) {
    if (r.end - q >= 6 && std::memcmp(q, "=ypart", 6) == 0) {
        r.known = true;  // the last "=yend" it is
    } else if (r.end - q >= 5 && std::memcmp(q, "=yend", 5) == 0) {
        r.known = true;
        if (q != r.stop && scan::find(q, r.end, "=ypart") == nullptr) r.stop = q;
    }
}

// Each "=y" that starts in [from, to), until the end marker is known.
void noteSkipped(Range& r, const char* from, const char* to) {
    const char* limit = std::min(to + 1, r.end);
    for (const char* q = from; !r.known && q < to; ++q) {
        q = scan::find(q, limit, "=y");
        if (q == nullptr || q >= to) break;
        noteKeyword(r, q);
    }
}

// The queue's free span as the byte loop writes it, with the current
// part's CRC-32 taken on the way (when crcOn).
struct Output {
    Output(ByteQueue& q, int32_t& c, bool crc) : queue(q), count(c), crcOn(crc) {
        o = queue.writeSpan(room);
        spanStart = o;
        oEnd = o + room;
        crcFrom = o;
    }
    void crcUpTo() {
        if (crcOn && o > crcFrom)
            partCrc = YencDecoder::crc32(partCrc, crcFrom, static_cast<size_t>(o - crcFrom));
        crcFrom = o;
    }
    // Hands the bytes written so far to the queue and takes its next free span.
    void flush() {
        crcUpTo();
        auto written = static_cast<size_t>(o - spanStart);
        queue.commit(written);
        count += static_cast<int32_t>(written);
        o = queue.writeSpan(room);
        spanStart = o;
        oEnd = o + room;
        crcFrom = o;
    }
    void emit(uint8_t byte) {
        if (o == oEnd) flush();
        if (o != oEnd) {
            *o++ = static_cast<char>(byte);
        } else {
            if (crcOn) partCrc = YencDecoder::crc32(partCrc, &byte, 1);
            queue.append(&byte, 1);  // grows, or drops the byte when that fails
            ++count;
            flush();
        }
    }
    // The bytes decoded so far.
    int32_t total() const { return count + static_cast<int32_t>(o - spanStart); }

    ByteQueue& queue;
    int32_t& count;
    const bool crcOn;
    size_t room = 0;
    char* o;
    char* spanStart;
    char* oEnd;
    uint32_t partCrc = 0;
    char* crcFrom;  // the part's bytes before it are in partCrc
};

// The vector steps from p as far as they go: AVX2 blocks (simd), else SSE2 runs.
inline const char* vectorSteps(const char* p, const Range& r, Output& w, bool simd) {
    constexpr std::ptrdiff_t kCrcStretch = 16384;
    if (!simd) return YencSimd::decodeRuns(p, r.stop, w.o, w.oEnd);
    // Past the =ybegin line, p[-1] lies in the text.
    if (p > r.start && w.oEnd - w.o >= 32) {
        char* limit = w.oEnd - 32;
        if (w.crcOn && limit - w.crcFrom > kCrcStretch) limit = w.crcFrom + kCrcStretch;
        const char* from = p;
        p = YencSimd::decode(p, r.stop, w.o, limit);
        // A line start that the blocks reached but did not look past.
        if (p != from && p[-1] == '\n') p = YencSimd::skipStuffedDot(p, r.stop);
        if (w.o - w.crcFrom >= kCrcStretch) w.crcUpTo();
    }
    return p;
}

// The portable steps: up to 32 characters from p, or to the end marker.
// Each =yend line they pass over is added to ends.
inline const char* portableSteps(const char* p, Range& r, Output& w,
                                 std::vector<YencDecoder::PartEnd>& ends) {
    const char* const end = r.end;
    const char* chunk = p + 32;
    while (p < r.stop && p < chunk) {
        const char* stop = r.stop;
        char c = *p;
        if (c == '\n') {
            ++p;
            p = YencSimd::skipStuffedDot(p, stop);
        } else if (c == '\r') {
            ++p;
        } else if (c == '=') {
            char next = p[1];  // the buffer holds the end marker or the NUL at end
            if (next == 'y') {
                if (!r.known) {
                    noteKeyword(r, p);
                    if (!r.known) noteSkipped(r, p + 1, afterCrLf(p, r.stop));
                    stop = r.stop;
                    if (p >= stop) break;
                }
                if (end - p >= 5 && std::memcmp(p + 1, "yend", 4) == 0) {
                    w.crcUpTo();
                    ends.push_back({w.total(), p, w.partCrc, w.crcOn});
                    w.partCrc = 0;
                    const char* b = scan::find(p, end, "=ybegin ");
                    p = b == nullptr ? stop : std::min(b, stop);
                }
                p = afterCrLf(p, stop);
                // The first data line after a keyword line is a line start too.
                p = YencSimd::skipStuffedDot(p, stop);
            } else {
                if (next == '=' && !r.known && p[2] == 'y') noteKeyword(r, p + 1);
                w.emit(static_cast<uint8_t>(next - 106));
                p += 2;
                if (next == '\n') p = YencSimd::skipStuffedDot(p, r.stop);
            }
        } else {
            w.emit(static_cast<uint8_t>(c - 42));
            ++p;
        }
    }
    return p;
}

// The byte loop over [p, r.stop): skips CR and LF and the keyword lines (an
// =yend line together with everything up to the next =ybegin line), undoes
// escapes and dot-stuffing. Each =yend line it skips is added to ends.
// With crcOn, each part's CRC-32 is computed on the way, over stretches of
// output still in the cache, and the last part's is left in lastCrc.
// Returns where reading stopped.
const char* decodeRange(const char* p, Range& r, ByteQueue& out, int32_t& count,
                        std::vector<YencDecoder::PartEnd>& ends, bool simd, bool crcOn,
                        uint32_t& lastCrc) {
    Output w(out, count, crcOn);
    while (p < r.stop) {
        p = vectorSteps(p, r, w, simd);
        p = portableSteps(p, r, w, ends);
    }
    w.flush();
    lastCrc = w.partCrc;
    return p > r.end ? r.end : p;  // an escape at the very end reads the terminating NUL
}

}  // namespace

uint32_t YencDecoder::crc32(uint32_t crc, const void* data, size_t length) {
    return length == 0 ? crc
                       : crc32_gzip_refl(crc, static_cast<const unsigned char*>(data),
                                         static_cast<uint64_t>(length));
}

int32_t YencDecoder::decodeFile(const char*& cursor, const char* end, ByteQueue& out,
                                std::string_view name, bool* crcMismatch, Loop loop) {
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
    // The end marker lies at the last "=yend" at the latest; which one it is
    // the loop finds on its way. An "=ypart" before the start settles it now.
    const char* last = scan::findLast(start, end, "=yend");
    const char* stop = last;
    int32_t count = 0;
    std::vector<PartEnd> ends;
    const char* p = start;
    bool crcOn = false;
    uint32_t lastCrc = 0;
    if (last == nullptr) {
        // Only an "=ypart" somewhere gives an end marker: the last "=yend", before the start.
        stop = scan::find(cursor, end, "=ypart") != nullptr ? scan::findLast(cursor, start, "=yend")
                                                            : nullptr;
        if (stop == nullptr) return 0;
        writeLog("   YEnc Decoding... ");
    } else {
        Range range{start, end, last, scan::find(cursor, start, "=ypart") != nullptr};
        // Room for the largest output of the range, so that the queue never regrows.
        const size_t had = out.capacity();
        out.reserve(static_cast<size_t>(last - start) + 64);
        // A queue kept from an earlier file has its pages already.
        if (out.capacity() != had) HugePages::advise(out);
        writeLog("   YEnc Decoding... ");
        bool simd = loop == Loop::Fastest && YencSimd::available();
        // Encoders give the values on every =yend line or on none.
        uint32_t unused = 0;
        crcOn = yendHex(last, end, " pcrc32=", unused) || yendHex(last, end, " crc32=", unused);
        p = decodeRange(start, range, out, count, ends, simd, crcOn, lastCrc);
        stop = range.stop;
    }
    if (!out.empty()) {
        uint32_t size = static_cast<uint32_t>(expected);
        if (size != 0 && size != static_cast<uint32_t>(count))
            writeLog("   YEnc Warning - should be %lu bytes, but found %lu",
                     static_cast<unsigned long>(size),
                     static_cast<unsigned long>(static_cast<uint32_t>(count)));
        // With the CRCs taken on the way the bytes need not be at hand: a large
        // file's have gone to its file in pieces. Otherwise, bytes dropped for
        // want of memory: the file is not kept, nothing to check.
        std::string_view bytes = out.frontSpan();
        ends.push_back({count, stop, lastCrc, crcOn});
        const bool whole = bytes.size() == static_cast<size_t>(count);
        if ((crcOn || whole) && checkCrcs(whole ? bytes.data() : nullptr, ends, end, name) &&
            crcMismatch != nullptr)
            *crcMismatch = true;
    }
    cursor = p;
    return count;
}

}  // namespace ql

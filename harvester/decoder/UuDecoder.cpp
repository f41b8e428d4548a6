#include "harvester/decoder/UuDecoder.h"

#include <bit>
#include <cstring>
#include <string>

#include "common/ActivityLog.h"
#include "harvester/decoder/HugePages.h"
#include "harvester/decoder/TextScan.h"

/*
 * One pass over the lines: each line's first character gives its byte count
 * n and so the number of data characters it should carry. A line of the
 * right length is decoded as it is (even when the data happens to spell
 * "CUT"). A line that is too long, or one of another length that holds "CUT"
 * (a cut mark between parts), is logged and skipped; a line one or two
 * characters short lost its trailing blanks in transport and is padded; a
 * shorter one is padded too but logged. uuenview's "_=_" lines between
 * parts are passed over.
 */

namespace ql {

UuDecoder::UuDecoder(int32_t kind) {
    static constexpr char kXxAlphabet[] =
        "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int c = 0; c < 256; ++c) {
        values_[c] = kind == 0 ? static_cast<uint8_t>((c - 32) & 63) : 0;
    }
    if (kind != 0) {
        for (int v = 0; v < 64; ++v)
            values_[static_cast<unsigned char>(kXxAlphabet[v])] = static_cast<uint8_t>(v);
    }
    for (int c = 0; c < 256; ++c) {
        // The group's 24 bits, first byte lowest in memory.
        uint32_t v = values_[c];
        for (int pos = 0; pos < 4; ++pos) {
            uint32_t bits = v << (18 - 6 * pos);
            placed_[pos][c] = (bits >> 16 & 0xff) | (bits & 0xff00) | (bits & 0xff) << 16;
        }
    }
}

void UuDecoder::decodeLine(const char* chars, int n, uint8_t* out) const {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(chars);
    int done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n - done >= 3; done += 3, s += 4) {
            uint32_t w = placed_[0][s[0]] | placed_[1][s[1]] | placed_[2][s[2]] | placed_[3][s[3]];
            std::memcpy(out + done, &w, 4);
        }
    } else {
        for (; n - done >= 3; done += 3, s += 4) {
            unsigned a = values_[s[0]], b = values_[s[1]], c = values_[s[2]], d = values_[s[3]];
            out[done] = static_cast<uint8_t>(a << 2 | b >> 4);
            out[done + 1] = static_cast<uint8_t>(b << 4 | c >> 2);
            out[done + 2] = static_cast<uint8_t>(c << 6 | d);
        }
    }
    if (done < n) {
        unsigned a = values_[s[0]], b = values_[s[1]], c = values_[s[2]];
        out[done] = static_cast<uint8_t>(a << 2 | b >> 4);
        if (done + 1 < n) out[done + 1] = static_cast<uint8_t>(b << 4 | c >> 2);
    }
}

void UuDecoder::decodePadded(std::string_view chars, int n, uint8_t* out) const {
    char padded[96];
    size_t need = static_cast<size_t>(expectedLength(n));
    size_t have = std::min(chars.size(), need);
    std::memcpy(padded, chars.data(), have);
    std::memset(padded + have, ' ', sizeof padded - have);
    decodeLine(padded, n, out);
}

UuDecoder::LineFit UuDecoder::checkOddLine(std::string_view line, int actual, int expected,
                                           Warnings warnings) {
    bool mime = warnings == Warnings::Mime;
    if (actual > expected || line.find("CUT") != std::string_view::npos) {
        std::string text(line);
        if (mime) {
            writeLog("Corrupt binary data, %d octets, should be %d.", actual, expected);
            writeLog("Data: %s", text.c_str());
        } else {
            writeLog("    Warning: corrupt binary data, %d octets, should be %d.", actual,
                     expected);
            writeLog("    Data: %s", text.c_str());
        }
        return LineFit::Damaged;
    }
    if (expected - actual >= 3) {
        std::string text(line);
        if (mime) {
            writeLog("   Too much data, %d octets, should be %d, using anyway", actual, expected);
        } else {
            writeLog("   Warning: too much data, %d octets, should be %d, using anyway", actual,
                     expected);
        }
        writeLog("   Data: %s", text.c_str());
    }
    return LineFit::Padded;
}

int32_t UuDecoder::decodeFile(const char*& cursor, const char* end, ByteQueue& out) const {
    if (cursor == nullptr) return 0;
    const size_t had = out.capacity();
    out.reserve(static_cast<size_t>(end - cursor) * 3 / 4 + 64);
    // A queue kept from an earlier file has its pages already.
    if (out.capacity() != had) HugePages::advise(out);
    std::string_view line;
    do {
        line = scan::nextLine(cursor, end);
        if (line.empty()) return 0;
    } while (line.substr(0, 6) != "begin ");
    writeLog("   UUDecoding... ");

    int32_t count = 0;
    uint8_t bytes[64];
    for (;;) {
        line = scan::nextLine(cursor, end);
        if (line.empty()) break;
        int n = value(line[0]);
        if (isSeparatorLine(line, n)) continue;
        LineFit fit = checkLine(line, n, Warnings::Plain);
        if (fit == LineFit::Damaged) continue;
        if (n == 0) break;
        size_t span = 0;
        char* dst = out.writeSpan(span);
        uint8_t* target = span > static_cast<size_t>(n) ? reinterpret_cast<uint8_t*>(dst) : bytes;
        if (fit == LineFit::Padded) {
            decodePadded(line.substr(1), n, target);
        } else {
            decodeLine(line.data() + 1, n, target);
        }
        if (target == bytes) {
            out.append(bytes, static_cast<size_t>(n));
        } else {
            out.commit(static_cast<size_t>(n));
        }
        count += n;
    }
    return count;
}

}  // namespace ql

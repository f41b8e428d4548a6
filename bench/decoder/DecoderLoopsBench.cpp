// The decoders' byte loops in memory, in MB/s of encoded input: yEnc, uu and
// Base64 over 32 MB texts with CR LF line ends, output into a reused buffer
// (so that page faults of fresh memory are not counted). yEnc runs three
// times: without a crc32 value on its =yend line and with one (the check's
// cost is the difference), and in the loop of a processor without AVX2;
// beside it the two CRC-32 routines over the decoded bytes alone (zlib's
// crc32 and ISA-L's crc32_gzip_refl, which the check uses).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ByteQueue.h"
#include "harvester/decoder/Base64Decoder.h"
#include "harvester/decoder/UuDecoder.h"
#include "harvester/decoder/YencDecoder.h"

namespace {

// 24 MiB is 25,165,824 bytes, a multiple of 3: the Base64 text needs no "=" padding and has 32 MiB
// of letters before its line ends. It does not divide by 45, so the last uu line is a short one of
// 24 bytes. The decoders' counts are compared with this number, and it fits their int32_t.
constexpr size_t kDataSize = 24u << 20;

// An xorshift generator with a fixed start value, so that each run decodes the same bytes. The
// start value must not be 0, which the three shifts would keep at 0 for ever. Each step gives one
// byte, the top one of x.
std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

// yEnc as common encoders write it: lines of 128, NUL LF CR = escaped, and a
// dot at the start of a line (which the news transport would double).
std::string yencText(const std::string& data, bool withCrc = false) {
    std::string t = "=ybegin line=128 size=" + std::to_string(data.size()) + " name=b.bin\r\n";
    size_t column = 0;
    for (char ch : data) {
        // The sum wraps at 256: byte 214 gives 0, which must be escaped and goes out as "=" and
        // "@" (0 + 64). Byte 19 gives "=" itself and goes out as "=}" (61 + 64 = 125). Byte 4
        // gives a dot, escaped only in column 0.
        auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=' || (c == '.' && column == 0)) {
            t.push_back('=');
            c = static_cast<uint8_t>(c + 64);
            // The "=" takes a column of its own. An escape that begins in column 127 is not split,
            // so such a line is 129 characters long.
            ++column;
        }
        t.push_back(static_cast<char>(c));
        if (++column >= 128) {
            t += "\r\n";
            column = 0;
        }
    }
    // The line end comes first because the last data line is usually not full. If it was just
    // filled, an empty line precedes =yend.
    t += "\r\n=yend size=" + std::to_string(data.size());
    if (withCrc) {
        char crc[32];
        // The value is taken over the bytes before encoding, as eight hex digits with leading
        // zeros. zlib returns an unsigned long, hence the "l" in the format.
        std::snprintf(
            crc, sizeof crc, " crc32=%08lx",
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        t += crc;
    }
    return t + "\r\n";
}

// Each line holds up to 45 bytes, as a length character and four characters for every three bytes:
// a full line starts with "M" (45 + 32 = 77) and has 60 more. "Cat" becomes "#0V%T": length 3,
// then the six-bit values 16, 54, 5 and 52.
std::string uuText(const std::string& data) {
    std::string t = "begin 644 b.bin\r\n";
    // Zero is written as a backquote, not as the space that v + 32 would give, so no line has
    // blanks that could be lost at its end.
    auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    for (size_t i = 0; i < data.size(); i += 45) {
        size_t n = std::min<size_t>(45, data.size() - i);
        t.push_back(enc(static_cast<unsigned>(n)));
        for (size_t g = 0; g < n; g += 3) {
            unsigned b0 = static_cast<uint8_t>(data[i + g]);
            // A last group of one or two bytes is filled up with zeros and still gives four
            // characters. The length character tells the decoder how many bytes count.
            unsigned b1 = g + 1 < n ? static_cast<uint8_t>(data[i + g + 1]) : 0;
            unsigned b2 = g + 2 < n ? static_cast<uint8_t>(data[i + g + 2]) : 0;
            t.push_back(enc(b0 >> 2));
            // The mask drops the upper bits of b0, which the character before already carries.
            t.push_back(enc((b0 << 4 | b1 >> 4) & 63));
            t.push_back(enc((b1 << 2 | b2 >> 6) & 63));
            t.push_back(enc(b2 & 63));
        }
        t += "\r\n";
    }
    // A line of length zero closes the data before "end".
    t += "`\r\nend\r\n";
    return t;
}

// Three bytes give four letters. For a single last byte "M" (77) the values are 19 and 16, so
// "TQ==": the two missing bytes become "=".
std::string base64Text(const std::string& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string t;
    size_t column = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned b0 = static_cast<uint8_t>(data[i]);
        unsigned b1 = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : 0;
        unsigned b2 = i + 2 < data.size() ? static_cast<uint8_t>(data[i + 2]) : 0;
        t.push_back(a[b0 >> 2]);
        t.push_back(a[(b0 << 4 | b1 >> 4) & 63]);
        t.push_back(i + 1 < data.size() ? a[(b1 << 2 | b2 >> 6) & 63] : '=');
        t.push_back(i + 2 < data.size() ? a[b2 & 63] : '=');
        // 76 letters, from 57 bytes, fill a line. The column moves in fours, so a group is never
        // split between lines.
        if ((column += 4) >= 76) {
            t += "\r\n";
            column = 0;
        }
    }
    t += "\r\n";
    return t;
}

// Built at the first call and then shared, so that all benchmarks encode and check the same bytes.
// Each benchmark calls it before its timed loop, which keeps the generator out of the times.
const std::string& data() {
    static const std::string d = randomBytes(kDataSize);
    return d;
}

void yencLoop(benchmark::State& state, const std::string& text,
              ql::YencDecoder::Loop loop = ql::YencDecoder::Loop::Fastest) {
    ql::ByteQueue queue;
    queue.reserve(text.size() + 64);
    for (auto _ : state) {
        queue.clear();
        const char* cursor = text.c_str();
        int32_t count = ql::YencDecoder::decodeFile(cursor, text.c_str() + text.size(), queue, {},
                                                    nullptr, loop);
        if (static_cast<size_t>(count) != kDataSize ||
            std::memcmp(queue.frontSpan().data(), data().data(), 4096) != 0)
            state.SkipWithError("yEnc decoded wrongly");
        benchmark::DoNotOptimize(queue.frontSpan().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_YencLoop(benchmark::State& state) {
    // Static because the library may call this function several times while it looks for an
    // iteration count; the text is encoded once, outside the timed loop.
    static const std::string text = yencText(data());
    yencLoop(state, text);
}

// The loop of a processor without AVX2 (SSE2 runs and the portable steps).
void BM_YencLoopPortable(benchmark::State& state) {
    static const std::string text = yencText(data());
    yencLoop(state, text, ql::YencDecoder::Loop::Portable);
}

void BM_YencLoopCrcChecked(benchmark::State& state) {
    static const std::string text = yencText(data(), true);
    yencLoop(state, text);
}

// In MB/s of the encoded text that gives these bytes, to compare with the loops.
void BM_Crc32Zlib(benchmark::State& state) {
    // Only the length is kept; the text itself is dropped before the loop starts.
    static const size_t encoded = yencText(data()).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data().data()),
                                       static_cast<uInt>(data().size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded));
}

void BM_Crc32Isal(benchmark::State& state) {
    static const size_t encoded = yencText(data()).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(ql::YencDecoder::crc32(0, data().data(), data().size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded));
}

void BM_UuLoop(benchmark::State& state) {
    static const std::string text = uuText(data());
    ql::UuDecoder uu(0);
    ql::ByteQueue queue;
    queue.reserve(text.size());
    for (auto _ : state) {
        queue.clear();
        const char* cursor = text.c_str();
        int32_t count = uu.decodeFile(cursor, text.c_str() + text.size(), queue);
        if (static_cast<size_t>(count) != kDataSize ||
            std::memcmp(queue.frontSpan().data(), data().data(), 4096) != 0)
            state.SkipWithError("uu decoded wrongly");
        benchmark::DoNotOptimize(queue.frontSpan().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Base64Loop(benchmark::State& state) {
    static const std::string text = base64Text(data());
    // The decoder overwrites its input, so each pass needs a new copy of the text. The buffer is
    // allocated once and the copying is kept out of the time.
    std::string work = text;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), text.data(), text.size());  // decoded in place
        state.ResumeTiming();
        size_t n = ql::base64::decodeInPlace(work.data(), work.size());
        // The decoded bytes start at the front of the same buffer, and n is their number, without
        // the line ends.
        if (n != kDataSize || std::memcmp(work.data(), data().data(), 4096) != 0)
            state.SkipWithError("Base64 decoded wrongly");
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_YencLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_YencLoopPortable)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_YencLoopCrcChecked)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Crc32Isal)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UuLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Loop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();

// The yEnc byte loops: the AVX2 one and the portable one against the rules
// read literally (YencReference), on encoder output and on adversarial texts:
// escapes at every offset of the 32-byte blocks, '=' at block ends, two '='
// in a row, CR and LF alone, doubled dots after every kind of line end, and
// keyword lines in odd places (inside other keyword lines, behind an
// escaping '=', split parts with text between them).

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "common/ByteQueue.h"
#include "harvester/decoder/YencDecoder.h"
#include "harvester/decoder/YencSimd.h"
#include "tests/harvester/decoder/YencReference.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using Loop = YencDecoder::Loop;

class YencPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setLogFile(dir.file("log.txt").c_str());
        setLogEnabled(1);
    }
    void TearDown() override {
        setLogEnabled(0);
        setLogFile(nullptr);
    }

    // Decodes text from offset `from` with both loops and compares each with
    // the reference; returns false (after reporting) on the first difference.
    bool same(const std::string& text, size_t from = 0) {
        const char* base = text.c_str();
        const char* end = base + text.size();
        test::YencOutcome want = test::yencReference(base + from, end, "x.bin");
        for (Loop loop : {Loop::Portable, Loop::Fastest}) {
            dir.write("log.txt", "");
            ByteQueue out;
            const char* cursor = base + from;
            bool mismatch = false;
            int32_t count = YencDecoder::decodeFile(cursor, end, out, "x.bin", &mismatch, loop);
            closeLog();
            std::string_view bytes = out.frontSpan();
            const char* name = loop == Loop::Fastest ? "fastest" : "portable";
            EXPECT_EQ(count, want.count) << name << " on " << shown(text);
            EXPECT_TRUE(bytes == want.bytes) << name << " bytes on " << shown(text);
            EXPECT_EQ(cursor - base, want.cursor - base) << name << " on " << shown(text);
            EXPECT_EQ(dir.read("log.txt"), want.log) << name << " on " << shown(text);
            EXPECT_EQ(mismatch, want.crcMismatch) << name << " on " << shown(text);
            if (::testing::Test::HasFailure()) return false;
        }
        return true;
    }

    static std::string shown(const std::string& text) {
        std::string s;
        for (char c : text.substr(0, 600)) {
            auto u = static_cast<unsigned char>(c);
            if (u >= 32 && u < 127) {
                s.push_back(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                s += hex;
            }
        }
        return text.size() > 600 ? s + "..." : s;
    }

    test::TestDir dir;
};

std::string crcHex(const std::string& bytes) {
    char hex[16];
    std::snprintf(
        hex, sizeof hex, "%08lx",
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return hex;
}

// yEnc data lines of the given length; extra also escapes blanks, tabs and
// dots at a line start the way some encoders do, and a dot that still starts
// a line is doubled as the news transport does.
std::string dataLines(const std::string& bytes, size_t line, bool extra) {
    std::string t;
    size_t column = 0;
    for (char ch : bytes) {
        auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) + 42);
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                      (extra && (c == ' ' || c == '\t' || (c == '.' && column == 0)));
        if (escape) {
            t.push_back('=');
            c = static_cast<uint8_t>(c + 64);
            ++column;
        } else if (c == '.' && column == 0) {
            t.push_back('.');
        }
        t.push_back(static_cast<char>(c));
        if (++column >= line) {
            t += "\r\n";
            column = 0;
        }
    }
    if (column != 0) t += "\r\n";
    return t;
}

std::string randomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A joined post of `parts` parts, with the trailers and, now and then, a
// signature between them.
std::string post(std::mt19937& rng, const std::string& bytes, size_t parts, size_t line,
                 bool extra) {
    std::string t;
    size_t per = bytes.size() / parts + 1;
    for (size_t i = 0, at = 0; i < parts; ++i, at += per) {
        std::string piece = at < bytes.size() ? bytes.substr(at, per) : "";
        std::string n = std::to_string(i + 1);
        if (parts == 1) {
            t += "=ybegin line=" + std::to_string(line) + " size=" + std::to_string(bytes.size()) +
                 " name=x.bin\r\n";
        } else {
            t += "=ybegin part=" + n + " total=" + std::to_string(parts) +
                 " line=" + std::to_string(line) + " size=" + std::to_string(bytes.size()) +
                 " name=x.bin\r\n=ypart begin=" + std::to_string(at + 1) +
                 " end=" + std::to_string(at + piece.size()) + "\r\n";
        }
        t += dataLines(piece, line, extra);
        t += "=yend size=" + std::to_string(piece.size()) + " part=" + n +
             " pcrc32=" + crcHex(piece);
        if (i + 1 == parts) t += " crc32=" + crcHex(bytes);
        t += "\r\n";
        if (rng() % 3 == 0) t += "-- \r\nsignature =ybeg\r\n..\r\n";
    }
    return t;
}

TEST(YencSimdTest, TheFastLoopIsTheAvx2OneWhereTheProcessorHasIt) {
    EXPECT_EQ(YencSimd::available(), __builtin_cpu_supports("avx2") != 0);
}

TEST_F(YencPathsTest, EncoderOutputAtEveryLineLengthAndSize) {
    if (!YencSimd::available()) GTEST_SKIP() << "no AVX2 here: both loops are the portable one";
    std::mt19937 rng(1);
    for (size_t line = 1; line <= 140 && !HasFailure(); line += line < 40 ? 1 : 13) {
        for (size_t size : {0, 1, 31, 32, 33, 64, 257, 4000}) {
            std::string bytes = randomBytes(rng, size);
            ASSERT_TRUE(same(post(rng, bytes, 1, line, line % 2 == 0)));
            ASSERT_TRUE(same(post(rng, bytes, 1 + rng() % 5, line, line % 3 == 0)));
        }
    }
    // Every byte value, and every one of them escaped.
    std::string all;
    for (int i = 0; i < 256 * 8; ++i) all.push_back(static_cast<char>(i));
    ASSERT_TRUE(same(post(rng, all, 1, 128, true)));
    ASSERT_TRUE(same(post(rng, all, 7, 61, false)));
}

TEST_F(YencPathsTest, EscapesLineEndsAndDotsAtEveryOffset) {
    if (!YencSimd::available()) GTEST_SKIP() << "no AVX2 here: both loops are the portable one";
    const std::string head = "=ybegin line=128 size=300 name=x.bin\r\n";
    const std::string tail = "\r\n=yend size=300 crc32=1234abcd\r\n";
    // Each piece is put at every offset of a run of plain data, in a text
    // long enough for several blocks before and after it.
    const char* pieces[] = {"=@",
                            "=J",
                            "=M",
                            "=}",
                            "=y",
                            "==",
                            "===",
                            "====",
                            "=\r\n",
                            "=\n..k",
                            "=\r..k",
                            "\r",
                            "\n",
                            "\r\n",
                            "\n\r",
                            "\r\n..",
                            "\n..",
                            "\r..",
                            "\n.",
                            "\n...",
                            "..\n..",
                            "=.",
                            "=",
                            "=\n",
                            "k=",
                            "==yend",
                            "=ypart",
                            "=ybegin ",
                            "\r\n=yend\r\n",
                            "=\r\n=y",
                            "\r\n=ypart begin=1\r\n",
                            "\r\n=yend\r\nzz\r\n=ybegin x\r\n"};
    for (const char* piece : pieces) {
        for (size_t at = 0; at < 70; ++at) {
            std::string body = std::string(at, 'k') + piece + std::string(90, 'q');
            ASSERT_TRUE(same(head + body + tail)) << "piece " << piece << " at " << at;
            // Also right before the end marker, with no line end between.
            ASSERT_TRUE(same(head + std::string(at, 'k') + piece + "=yend\r\n"));
        }
    }
}

TEST_F(YencPathsTest, MutatedTextsWithKeywordsInOddPlaces) {
    if (!YencSimd::available()) GTEST_SKIP() << "no AVX2 here: both loops are the portable one";
    std::mt19937 rng(7);
    const char* tokens[] = {"=",
                            "==",
                            "\r",
                            "\n",
                            "\r\n",
                            ".",
                            "..",
                            "\r\n..",
                            "=y",
                            "=yend",
                            "=ypart",
                            "=ybegin ",
                            " size=",
                            " pcrc32=",
                            " crc32=0",
                            "==yend",
                            "==ypart",
                            "=\r\n",
                            "name==yend",
                            "\r\n=yend\r\n",
                            "=yend ",
                            "=ybegin x",
                            "\r\n=ypart begin=1\r\n"};
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        std::string bytes = randomBytes(rng, rng() % 700);
        std::string text = post(rng, bytes, 1 + rng() % 4, 16 + rng() % 120, rng() % 2 == 0);
        if (rng() % 4 == 0) text = "some words\r\n=ypart in a header\r\n" + text;
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % (text.size() + 1);
            std::string token = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
            if (rng() % 3 == 0 && at < text.size()) {
                text.replace(at, std::min(token.size(), text.size() - at), token);
            } else {
                text.insert(at, token);
            }
        }
        if (rng() % 5 == 0) text = text.substr(0, rng() % (text.size() + 1));
        size_t from = rng() % 4 == 0 ? rng() % (text.size() + 1) : 0;
        ASSERT_TRUE(same(text, from));
    }
}

}  // namespace
}  // namespace ql

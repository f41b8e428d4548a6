/*
 * Gives the decoder tests repeatable bytes, the output of shell commands and a fixture around one
 * Decoder. SetUp creates the output directory and opens the log before any Decoder exists, because
 * decoder() builds it on first use. That same Decoder then serves the whole test, so its history
 * carries over from one decode to the next, while records() describes the latest decode.
 */
#include "tests/harvester/decoder/DecoderFixture.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"

namespace ql::test {

std::string patternBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The first 256 bytes count up from the seed and wrap, so they hold each value once: with
        // seed 9 they start at 9 and reach 0 at index 247. Later bytes come from the generator's
        // higher bits.
        s[i] = static_cast<char>(i < 256 ? static_cast<uint8_t>(i + seed) : (x >> 16) & 0xff);
    }
    return s;
}

std::string runIn(const std::string& dir, const std::string& command) {
    // The directory is put in single quotes, so its path must not contain one.
    std::string full = "cd '" + dir + "' && " + command;
    FILE* p = popen(full.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    if (p == nullptr) return {};
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << "command failed: " << command;
    return out;
}

void DecoderTest::SetUp() {
    ::mkdir(outDir().c_str(), 0755);
    setLogFile(dir.file("log.txt").c_str());
    setLogEnabled(1);
}

void DecoderTest::TearDown() {
    setLogEnabled(0);
    setLogFile(nullptr);
}

Decoder& DecoderTest::decoder() {
    if (!decoder_) decoder_ = std::make_unique<Decoder>(outDir().c_str(), historyFile());
    return *decoder_;
}

int32_t DecoderTest::decode(const std::string& text) {
    std::string copy = text;
    return decoder().decode(copy);
}

std::string DecoderTest::source(const std::string& name, const std::string& bytes) const {
    dir.write(name, bytes);
    return name;
}

std::vector<std::string> DecoderTest::records() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < decoder().fileCount(); ++i) {
        const FileStat& r = decoder().record(i);
        out.push_back(format("%d/%d/%d/%u/%s", r.errorCode(), r.action(), r.encoding(), r.size(),
                             r.name().c_str()));
    }
    return out;
}

}  // namespace ql::test

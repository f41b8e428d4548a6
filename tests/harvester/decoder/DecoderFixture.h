#pragma once
// Shared by the decoder tests: a temporary output directory with its own
// repost history, the activity log captured in a file, real encoders run on
// generated files, and texts turned into news form (CR LF line ends).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "harvester/decoder/Decoder.h"
#include "tests/support/NewsText.h"
#include "tests/support/TestDir.h"

namespace ql::test {

// Deterministic bytes covering every value (and so every yEnc escape).
std::string patternBytes(size_t size, uint32_t seed);

// Runs a shell command in dir, returns its standard output; fails the test
// when it exits non-zero.
std::string runIn(const std::string& dir, const std::string& command);

class DecoderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string outDir() const { return dir.file("out"); }
    std::string historyFile() const { return dir.file("decodes"); }
    // A Decoder writing to outDir() with the history historyFile().
    Decoder& decoder();
    // decode on a copy of text.
    int32_t decode(const std::string& text);
    std::string log() const {
        flushLog();
        return dir.read("log.txt");
    }
    std::string output(const std::string& name) const { return readFile(outDir() + "/" + name); }
    // Writes bytes to dir/name and returns the path's name.
    std::string source(const std::string& name, const std::string& bytes) const;
    // Records of the last decode as "errorcode/action/encoding/size/name" strings.
    std::vector<std::string> records();

    TestDir dir;

  private:
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace ql::test

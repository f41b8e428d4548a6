// A real multipart yEnc post, split by uuenview, stored part by part out of
// order and joined by the parts store, then decoded into the original file.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/SpareBuffer.h"
#include "harvester/decoder/Decoder.h"
#include "platform/FileSystem.h"
#include "tests/harvester/multipart/PartsFixture.h"
#include "tests/support/NewsText.h"
#include "tests/support/RandomBytes.h"

namespace ql {
namespace {

TEST(MultipartDecode, JoinedYencPostDecodesToTheOriginalFile) {
    test::PartsFixture f;
    std::string data = test::randomBytes(100000, 7);
    f.dir.write("m.bin", data);
    std::string command = "cd '" + f.dir.path() + "' && mkdir split && " +
                          "uuenview -y -300 -od split m.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "uuenview (package uudeview) is needed";
    std::string bodies[3];
    for (int n = 1; n <= 3; ++n) {
        bodies[n - 1] = test::toCrLf(f.dir.read(format("split/m.%03d", n)));
        ASSERT_NE(bodies[n - 1].find(format("=ybegin part=%d ", n)), std::string::npos);
    }
    ASSERT_FALSE(test::fileExists(f.dir.file("split/m.004")));

    // Over three runs, in the order 3, 1, 2.
    const std::time_t t = 1700090000;
    const std::string subject = "Test post - m.bin yEnc";
    EXPECT_FALSE(f.store(subject, 3, 3, bodies[2], t));
    EXPECT_FALSE(f.store(subject, 1, 3, bodies[0], t + 3600));
    std::optional<std::string> joined = f.store(subject, 2, 3, bodies[1], t + 7200);
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, bodies[0] + bodies[1] + bodies[2] + "\r\n.\r\n");

    Decoder decoder((f.dir.path() + "/out").c_str(), f.dir.file("decodes"));
    makeDirectory(f.dir.path() + "/out");
    ASSERT_EQ(decoder.decode(*joined), Decoder::kDecodeOk);
    ASSERT_EQ(decoder.fileCount(), 1);
    EXPECT_EQ(decoder.record(0).name(), "m.bin");
    EXPECT_EQ(decoder.record(0).size(), 100000u);
    EXPECT_EQ(test::readFile(f.dir.file("out/m.bin")), data);
}

// One decoder after another post, as a group thread decodes them: each post
// is joined in the buffer the decoder handed back after the post before
// (when it is large enough), and the output queue is the one of the file
// before. Nothing of the earlier post may show in a later one.
TEST(MultipartDecode, PostsOfOtherSizesJoinedInTheBufferOfThePostBefore) {
    test::PartsFixture f;
    makeDirectory(f.dir.path() + "/out");
    Decoder decoder((f.dir.path() + "/out").c_str(), f.dir.file("decodes"));
    struct Case {
        const char* name;
        size_t size;
        bool reused;  // joined in the buffer the decoder kept
    };
    const Case cases[] = {
        {"large.bin", 9000000, false},    // more than the output queue holds at once
        {"small.bin", 1500000, true},     // a smaller post in the large buffer
        {"larger.bin", 10000000, false},  // too large for it: a new one
        {"tiny.bin", 60000, true},
    };
    std::time_t t = 1700095000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = test::randomBytes(c.size, static_cast<unsigned>(c.size));
        f.dir.write(c.name, data);
        std::string command = "cd '" + f.dir.path() + "' && rm -rf split && mkdir split && " +
                              "uuenview -y -2500 -od split " + c.name + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "uuenview (package uudeview) is needed";
        std::vector<std::string> bodies;
        for (const DirEntry& e : listPlainFiles(f.dir.file("split")))
            bodies.push_back(test::toCrLf(f.dir.read("split/" + e.name)));
        const int total = static_cast<int>(bodies.size());
        const size_t kept = SpareBuffer::keptCapacity();
        std::optional<std::string> joined;
        for (int n = total; n >= 1; --n) {
            joined = f.store(std::string("Posts - ") + c.name + " yEnc", n, total,
                             bodies[static_cast<size_t>(n - 1)], t++);
        }
        ASSERT_TRUE(joined);
        std::string expected;
        for (const std::string& b : bodies) expected += b;
        EXPECT_TRUE(*joined == expected + "\r\n.\r\n");
        EXPECT_EQ(joined->capacity() == kept && SpareBuffer::keptCapacity() == 0, c.reused);
        ASSERT_EQ(decoder.decode(*joined), Decoder::kDecodeOk);
        EXPECT_TRUE(joined->empty() || joined->capacity() < SpareBuffer::kMinKept);
        ASSERT_EQ(decoder.fileCount(), 1);
        EXPECT_EQ(decoder.record(0).size(), c.size);
        EXPECT_FALSE(decoder.record(0).crcMismatch());
        EXPECT_TRUE(test::readFile(f.dir.file(std::string("out/") + c.name)) == data);
    }
}

}  // namespace
}  // namespace ql

// A real multipart yEnc post, split by uuenview, stored part by part out of
// order and joined by the parts store, then decoded into the original file.

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace ql

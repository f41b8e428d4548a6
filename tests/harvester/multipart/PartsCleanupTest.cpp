#include "harvester/multipart/PartsCleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "harvester/config/Config.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"
#include "tests/harvester/multipart/PartsFixture.h"

namespace ql {
namespace {

using test::fileExists;
using test::PartsFixture;

// An index of count records, each with its part file "fN".
std::string writeIndex(PartsFixture& f, int count, const std::string& tail = "") {
    makeDirectory(partsDirectory(f.partsDir));
    std::string index;
    // Times rise with i, so the first record is the oldest and f1 is the first file a cleanup
    // should take.
    for (int i = 1; i <= count; ++i) {
        index += formatPartRecord(1000 + i, i, 40, format("f%d", i), format("post %d", i));
        f.dir.write(format("parts/f%d", i), "body");
    }
    index += tail;
    f.dir.write("parts/index", index);
    return index;
}

TEST(PartsCleanup, RemovesTheOldestQuarter) {
    PartsFixture f;
    std::string index = writeIndex(f, 7);
    ::chmod(partsIndexPath(f.partsDir).c_str(), 0600);
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.parts.removeOldestParts(), 1);
    // Nothing on standard output: it is qlharvest's progress line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fileExists(f.path("f1")));
    EXPECT_TRUE(fileExists(f.path("f2")));
    EXPECT_EQ(f.index(), index.substr(formatPartRecord(1001, 1, 40, "f1", "post 1").size()));
    struct stat st {};
    ASSERT_EQ(::stat(partsIndexPath(f.partsDir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the rewrite keeps the index's permissions

    // Three records: nothing removed, nothing changed.
    PartsFixture g;
    std::string three = writeIndex(g, 3);
    EXPECT_EQ(g.parts.removeOldestParts(), 0);
    EXPECT_EQ(g.index(), three);
    EXPECT_TRUE(fileExists(g.path("f1")));
    EXPECT_EQ(PartsStore(g.dir.path() + "/nowhere/").removeOldestParts(), 0);
}

// The index is read as every pass reads it: a damaged line is skipped alone,
// the records after it are kept, and the rewrite drops the damage.
TEST(PartsCleanup, RecordsAfterAnUnreadableOneAreKept) {
    PartsFixture f;
    const std::string kept = "1009 9 40 xf9\npost 9\n";
    writeIndex(f, 8, "garbage line\n" + kept + "1010 1 2 xcut");
    std::remove(f.path("f2").c_str());  // a part deleted by hand
    EXPECT_EQ(f.parts.removeOldestParts(), 2);
    EXPECT_FALSE(fileExists(f.path("f1")));
    EXPECT_TRUE(f.log.contains("25% Clean up - failed to delete '" + f.path("f2") + "'"));
    std::string expected;
    for (int i = 3; i <= 8; ++i) {
        expected += formatPartRecord(1000 + i, i, 40, format("f%d", i), format("post %d", i));
    }
    EXPECT_EQ(f.index(), expected + kept);
}

TEST(PartsCleanup, DriveRuleByMultipartFullStop) {
    struct Case {
        int fullStop;
        long freeMb;
        int records;
        PartsDriveResult result;
        const char* log;
    } cases[] = {
        {2, 3, 8, PartsDriveResult::enough, ""},
        {0, 2, 8, PartsDriveResult::multipartOff,
         "Parts drive is near full - no longer processing parts\n"},
        {2, 0, 8, PartsDriveResult::partsRemoved,
         "Parts drive is near full - removing 25% of oldest parts\n"},
        {2, 0, 3, PartsDriveResult::stopRun,
         "Parts drive is near full - removing 25% of oldest parts\n"
         "Error: processGroupThread - failed to remove any parts - stopping\n"},
        {1, 2, 8, PartsDriveResult::stopRun,
         "Error: processGroupThread - parts drive is near full - stopping\n"},
    };
    for (const auto& c : cases) {
        PartsFixture f;
        writeIndex(f, c.records);
        Config config;
        config.PartsDir = f.partsDir;
        config.MultipartFullStop = c.fullStop;
        EXPECT_EQ(applyPartsDriveRule(config, c.freeMb, f.parts), c.result)
            << c.fullStop << " " << c.freeMb;
        EXPECT_EQ(f.log.text(), c.log);
        EXPECT_EQ(fileExists(f.path("f1")), c.result != PartsDriveResult::partsRemoved);
    }
    // Measured on the real drive: a temporary directory has more than 3 MB free.
    PartsFixture f;
    Config config;
    config.PartsDir = f.partsDir;
    EXPECT_EQ(applyPartsDriveRule(config, f.parts), PartsDriveResult::enough);
}

}  // namespace
}  // namespace ql

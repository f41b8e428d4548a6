// The harvest lock's line when its file cannot be made.

#include "harvester/run/HarvestLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestDir.h"

namespace ql {
namespace {

// The lock file's path has one '/' before its name, with or without a
// trailing '/' on the directory, absolute or relative to the working one.
TEST(HarvestLock, TheLineThatItCannotBeCreatedNamesItsPathOnce) {
    test::TestDir dir;
    const std::string missing = dir.path() + "/missing";
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const struct {
        std::string directory;
        std::string file;
    } cases[] = {
        {missing, missing + "/harvest.lock"},
        {missing + "/", missing + "/harvest.lock"},
        {"missing/", missing + "/harvest.lock"},
        {"missing", missing + "/harvest.lock"},
    };
    for (const auto& c : cases) {
        HarvestLock lock(c.directory);
        EXPECT_FALSE(lock.take()) << c.directory;
        EXPECT_EQ(lock.busyLine(), "can not create the lock file \"" + c.file + "\"")
            << c.directory;
    }
    ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
}  // namespace ql

/*
 * Checks the search order for data files: the program's own directory wins over ../share/quarlen
 * beside it, and a directory of the wanted name does not count as a find. The first test adds
 * files to a scratch tree step by step, so each expectation rests on the writes before it.
 */
#include "platform/DataFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FileSystem.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(DataFiles, ProgramDirectoryFirstThenTheInstalledDataDirectory) {
    test::TestDir dir;
    std::string bin = dir.file("bin");
    std::string share = dir.file("share");
    ASSERT_TRUE(makeDirectory(bin));
    ASSERT_TRUE(makeDirectory(share));
    ASSERT_TRUE(makeDirectory(share + "/quarlen"));

    auto dirs = dataDirectoriesFor(bin);
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], bin);
    EXPECT_EQ(dirs[1], bin + "/../share/quarlen");

    // Nowhere: the program directory's name.
    EXPECT_EQ(dataFilePathFor(bin, "mimes"), bin + "/mimes");
    // The later directory gets its copy first, so that the bin copy written next is seen to hide
    // it.
    dir.write("share/quarlen/mimes", "x");
    EXPECT_EQ(dataFilePathFor(bin, "mimes"), bin + "/../share/quarlen/mimes");
    dir.write("bin/mimes", "y");
    EXPECT_EQ(dataFilePathFor(bin, "mimes"), bin + "/mimes");
    // A directory of that name is no data file.
    ASSERT_TRUE(makeDirectory(bin + "/ql.hlp"));
    dir.write("share/quarlen/ql.hlp", "<html></html>");
    EXPECT_EQ(dataFilePathFor(bin, "ql.hlp"), bin + "/../share/quarlen/ql.hlp");
}

TEST(DataFiles, TheRunningProgramsDirectoryComesFirst) {
    auto dirs = dataDirectories();
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs.front(), std::string(QL_BINARY_DIR) + "/tests/platform");
}

}  // namespace
}  // namespace ql

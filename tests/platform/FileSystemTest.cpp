/*
 * Exercises the file system helpers on real files in a scratch directory: listing, free space,
 * single operations and the atomic write with its clean-up. Later steps build on the files left by
 * earlier ones, so their order matters. The atomic write is judged by what stays behind as much as
 * by the content: the listing must show no temporary file after success or failure.
 */
#include "platform/FileSystem.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Nine entries are made and four are listed. Dot files, directories, the link to a directory and
// the fifo drop out, while a link to a plain file stays under its own name.
TEST(FileSystem, ListsPlainVisibleFilesSortedWithSizes) {
    test::TestDir dir;
    dir.write("b.bin", std::string(70000, 'x'));
    dir.write("a.txt", "abc");
    dir.write("empty", "");
    dir.write(".hidden", "h");
    ASSERT_TRUE(makeDirectory(dir.file("subdir")));
    ASSERT_TRUE(makeDirectory(dir.file(".hiddendir")));
    ASSERT_EQ(::symlink("a.txt", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("subdir", dir.file("dirlink").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    auto files = listPlainFiles(dir.path());
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "a.txt");
    EXPECT_EQ(files[0].size, 3u);
    EXPECT_EQ(files[1].name, "b.bin");
    EXPECT_EQ(files[1].size, 70000u);
    EXPECT_EQ(files[2].name, "empty");
    EXPECT_EQ(files[2].size, 0u);
    EXPECT_EQ(files[3].name, "link");  // what it points to is a plain file

    // A missing directory and a path that is no directory give the same empty list, so a caller
    // can't tell them from an empty directory.
    EXPECT_TRUE(listPlainFiles(dir.file("missing")).empty());
    EXPECT_TRUE(listPlainFiles(dir.file("a.txt")).empty());
}

long expectedFreeMegabytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return -1;
    // Widened before the multiplication, so that the byte count can't wrap where the block count
    // has only 32 bits. For example, 1000000 free blocks of 4096 bytes are 4096000000 bytes, which
    // gives 3906 after the division cuts off the fraction.
    return static_cast<long>(static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize /
                             (1024 * 1024));
}

TEST(FileSystem, FreeMegabytesOfNearestExistingParent) {
    test::TestDir dir;
    long here = expectedFreeMegabytes(dir.path());
    long cwd = expectedFreeMegabytes(".");
    ASSERT_GT(here, 0);
    // Other processes write meanwhile: allow a little drift.
    struct Case {
        std::string path;
        // Paths that don't exist are measured at the closest parent that does. The empty path and
        // a relative one with no existing part fall back to the current directory.
        long expected;
    } cases[] = {
        {dir.path(), here}, {dir.path() + "/", here},  {dir.file("not/yet/there/"), here},
        {"", cwd},          {"relative/missing", cwd},
    };
    for (const auto& c : cases)
        EXPECT_LE(std::labs(freeMegabytes(c.path) - c.expected), 64) << c.path;
}

TEST(FileSystem, DirectoriesAndFiles) {
    test::TestDir dir;
    std::string sub = dir.file("out");
    EXPECT_TRUE(makeDirectory(sub));
    EXPECT_TRUE(makeDirectory(sub));  // already there
    EXPECT_TRUE(isDirectory(sub));
    dir.write("out/f", "x");
    EXPECT_FALSE(makeDirectory(dir.file("out/f")));  // a file is in the way
    EXPECT_FALSE(removeDirectory(sub));              // not empty
    EXPECT_TRUE(renameFile(dir.file("out/f"), dir.file("g")));
    EXPECT_FALSE(fileExists(dir.file("out/f")));
    EXPECT_TRUE(removeDirectory(sub));
    EXPECT_TRUE(removeFile(dir.file("g")));
    EXPECT_FALSE(removeFile(dir.file("g")));
    EXPECT_FALSE(makeDirectory(dir.file("a/b")));  // one level only

    dir.write("list", "alt.a 1 2 y\n");
    ::chmod(dir.file("list").c_str(), 0640);
    dir.write("list.old", "previous");
    EXPECT_TRUE(copyFile(dir.file("list"), dir.file("list.old")));
    EXPECT_EQ(dir.read("list.old"), "alt.a 1 2 y\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("list.old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A source that can't be read must fail before the target is touched: the earlier copy has to
    // survive.
    EXPECT_FALSE(copyFile(dir.file("none"), dir.file("list.old")));
    EXPECT_EQ(dir.read("list.old"), "alt.a 1 2 y\n");

    std::string content = "stale";
    // A failed read also empties the caller's string, so old content can't pass for the file's.
    EXPECT_FALSE(readWholeFile(dir.file("none"), content));
    EXPECT_TRUE(content.empty());
}

TEST(FileSystem, AtomicWriteReplacesWithModeAndLeavesNoTemporary) {
    test::TestDir dir;
    std::string path = dir.file("groups");
    dir.write("groups", "old");
    ::chmod(path.c_str(), 0644);
    // The mode passed in wins over the 0644 of the file being replaced.
    ASSERT_TRUE(writeFileAtomically(path, "new content\n", 0600));
    EXPECT_EQ(dir.read("groups"), "new content\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A temporary file left beside the target would make this 2.
    EXPECT_EQ(listPlainFiles(dir.path()).size(), 1u);

    // Failures: no directory, a directory in the way, the disk "full".
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/groups"), "x", 0600));
    ASSERT_TRUE(makeDirectory(dir.file("taken")));
    dir.write("taken/inside", "keep");
    // A file can't take the place of a directory, least of all one with something in it.
    EXPECT_FALSE(writeFileAtomically(dir.file("taken"), "x", 0600));
    {
        // The text has 22 bytes against a limit of 4. The block ends the limit before the 8-byte
        // write through the link further down.
        test::FileSizeLimit limit(4);
        EXPECT_FALSE(writeFileAtomically(path, "longer than four bytes", 0600));
    }
    EXPECT_EQ(dir.read("groups"), "new content\n");
    // The directory "taken" is not listed, so a count of one means that none of the three failed
    // writes left a temporary file.
    auto files = listPlainFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "groups");

    // A link to the file stays a link.
    ASSERT_EQ(::symlink("groups", dir.file("linked").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir.file("linked"), "via link", 0600));
    EXPECT_EQ(dir.read("groups"), "via link");
    struct stat lst {};
    // lstat looks at the link itself; stat would follow it and report a plain file even if the
    // link had been replaced.
    ASSERT_EQ(::lstat(dir.file("linked").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

// What a killed writer leaves goes, and only that: the exact temporary name
// of that file, plain files only.
TEST(FileSystem, AtomicWriteLeftoversOfThatFileAloneAreRemoved) {
    test::TestDir dir;
    // A leftover is the file's name, ".tmp" and exactly six letters or digits. Only K1lled and
    // 9aZq0X after "groups" fit: Short has five characters, TooLong1 has eight, and -bC123 has a
    // dash.
    for (const char* name :
         {"groups", "groups.tmpK1lled", "groups.tmp9aZq0X", "groups.tmpShort", "groups.tmpTooLong1",
          "groups.tmp-bC123", "groups.bad.tmpK1lled", "other.tmpK1lled", "xgroups.tmpK1lled"}) {
        dir.write(name, "x");
    }
    ASSERT_TRUE(makeDirectory(dir.file("groups.tmpDirect")));
    // The name fits the pattern, yet the link must stay. The listing below still shows it, because
    // listPlainFiles follows links.
    ASSERT_EQ(::symlink("groups", dir.file("groups.tmpLinked").c_str()), 0);
    EXPECT_EQ(removeAtomicWriteLeftovers(dir.file("groups")), 2);
    std::vector<std::string> left;
    for (const DirEntry& e : listPlainFiles(dir.path())) left.push_back(e.name);
    const std::vector<std::string> expected{
        "groups",          "groups.bad.tmpK1lled", "groups.tmp-bC123", "groups.tmpLinked",
        "groups.tmpShort", "groups.tmpTooLong1",   "other.tmpK1lled",  "xgroups.tmpK1lled"};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(isDirectory(dir.file("groups.tmpDirect")));
    // The file groups.bad itself doesn't exist; its leftover is found by name alone.
    EXPECT_EQ(removeAtomicWriteLeftovers(dir.file("groups.bad")), 1);
    EXPECT_EQ(removeAtomicWriteLeftovers(dir.file("missing/groups")), 0);
}

}  // namespace
}  // namespace ql

// "Refresh" of Host News Groups without a server: the fetcher's place, the
// backup copy, the fetcher's start (a stand-in script records what it got)
// and telling a new list from the old one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harvester/launch/GroupListRefresh.h"
#include "platform/FileSystem.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(GroupListRefresh, TheFetcherBesideTheProgram) {
    test::TestDir dir;
    EXPECT_EQ(fetcherPath("/opt/ql"), "/opt/ql/grpfetch");
    EXPECT_EQ(fetcherPath("/opt/ql/"), "/opt/ql/grpfetch");
    EXPECT_FALSE(fetcherPresent(fetcherPath(dir.path())));
    dir.write("grpfetch", "#!/bin/sh\n");
    EXPECT_FALSE(fetcherPresent(fetcherPath(dir.path())));  // not executable
    ::chmod(dir.file("grpfetch").c_str(), 0755);
    EXPECT_TRUE(fetcherPresent(fetcherPath(dir.path())));
    EXPECT_FALSE(fetcherPresent(dir.path()));  // a directory
}

TEST(GroupListRefresh, TheOldListSurvivesAsABackup) {
    test::TestDir dir;
    const std::string list = dir.file("news.example.com");
    dir.write("news.example.com.old", "older\n");
    keepOldList(list);  // no list: no backup either
    EXPECT_FALSE(test::fileExists(list + ".old"));
    dir.write("news.example.com", "Jan 05 2001/010105 123456\n1\nalt.test\n");
    keepOldList(list);
    EXPECT_EQ(test::readFile(list + ".old"), test::readFile(list));
}

TEST(GroupListRefresh, TheLoginTravelsInTheEnvironmentOnly) {
    test::TestDir dir;
    const std::string out = dir.file("seen");
    dir.write("fetcher",
              "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$QL_NNTP_USER\" "
              "\"$QL_NNTP_PASS\" > '" +
                  out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    ::chmod(dir.file("fetcher").c_str(), 0755);
    ::setenv("QL_NNTP_USER", "inherited", 1);
    ::setenv("QL_NNTP_PASS", "inherited-secret", 1);
    struct Case {
        const char* login;
        const char* password;
        const char* seen;
    };
    const Case cases[] = {
        {"user", "secret word", "1|host:119|user|secret word\n"},
        {"user", "", "1|host:119||\n"},
        {"", "secret", "1|host:119||\n"},
    };
    for (const Case& c : cases) {
        ::unlink(out.c_str());
        ASSERT_TRUE(startFetcher(dir.file("fetcher"), "host:119", c.login, c.password));
        ASSERT_TRUE(test::waitFor([&] { return test::fileExists(out); }));
        EXPECT_EQ(test::readFile(out), c.seen);
    }
    ::unsetenv("QL_NNTP_USER");
    ::unsetenv("QL_NNTP_PASS");
    EXPECT_FALSE(startFetcher(dir.file("missing"), "host", "", ""));
}

TEST(GroupListRefresh, ANewListIsToldFromTheOldOne) {
    test::TestDir dir;
    const std::string list = dir.file("list");
    const FileStamp none = fileStamp(list);
    EXPECT_FALSE(none.exists);
    EXPECT_FALSE(isNewFile(none, list));
    dir.write("list", "same\n");
    EXPECT_TRUE(isNewFile(none, list));
    const FileStamp old = fileStamp(list);
    EXPECT_FALSE(isNewFile(old, list));
    // The same bytes written again within the same instant: a new file all the same.
    ASSERT_TRUE(writeFileAtomically(list, "same\n", 0644));
    EXPECT_TRUE(isNewFile(old, list));
}

}  // namespace
}  // namespace ql

/*
 * Runs updateNetscapeNews on real .rc files in a temporary directory and compares their whole
 * content afterwards, so a change to a neighbouring line shows as well. The fixture makes the
 * ns/news directory and logs to a file, which the tests read back to tell a logged failure from a
 * silent one.
 */
#include "harvester/netscape/NetscapeUpdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ActivityLog.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

class NetscapeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir(dir.file("ns").c_str(), 0755);
        mkdir(dir.file("ns/news").c_str(), 0755);
        setLogFile(dir.file("log").c_str());
        setLogEnabled(1);
    }
    void TearDown() override { setLogEnabled(0); }
    // Closes the log before reading it; the last test goes on logging after this call and reads
    // again.
    std::string log() {
        closeLog();
        return dir.read("log");
    }

    test::TestDir dir;
};

TEST_F(NetscapeTest, ReplacesOnlyTheSubscribedGroupLine) {
    // Only the first alt.test line with a colon changes, and its whole list 1-10,12 becomes
    // 1-5000.
    const std::string before =
        "alt.other: 1-20\nalt.test! 1-3\nalt.test: 1-10,12\nalt.test: 1-99\nlast.group: 4";
    dir.write("ns/news/feed.rc", before);
    updateNetscapeNews(dir.path() + "/ns/", "feed.example.net", "alt.test", 5000);
    EXPECT_EQ(dir.read("ns/news/feed.rc"),
              "alt.other: 1-20\nalt.test! 1-3\nalt.test: 1-5000\nalt.test: 1-99\nlast.group: 4");
    EXPECT_NE(log().find("Updating Netscape News...\nNetscape News groups file updated.\n"),
              std::string::npos);
}

TEST_F(NetscapeTest, UnknownOrUnsubscribedGroupLeavesContentAndZeroGivesOneToZero) {
    dir.write("ns/news/localhost.rc", "alt.test! 1-3\n");
    // The port is not part of the file name: localhost:1119 leads to localhost.rc.
    updateNetscapeNews(dir.path() + "/ns/", "localhost:1119", "alt.test", 7);
    EXPECT_EQ(dir.read("ns/news/localhost.rc"), "alt.test! 1-3\n");
    dir.write("ns/news/localhost.rc", "alt.zero: 1-9\n");
    updateNetscapeNews(dir.path() + "/ns/", "localhost", "alt.zero", 0);
    EXPECT_EQ(dir.read("ns/news/localhost.rc"), "alt.zero: 1-0\n");
}

TEST_F(NetscapeTest, FailuresAreLoggedAndLeaveTheFile) {
    // An empty host or directory ends the update before it logs, so no log file appears.
    updateNetscapeNews(dir.path() + "/ns/", "", "alt.test", 7);
    updateNetscapeNews("", "feed", "alt.test", 7);
    EXPECT_FALSE(test::fileExists(dir.file("log")));
    updateNetscapeNews(dir.path() + "/ns/", "missing.host", "alt.test", 7);
    EXPECT_NE(log().find("Can't find Netscape News groups file!\n\"" + dir.path() +
                         "/ns/news/missing.rc\""),
              std::string::npos);
    if (geteuid() == 0) return;  // root writes into read-only directories
    dir.write("ns/news/feed.rc", "alt.test: 1-2\n");
    // The file itself stays writable here; the update must still fail, because it cannot write in
    // the directory.
    chmod(dir.file("ns/news").c_str(), 0555);
    updateNetscapeNews(dir.path() + "/ns/", "feed", "alt.test", 7);
    chmod(dir.file("ns/news").c_str(), 0755);
    EXPECT_EQ(dir.read("ns/news/feed.rc"), "alt.test: 1-2\n");
    EXPECT_NE(log().find("Failed to update Netscape News groups file"), std::string::npos);
    // A file the user may not write, in a directory he may.
    chmod(dir.file("ns/news/feed.rc").c_str(), 0444);
    updateNetscapeNews(dir.path() + "/ns/", "feed", "alt.test", 7);
    EXPECT_EQ(dir.read("ns/news/feed.rc"), "alt.test: 1-2\n");
}

}  // namespace
}  // namespace ql

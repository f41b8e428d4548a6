// Damaged configuration files: what the reader skips or cannot take whole
// is named in a warning, and the original is kept as "groups.bad".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

const std::string kHead = "Config\n    MaxNumParts=20\n    NumServers=2\n";
const std::string kServers =
    "Server\n    Name=news.one\n    NumGroups=2\n    Group=alt.a,5,0k,Expanded,Include\n"
    "    Group=alt.b,6,0k,Expanded,Include\n"
    "Server\n    Name=news.two\n    NumGroups=1\n    Group=alt.c,7,0k,Expanded,Include\n";

TEST(ConfigDamage, EachDamagedFileIsKeptAndNamedInTheLog) {
    // 1048576 letters in one line. The two servers expected in that row show that reading goes on
    // properly after the cut line.
    const std::string megabyteLine = "    OutputDir=" + std::string(1 << 20, 'o') + "\n";
    std::string garbage;
    // The same bytes in each run. As 7919 is odd, every 256 steps pass through all 256 byte
    // values, so NUL and newline are among them and the very first byte is NUL.
    for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    const struct {
        const char* what;
        std::string text;
        std::string warning;  // a part of the first warning
        size_t servers;       // read all the same
    } cases[] = {
        {"negative NumServers", "Config\n    NumServers=-5\n" + kServers,
         "line 3: not read, nor the 8 lines after it: \"Server\"", 0},
        {"negative NumGroups",
         kHead + "Server\n    Name=news.one\n    NumGroups=-3\n    Group=alt.a,5,0k,E,I\n",
         "line 6: negative number of groups: \"NumGroups=-3\"", 1},
        {"group line without =",
         kHead + "Server\n    Name=news.one\n    NumGroups=2\n    alt.a,5,0k\n"
                 "    Group=alt.b,6,0k\n",
         "line 7: group line without \"=\", skipped: \"alt.a,5,0k\"", 1},
        {"group line without a comma",
         kHead + "Server\n    Name=news.one\n    NumGroups=1\n    Group=alt.a\n",
         "line 7: group line without a comma, its name lost: \"Group=alt.a\"", 1},
        {"connections out of range",
         kHead + "Server\n    Name=news.one\n    Connections=99\n    NumGroups=0\n",
         "line 6: connections outside 1..50, the nearest taken: \"Connections=99\"", 1},
        {"compress neither 0 nor 1",
         kHead + "Server\n    Name=news.one\n    Compress=yes\n    NumGroups=1\n"
                 "    Group=alt.a,5,0k,E,I\n",
         "line 6: compress neither 0 nor 1, off taken: \"Compress=yes\"", 1},
        {"a 1 MB line", kHead + megabyteLine + kServers,
         "line 4: line longer than 1023 characters, cut: \"OutputDir=ooo", 2},
        {"binary garbage", garbage, "line 1: not the \"Config\" line, skipped", 0},
        {"unknown key", "Config\n    NoSuchKey=1\n    NumServers=2\n" + kServers,
         "line 2: unknown setting, skipped: \"NoSuchKey=1\"", 2},
        {"not a number", "Config\n    MaxNumParts=many\n    NumServers=2\n" + kServers,
         "line 2: not a number, read as 0: \"MaxNumParts=many\"", 2},
        {"servers beyond NumServers", "Config\n    NumServers=1\n" + kServers,
         "line 8: not read, nor the 3 lines after it: \"Server\"", 1},
        {"a malformed server name",
         kHead + "Server\n    Name=[::1,u,p\n    NumGroups=0\n" +
             "Server\n    Name=::1:119\n    NumGroups=0\n",
         "line 5: not a server name (The \"[\" before an IPv6 address needs its \"]\": [v6] or "
         "[v6]:port), kept as written: \"Name=[::1,u,p\"",
         2},
    };
    for (const auto& c : cases) {
        test::TestDir dir;
        const std::string file = dir.file("groups");
        dir.write("groups", c.text);
        // An older copy is in place beforehand, so the comparison below also proves that it gets
        // replaced.
        dir.write("groups.bad", "an older damaged file");
        // The log must be open before readConfig(), as the warnings are looked up in it
        // afterwards.
        setLogFile(dir.file("log").c_str());
        setLogEnabled(1);
        Config config;
        // The log is read back through this field, so it has to name the test's file for texts
        // that have no LogFile setting.
        config.LogFile = dir.file("log");
        std::vector<std::string> warnings = readConfig(config, file);
        setLogEnabled(0);
        closeLog();
        // At least the damage and the notice about the kept original. This is an ASSERT because
        // the lines below use the first and the last element.
        ASSERT_GE(warnings.size(), 2u) << c.what;
        // rfind() with position 0 finds the text only at the very start, so this tests the
        // beginning of the warning.
        EXPECT_EQ(warnings[0].rfind("Warning: \"" + file + "\" ", 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.what << ": " << warnings[0];
        EXPECT_EQ(warnings.back(),
                  "Warning: the original of \"" + file + "\" is kept as \"" + file + ".bad\"");
        // Compared as a bool, so a mismatch does not print a megabyte or raw bytes.
        EXPECT_TRUE(dir.read("groups.bad") == c.text) << c.what;
        struct stat st {};
        ASSERT_EQ(stat(dir.file("groups.bad").c_str(), &st), 0);
        // The copy can hold logins and passwords like the file itself, so only the owner may read
        // it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        EXPECT_EQ(config.servers.size(), c.servers) << c.what;
        // Each warning is in the log (this file's LogFile setting may point elsewhere).
        const std::string log = test::readFile(config.LogFile);
        for (const std::string& w : warnings) {
            // With the newline added, the warning must reach to the end of its log line and not be
            // cut there.
            EXPECT_NE(log.find(w + "\n"), std::string::npos) << c.what << ": " << w;
        }
    }
}

TEST(ConfigDamage, ASoundFileGivesNoWarningAndNoCopy) {
    test::TestDir dir;
    // Every form of a server name is sound.
    const std::string more =
        "Server\n    Name=[::1]\n    NumGroups=0\nServer\n    Name=[2001:db8::7]:8119\n"
        "    NumGroups=0\nServer\n    Name=nntps://[::1]:563,u,p\n    NumGroups=0\n"
        "Server\n    Name=NNTPS://news.three:8563\n    NumGroups=0\n";
    // Comment lines and a blank line before "Config" are no damage.
    dir.write("groups", "#\n# Abandon all hope, Ye who edit here\n#\n\n" + kHead + kServers);
    Config config;
    EXPECT_TRUE(readConfig(config, dir.file("groups")).empty());
    EXPECT_EQ(config.servers.size(), 2u);
    // Two servers from kServers and four from more. The count has to match, since servers beyond
    // it give a warning, as the table above shows.
    dir.write("groups", "Config\n    NumServers=6\n" + kServers + more);
    Config six;
    EXPECT_TRUE(readConfig(six, dir.file("groups")).empty());
    ASSERT_EQ(six.servers.size(), 6u);
    // The third server of more: scheme, brackets and port stay in the host, while ",u,p" is split
    // off as login and password.
    EXPECT_EQ(six.servers[4].host, "nntps://[::1]:563");
    EXPECT_FALSE(test::fileExists(dir.file("groups.bad")));
    EXPECT_FALSE(test::fileExists(dir.file("groups.bad")));
    // Written and read again: still sound.
    ASSERT_TRUE(writeConfig(config, dir.file("groups"), config.servers));
    Config again;
    EXPECT_TRUE(readConfig(again, dir.file("groups")).empty());
    EXPECT_EQ(again.servers.size(), 2u);
}

}  // namespace
}  // namespace ql

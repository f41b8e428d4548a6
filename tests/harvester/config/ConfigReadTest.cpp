/*
 * Checks what readConfig makes of a "groups" file: settings first, then server blocks with their
 * group lines. Most tests hand a text to readText, which stores it in a temporary directory and
 * returns the Config read from it, so that expected values can stand beside the text.
 * splitNameValue, which parts a Name value into host, login and password, is also called directly.
 * The last test covers a side effect: reading also sets up the activity log, whose state outlives
 * a single test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Ends with the Config line, so a test appends its indented key lines directly after it.
const std::string kHeader = "#\n# Abandon all hope, Ye who edit here\n#\n\nConfig\n";

// Reads into a fresh Config, so a key that the text leaves out shows its default in the result.
Config readText(const std::string& text) {
    test::TestDir dir;
    dir.write("groups", text);
    Config c;
    readConfig(c, dir.file("groups"));
    return c;
}

TEST(ConfigRead, DefaultsAndSocksServerFromTheEnvironment) {
    ::unsetenv("SOCKS_SERVER");
    // The constructor reads SOCKS_SERVER, so the variable has to be gone before this line or the
    // two empty Socks checks would depend on the caller's environment.
    Config c;
    EXPECT_EQ(c.LogFile, "logfile.txt");
    EXPECT_EQ(c.SocksServer, "");
    EXPECT_EQ(c.SocksEnabled, 0);
    EXPECT_EQ(c.LineCullAmount, 5);
    EXPECT_EQ(c.HeaderCacheSize, 128);
    EXPECT_EQ(c.MultipartFullStop, 2);
    EXPECT_EQ(c.LoggingEnabled, 1);
    EXPECT_EQ(c.UserInterface, (std::array<int32_t, 5>{0, 0, 0, 0, 1800}));
    ::setenv("SOCKS_SERVER", ("user:pw@proxy:1081" + std::string(100, 'x')).c_str(), 1);
    Config s;
    ::unsetenv("SOCKS_SERVER");
    // The variable held 18 + 100 = 118 characters and is cut to 79. The check comes after
    // unsetenv, so s must hold a copy of its own.
    EXPECT_EQ(s.SocksServer.size(), 79u);
    EXPECT_EQ(s.SocksEnabled, 1);

    // A missing file leaves the defaults and records the name.
    Config m;
    readConfig(m, "/nonexistent/groups");
    EXPECT_EQ(m.fileName, "/nonexistent/groups");
    EXPECT_EQ(m.MaxPartLines, 40000);
    EXPECT_TRUE(m.servers.empty());
}

// The text mixes CRLF and LF, tabs and blanks, and has a header unlike the usual one, none of
// which may matter.
TEST(ConfigRead, ValuesAreCutTrimmedAndParsed) {
    std::string longValue(600, 'v');
    Config c = readText(
        "# any comment\r\n\r\nConfig\r\n"
        "    OutputDir=/out\r\n"
        "\tPartsDir=/parts/  \r\n"
        "    NetscapeDir=\n"
        "    FilterFile=" +
        longValue +
        "\n"
        "    MaxNumParts=12abc\n"
        "    MaxPartLines=junk\n"
        "    PriorityValue=-9\n"
        "    BandwidthLimit=1234.5\n"
        "    TimeStamp=4000000000\n"
        "    SmallIcons=1\n"
        "    PostProcessCommand=a=b c\n"
        "    SocksServer=" +
        std::string(100, 's') + "\n");
    // A directory gets a closing slash if it has none. /parts/ keeps its single one, and the empty
    // NetscapeDir stays empty instead of turning into the root directory.
    EXPECT_EQ(c.OutputDir, "/out/");
    EXPECT_EQ(c.PartsDir, "/parts/");
    EXPECT_EQ(c.NetscapeDir, "");
    EXPECT_EQ(c.FilterFile, std::string(512, 'v'));
    EXPECT_EQ(c.MaxNumParts, 12);
    // Text without leading digits gives 0, not the default 40000: a key that is present replaces
    // the default even when its value is unusable.
    EXPECT_EQ(c.MaxPartLines, 0);
    EXPECT_EQ(c.PriorityValue, -9);
    EXPECT_DOUBLE_EQ(c.BandwidthLimit, 1234.5);
    // Above 2147483647, so this fails if the stamp is ever parsed or kept as a signed 32-bit
    // number.
    EXPECT_EQ(c.TimeStamp, 4000000000u);
    // Only the first = parts key from value; later ones belong to the value.
    EXPECT_EQ(c.PostProcessCommand, "a=b c");
    EXPECT_EQ(c.SocksServer.size(), 79u);
}

// The three flags are the characters at positions 0, 2 and 4 minus '0', the fourth number starts
// at position 6, and the fifth follows the next comma from there. In "10,1,0,5,9" positions 2 and
// 4 hold commas, and ',' - '0' is 44 - 48 = -4. Position 6 is a comma as well, so the fourth
// number reads 0 and the fifth 5.
TEST(ConfigRead, UserInterfaceCharacterPositions) {
    struct Case {
        const char* value;
        std::array<int32_t, 5> expected;
    } cases[] = {
        {"1,1,0,12,600", {1, 1, 0, 12, 600}},
        {"0,0,1,3", {0, 0, 1, 3, 1800}},  // no fifth field: left as it was
        {"1,1", {1, 1, 0, 0, 1800}},      // short value: fields beyond its end read 0
        {"", {0, 0, 0, 0, 1800}},
        {"1,0,1,,77", {1, 0, 1, 0, 77}},
        {"10,1,0,5,9", {1, -4, -4, 0, 5}},  // positions, not fields
    };
    for (const auto& k : cases) {
        // Needs a new Config for each case: the expected 1800 is the default that a missing fifth
        // number leaves standing.
        Config c = readText(kHeader + "    UserInterface=" + k.value + "\n");
        EXPECT_EQ(c.UserInterface, k.expected) << k.value;
    }
}

// Three separators are understood: a comma, the 23-character text and the 23-byte sequence. When
// one of the long ones is present, commas are ordinary characters, so "u,x" stays one login. With
// commas alone, only the first two split, and the password keeps the rest: "pa,ss".
TEST(ConfigRead, NameValueSplit) {
    const std::string text = "|^8d03v91ilncb025!@#$`~";
    const std::string bytes =
        "\x9F\x9B\x97\x24\x09\x95\x62\x21\x24\x39\x38\x32\x29\x92\x69\x43\x16\x82\x56\x87\x03\x92"
        "\x4D";
    // Guards the two literals: a slip in either would otherwise show up as puzzling failures in
    // the cases below.
    ASSERT_EQ(text.size(), 23u);
    ASSERT_EQ(bytes.size(), 23u);
    struct Case {
        std::string value, host, login, password;
    } cases[] = {
        {"news.host", "news.host", "", ""},
        {"news.host,,", "news.host", "", ""},
        {"h,user", "h", "user", ""},
        {"h,user,pa,ss", "h", "user", "pa,ss"},
        {"h" + text + "u,x" + text + "p,w", "h", "u,x", "p,w"},
        {"h" + bytes + "user" + bytes + "pw", "h", "user", "pw"},
        {"h" + text + "rest,of,it", "h", "rest,of,it", ""},
        {std::string(300, 'h') + "," + std::string(40, 'l') + "," + std::string(40, 'p'),
         std::string(255, 'h'), std::string(31, 'l'), std::string(31, 'p')},
    };
    for (const auto& k : cases) {
        // Filled beforehand, so that a part missing from the value passes only if splitNameValue
        // clears it.
        std::string host = "x", login = "x", password = "x";
        splitNameValue(k.value, host, login, password);
        EXPECT_EQ(host, k.host) << k.value;
        EXPECT_EQ(login, k.login) << k.value;
        EXPECT_EQ(password, k.password) << k.value;
    }
}

// Covers the group line format name,next,cull,view,use. The key before = is not checked (X= works
// like Group=), the k after the cull size is dropped, and a bare c or s counts like Collapsed or
// Skip. Empty numbers read as 0.
TEST(ConfigRead, ServerBlocksAndGroupLines) {
    Config c = readText(kHeader +
                        "    NumServers=3\n"
                        "\n"
                        "Server\n"
                        "    Name=one,u,p\n"
                        "    NumGroups=5\n"
                        "    Group=alt.binaries.test,1200,50k,Collapsed,Skip\n"
                        "    Group=alt.b,5\n"
                        "    Group=alt.c\n"
                        "    Group=alt.d,,,c,s\n"
                        "    X=" +
                        std::string(300, 'g') +
                        ",1,2k,expanded,include\n"
                        "Server\n"
                        "    Name=two\n"
                        "    NumGroups=4\n"
                        "    Group=only.one,7,8k,Expanded,Include\n"
                        "Server\n"
                        "    NumGroups=1\n"
                        "    Group=g,1,1k,C,S\n");
    ASSERT_EQ(c.servers.size(), 3u);
    EXPECT_EQ(c.NumServers, 3);
    const auto& g = c.servers[0].groups;
    // Five lines give five entries, because the line without a comma still takes up a place, as an
    // empty entry.
    ASSERT_EQ(g.size(), 5u);
    struct Expect {
        std::string name;
        int32_t next, cull;
        int collapsed, skip;
    } expected[] = {
        {"alt.binaries.test", 1200, 50, 1, 1},
        {"alt.b", 5, 0, 0, 0},
        {"", 0, 0, 0, 0},  // no comma: not even the name is taken
        {"alt.d", 0, 0, 1, 1},
        {std::string(255, 'g'), 1, 2, 0, 0},
    };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g[i].name, expected[i].name) << i;
        EXPECT_EQ(g[i].nextArticle, expected[i].next) << i;
        EXPECT_EQ(g[i].cullSize, expected[i].cull) << i;
        EXPECT_EQ(g[i].collapsed, expected[i].collapsed) << i;
        EXPECT_EQ(g[i].skip, expected[i].skip) << i;
    }
    EXPECT_EQ(c.servers[0].password, "p");
    // Fewer group lines than announced: the next server is still read.
    EXPECT_EQ(c.servers[1].host, "two");
    // The list holds the one group found, not the four announced. ASSERT stops the test here
    // before groups[0] is touched.
    ASSERT_EQ(c.servers[1].groups.size(), 1u);
    EXPECT_EQ(c.servers[1].groups[0].name, "only.one");
    // No Name line: the group line is the second of the two lines read for
    // Name and NumGroups, ends them and is lost.
    EXPECT_EQ(c.servers[2].host, "");
    EXPECT_EQ(c.servers[2].groups.size(), 0u);
}

// NumServers is an upper limit when read and afterwards holds the number of blocks found: 2
// announced with 1 present ends as 1, and without the key no block is read at all. "Servers" shows
// that the opening word must match as a whole. In the last case a remainder of the 1500-character
// value taken as a line of its own would have no = and would end the settings before NumServers.
TEST(ConfigRead, WhereTheServerBlocksEnd) {
    const std::string server = "Server\n    Name=h\n    NumGroups=1\n    Group=g,1,1k,C,S\n";
    struct Case {
        const char* what;
        std::string text;
        size_t servers;
        int32_t numServers;
    } cases[] = {
        {"more announced than present", kHeader + "    NumServers=2\n" + server, 1, 1},
        {"no NumServers line", kHeader + server, 0, 0},
        {"NumServers 0", kHeader + "    NumServers=0\n" + server, 0, 0},
        {"unknown key is skipped",
         kHeader + "    Bogus=1\n    NumServers=1\n    LogSpawn=1\n" + server, 1, 1},
        {"line without = ends the settings", kHeader + "    NumServers=1\n    garbage\n" + server,
         0, 0},
        {"block must begin with Server", kHeader + "    NumServers=1\nServers\n    Name=h\n", 0, 0},
        {"a stray key line in a block is lost",
         kHeader + "    NumServers=2\nServer\n    Group=g,1,1k,C,S\n" + server, 2, 2},
        {"a line without = among the groups is lost",
         kHeader +
             "    NumServers=2\nServer\n    Name=a\n    NumGroups=3\n    Group=g\n    junk\n" +
             server,
         2, 2},
        {"over-long line is cut, not split",
         kHeader + "    PostProcessCommand=" + std::string(1500, 'c') + "\n    NumServers=1\n" +
             server,
         1, 1},
    };
    for (const auto& k : cases) {
        Config c = readText(k.text);
        EXPECT_EQ(c.servers.size(), k.servers) << k.what;
        EXPECT_EQ(c.NumServers, k.numServers) << k.what;
    }
    // These look cases up by index, 3 for the unknown key and 8 for the over-long line, so a case
    // inserted earlier in the table shifts them. LogSpawn stands after NumServers, which shows
    // that NumServers does not end the settings.
    Config skipped = readText(cases[3].text);
    EXPECT_EQ(skipped.LogSpawn, 1);
    EXPECT_EQ(readText(cases[8].text).PostProcessCommand, std::string(512, 'c'));
}

TEST(ConfigRead, HandsLogSettingsToTheActivityLog) {
    test::TestDir dir;
    dir.write("groups", kHeader + "    LogFile=" + dir.file("log") + "\n    LoggingEnabled=1\n");
    Config c;
    readConfig(c, dir.file("groups"));
    writeLog("after reading");
    // Switched off before the file is read back, and so that nothing else is added to it.
    setLogEnabled(0);
    EXPECT_EQ(dir.read("log"), "after reading\n");

    dir.write("groups", kHeader + "    LogFile=" + dir.file("log2") + "\n    LoggingEnabled=0\n");
    // The same Config is read into again, so LoggingEnabled must go from 1 to 0. The check below
    // is stricter than an empty log: the file must not even be created.
    readConfig(c, dir.file("groups"));
    writeLog("dropped");
    EXPECT_FALSE(test::fileExists(dir.file("log2")));
    // The log belongs to the whole process. Without this, later tests would inherit a path inside
    // this test's directory.
    setLogFile(nullptr);
}

}  // namespace
}  // namespace ql

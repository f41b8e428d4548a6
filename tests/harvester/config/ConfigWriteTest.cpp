/*
 * Saves settings with writeConfig() and checks the result, either against an exact text or by
 * reading it back with readConfig(). sampleConfig() and sampleServers() are the common input, and
 * kSampleFile is the text they must give, so a change to one needs the matching change in the
 * others. Further tests cover a write that fails, a proxy taken from the environment, the check of
 * the output directory and the options written to the log. Each works in its own TestDir.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"
#include "platform/FileSystem.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

Config sampleConfig() {
    Config c;
    c.OutputDir = "/home/u/QLOutput/";
    c.PartsDir = "/home/u/QLOutput/parts/";
    c.NetscapeDir = "";
    c.SocksServer = "proxy:1080";
    c.SocksEnabled = 1;
    c.LogFile = "logfile.txt";
    c.FilterFile = "filters";
    c.FilterEnabled = 1;
    // The comma belongs to the value, which must come back whole.
    c.PostProcessCommand = "/usr/bin/post, with comma";
    c.PostProcessingEnabled = 1;
    c.BandwidthLimit = 2048.0;
    c.MaxDownloadSize = 700;
    // Does not survive saving: the file gets MaxNumArticles=0 whatever is set here, and the round
    // trip below expects that 0.
    c.MaxNumArticles = 99;
    c.MaxPartAge = 4;
    c.LineCullAmount = 6;
    c.HeaderCacheSize = 256;
    c.TCPSettings = "x";
    c.PriorityClass = 2;
    c.PriorityValue = -7;
    c.MaxNumParts = 50;
    c.MaxPartLines = 5000;
    c.MultipartEnabled = 1;
    c.MultipartFullStop = 1;
    c.LoggingEnabled = 0;
    c.LogSpawn = 1;
    c.FastNameFilterEnabled = 1;
    c.UserInterface = {1, 1, 0, 12, 600};
    return c;
}

// The first server has every part, with a comma inside its password. The second has a login
// without a password, no groups, and connections and compression left at their defaults, so the
// file has only its address and NumGroups=0.
std::vector<ServerEntry> sampleServers() {
    ServerEntry a{"news.example.com:119", "joe", "pw,x", {}};
    // Becomes "Group=alt.binaries.test,1200,50k,Collapsed,Skip"; the two zeros that end the next
    // entry become "Expanded,Include".
    a.groups.push_back({"alt.binaries.test", 1200, 50, 1, 1});
    a.groups.push_back({"alt.pictures", -100, 0, 0, 0});
    a.connections = 8;
    a.compress = true;
    ServerEntry b{"10.0.0.1", "loginonly", "", {}};
    return {a, b};
}

// The "@" stands for the time of writing, which the test fills in. BandwidthLimit is padded with
// blanks to six characters, so the two after 2048 are part of the format. Connections and Compress
// appear only for the first server, as the second has the defaults 1 and off.
const char* const kSampleFile =
    "#\n"
    "# Abandon all hope, Ye who edit here\n"
    "#\n"
    "\n"
    "Config\n"
    "    TimeStamp=@\n"
    "    OutputDir=/home/u/QLOutput/\n"
    "    PartsDir=/home/u/QLOutput/parts/\n"
    "    MaxNumParts=50\n"
    "    MaxPartLines=5000\n"
    "    MultipartEnabled=1\n"
    "    MultipartFullStop=1\n"
    "    NetscapeDir=\n"
    "    SocksServer=proxy:1080\n"
    "    SocksEnabled=1\n"
    "    FilterFile=filters\n"
    "    FilterEnabled=1\n"
    "    FastNameFilterEnabled=1\n"
    "    LogFile=logfile.txt\n"
    "    LogSpawn=1\n"
    "    LoggingEnabled=0\n"
    "    PostProcessCommand=/usr/bin/post, with comma\n"
    "    PostProcessingEnabled=1\n"
    "    BandwidthLimit=2048  \n"
    "    MaxDownloadSize=700\n"
    "    MaxNumArticles=0\n"
    "    MaxPartAge=4\n"
    "    LineCullAmount=6\n"
    "    HeaderCacheSize=256\n"
    "    TCPSettings=x\n"
    "    PriorityClass=2\n"
    "    PriorityValue=-7\n"
    "    UserInterface=1,1,0,12,600\n"
    "    NumServers=2\n"
    "\n"
    "Server\n"
    "    Name=news.example.com:119,joe,pw,x\n"
    "    Connections=8\n"
    "    Compress=1\n"
    "    NumGroups=2\n"
    "    Group=alt.binaries.test,1200,50k,Collapsed,Skip\n"
    "    Group=alt.pictures,-100,0k,Expanded,Include\n"
    "\n"
    "Server\n"
    "    Name=10.0.0.1\n"
    "    NumGroups=0\n";

TEST(ConfigWrite, WritesTheFileByteForByteWithOwnerOnlyMode) {
    test::TestDir dir;
    Config c = sampleConfig();
    // writeConfig() stamps the Config it is given, so the stamp must lie between this moment and
    // the check after the write.
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(writeConfig(c, dir.file("groups"), sampleServers()));
    EXPECT_GE(static_cast<std::time_t>(c.TimeStamp), before);
    EXPECT_LE(static_cast<std::time_t>(c.TimeStamp), std::time(nullptr));
    EXPECT_EQ(c.fileName, dir.file("groups"));
    // Counted from the list passed in; the servers member of c is empty here.
    EXPECT_EQ(c.NumServers, 2);

    std::string expected = kSampleFile;
    expected.replace(expected.find('@'), 1, std::to_string(c.TimeStamp));
    EXPECT_EQ(dir.read("groups"), expected);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("groups").c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so these must be off as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ConfigWrite, ZeroBandwidthAndEmptyServerList) {
    test::TestDir dir;
    Config c;
    ASSERT_TRUE(writeConfig(c, dir.file("groups"), {}));
    std::string text = dir.read("groups");
    // One digit and five blanks, the same width of six as in the sample file.
    EXPECT_NE(text.find("\n    BandwidthLimit=0     \n"), std::string::npos);
    EXPECT_NE(text.find("\n    UserInterface=0,0,0,0,1800\n    NumServers=0\n"), std::string::npos);
    // 17 is the length of that line: 4 blanks, 12 characters and the newline. Nothing may follow
    // it when there are no servers.
    EXPECT_EQ(text.substr(text.size() - 17), "    NumServers=0\n");
}

// SOCKS_SERVER may carry the proxy's password: taken from the environment it
// is used but never written. A "groups" with a proxy of its own keeps it, and
// one the user typed in is written.
TEST(ConfigWrite, SocksServerFromTheEnvironmentIsNotStored) {
    test::TestDir dir;
    ::setenv("SOCKS_SERVER", "ann:s3cret@proxy.example:1081", 1);
    Config c;
    // Has no SocksServer line, which is what lets the environment's value in.
    dir.write("groups", "Config\n    LogFile=log.txt\n    NumServers=0\n");
    readConfig(c, dir.file("groups"));
    EXPECT_EQ(c.SocksServer, "ann:s3cret@proxy.example:1081");
    ASSERT_TRUE(writeConfig(c, dir.file("groups"), {}));
    std::string text = dir.read("groups");
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // The proxy is saved as empty and off, although c still holds the one in use.
    EXPECT_NE(text.find("\n    SocksServer=\n    SocksEnabled=0\n"), std::string::npos) << text;

    Config own;
    // Deliberately the same proxy as in the environment. Comparing the two values is not enough to
    // decide what to save; what counts is that this one came from the file.
    dir.write("groups",
              "Config\n    SocksServer=ann:s3cret@proxy.example:1081\n    SocksEnabled=1\n");
    readConfig(own, dir.file("groups"));
    ASSERT_TRUE(writeConfig(own, dir.file("groups"), {}));
    EXPECT_NE(dir.read("groups").find("\n    SocksServer=ann:s3cret@proxy.example:1081\n"),
              std::string::npos);

    // Never read from a file: the proxy is set straight in the field while the variable is still
    // in place.
    Config typed;
    typed.SocksServer = "other.example:1080";
    ASSERT_TRUE(writeConfig(typed, dir.file("groups"), {}));
    EXPECT_NE(dir.read("groups").find("\n    SocksServer=other.example:1080\n"), std::string::npos);
    ::unsetenv("SOCKS_SERVER");
}

TEST(ConfigWrite, RoundTripKeepsEverythingButTheDocumentedChanges) {
    test::TestDir dir;
    Config c = sampleConfig();
    // Comes back with a slash at its end, one of the two changes that this test allows.
    c.OutputDir = "/no/slash";
    ASSERT_TRUE(writeConfig(c, dir.file("groups"), sampleServers()));

    Config r;
    readConfig(r, dir.file("groups"));
    EXPECT_EQ(r.TimeStamp, c.TimeStamp);
    EXPECT_EQ(r.OutputDir, "/no/slash/");
    EXPECT_EQ(r.MaxNumArticles, 0);
    // The two allowed differences are checked above and then evened out, so the loops below can
    // demand equality for every field they list. It also lets the second write start from the same
    // values as the first.
    r.OutputDir = c.OutputDir;
    r.MaxNumArticles = c.MaxNumArticles;
    for (auto field : {&Config::PartsDir, &Config::NetscapeDir, &Config::LogFile,
                       &Config::FilterFile, &Config::PostProcessCommand, &Config::TCPSettings,
                       &Config::SocksServer, &Config::OutputDir})
        EXPECT_EQ(r.*field, c.*field);
    // A new whole-number setting has to be added to this list to be covered.
    for (auto field :
         {&Config::LineCullAmount, &Config::MaxPartAge, &Config::MaxDownloadSize,
          &Config::MaxNumArticles, &Config::HeaderCacheSize, &Config::PriorityClass,
          &Config::PriorityValue, &Config::MaxNumParts, &Config::MaxPartLines,
          &Config::MultipartEnabled, &Config::MultipartFullStop, &Config::LoggingEnabled,
          &Config::LogSpawn, &Config::PostProcessingEnabled, &Config::FilterEnabled,
          &Config::FastNameFilterEnabled, &Config::SocksEnabled, &Config::NumServers})
        EXPECT_EQ(r.*field, c.*field);
    EXPECT_EQ(r.BandwidthLimit, 2048.0);
    EXPECT_EQ(r.UserInterface, c.UserInterface);

    ASSERT_EQ(r.servers.size(), 2u);
    const ServerEntry& a = r.servers[0];
    EXPECT_EQ(a.host, "news.example.com:119");
    EXPECT_EQ(a.login, "joe");
    // The name line is "news.example.com:119,joe,pw,x": only the first two commas separate, and
    // the rest is the password.
    EXPECT_EQ(a.password, "pw,x");
    EXPECT_EQ(a.connections, 8);
    // The file has no Connections line for this server, and a missing one reads as 1.
    EXPECT_EQ(r.servers[1].connections, 1);
    EXPECT_TRUE(a.compress);
    EXPECT_FALSE(r.servers[1].compress);
    ASSERT_EQ(a.groups.size(), 2u);
    EXPECT_EQ(a.groups[1].name, "alt.pictures");
    EXPECT_EQ(a.groups[1].nextArticle, -100);
    // A login without a password is not saved.
    EXPECT_EQ(r.servers[1].host, "10.0.0.1");
    EXPECT_EQ(r.servers[1].login, "");

    // Written again, the file is the same text.
    std::string first = dir.read("groups");
    ASSERT_TRUE(writeConfig(r, dir.file("groups"), r.servers));
    std::string second = dir.read("groups");
    // The two writes may fall in different seconds, so the texts are compared from the end of the
    // TimeStamp line on. The position found in the first also fits the second, as the lines before
    // it are fixed.
    size_t at = first.find("TimeStamp=");
    EXPECT_EQ(first.substr(first.find('\n', at)), second.substr(second.find('\n', at)));
}

TEST(ConfigWrite, FailedWriteLeavesTheOldFile) {
    test::TestDir dir;
    Config c = sampleConfig();
    ASSERT_TRUE(writeConfig(c, dir.file("groups"), sampleServers()));
    std::string old = dir.read("groups");
    {
        // The sample text is far longer than 100 bytes, so the write cannot be completed under
        // this limit.
        test::FileSizeLimit full(100);
        c.OutputDir = "/changed/";
        EXPECT_FALSE(writeConfig(c, dir.file("groups"), sampleServers()));
    }
    // The changed OutputDir must not show up: a failed write leaves the earlier text whole.
    EXPECT_EQ(dir.read("groups"), old);
    EXPECT_EQ(listPlainFiles(dir.path()).size(), 1u);  // no temporary file left behind
    // A directory that does not exist is not created; the write just reports failure.
    EXPECT_FALSE(writeConfig(c, dir.file("missing/groups"), {}));
}

// 0 means that a file could be made under the given prefix, 1 that it could not. The prefix is
// joined to the file name without adding a slash, so "missing" without one gives a name inside dir
// and passes, while "missing/" needs a directory that is not there.
TEST(ConfigWrite, CheckOutputDir) {
    test::TestDir dir;
    Config c;
    struct Case {
        std::string outputDir;
        int expected;
    } cases[] = {{dir.path() + "/", 0},
                 {dir.file("missing/"), 1},
                 {"", 0},
                 // Pasted as it is, like the group directories: this tests dir itself.
                 {dir.file("missing"), 0}};
    for (const auto& k : cases) {
        c.OutputDir = k.outputDir;
        EXPECT_EQ(checkOutputDir(c), k.expected) << k.outputDir;
    }
    EXPECT_TRUE(listPlainFiles(dir.path()).empty());
    // With an empty OutputDir the trial file goes to the current directory, which the check of dir
    // above does not cover.
    EXPECT_FALSE(fileExists("quarlen_test.abc"));
}

TEST(ConfigFile, OptionsDumpHasNoServerSecrets) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    Config c;
    c.OutputDir = "/out/";
    c.servers.push_back({"news.host", "joe", "s3cret", {}});
    logOptions(c);
    setLogEnabled(0);
    std::string text = dir.read("log");
    // 29 characters: 9 for "Options:" and its newline, 20 for the OutputDir line. The dump thus
    // starts the log with nothing before it.
    EXPECT_EQ(text.substr(0, 29), "Options:\n    OutputDir=/out/\n");
    EXPECT_NE(text.find("\n    LogFile=logfile.txt\n"), std::string::npos);
    EXPECT_NE(text.find("\n    PriorityValue=0\n    BandwidthLimit=0     \n"), std::string::npos);
    // The heading and 22 settings, one to a line. A setting added to the dump changes this count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
    // The server entry was put in only for this: neither its password nor its host may get into
    // the log.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("news.host"), std::string::npos);
}

}  // namespace
}  // namespace ql

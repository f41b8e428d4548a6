// The grpfetch program as the harvester starts it: exit codes, its messages
// on standard error under the offscreen platform, the file in its working
// directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/fetcher/RecordingStatus.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

class Grpfetch : public ::testing::Test {
  protected:
    // Runs grpfetch in dir with environment settings env and arguments args;
    // its exit status. Standard error goes to dir/stderr.
    int run(const std::string& env, const std::string& args) {
        return test::runShell("cd '" + dir.path() +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                              "-u QL_NNTP_USER -u QL_NNTP_PASS -u SOCKS_SERVER " +
                              env + " '" QL_BINARY_DIR "/bin/grpfetch' " + args + " 2>stderr");
    }
    std::string stderrText() { return dir.read("stderr"); }

    test::TestDir dir;
};

TEST_F(Grpfetch, ExitCodesAndMessages) {
    EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", ""), 2);
    EXPECT_NE(stderrText().find("Group Download: Give server as argument\n"), std::string::npos);

    // A malformed name is refused before anything is looked up or written.
    for (const char* name : {"[::1", "::1:119", "news:0"}) {
        EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", std::string("'") + name + "'"), 2) << name;
        EXPECT_NE(stderrText().find(std::string("Group Download: \"") + name +
                                    "\" is not a server name: "),
                  std::string::npos)
            << name << ": " << stderrText();
        EXPECT_FALSE(test::fileExists(dir.file(name))) << name;
    }

    EXPECT_EQ(run("", "127.0.0.1:1"), 2);                        // no display at all
    EXPECT_EQ(run("QT_QPA_PLATFORM=nosuch", "127.0.0.1:1"), 2);  // one that cannot start

    std::string unreachable;
    {
        test::ScriptedNntpServer gone;
        unreachable = gone.address();
    }
    EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", unreachable), 1);  // the fetch failed
    EXPECT_NE(stderrText().find("Group Download: Failed to connect to " + unreachable + "\n"),
              std::string::npos);
    EXPECT_FALSE(test::fileExists(dir.file(unreachable)));
}

TEST_F(Grpfetch, OptionsAreNoServerNames) {
    // --help needs no display and connects nowhere.
    EXPECT_EQ(test::runShell("cd '" + dir.path() + "' && env -u DISPLAY -u QT_QPA_PLATFORM '" +
                             QL_BINARY_DIR "/bin/grpfetch' --help >out 2>stderr"),
              0);
    EXPECT_EQ(dir.read("out").rfind("usage: grpfetch SERVER[:PORT] [USER PASSWORD]\n", 0), 0u);
    EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", "-x"), 2);
    EXPECT_NE(stderrText().find("grpfetch: unknown option -x\n"), std::string::npos);
    EXPECT_FALSE(test::fileExists(dir.file("--help")));
    EXPECT_FALSE(test::fileExists(dir.file("-x")));
}

TEST_F(Grpfetch, ArgumentsThatLookLikeQtOptionsAreTheLogin) {
    test::ScriptedNntpServer server;
    server.send("200 ready\r\n")
        .reply("authinfo user -style\r\n", "381 more\r\n")
        .reply("authinfo pass -reverse\r\n", "281 welcome\r\n")
        .reply("list\r\n", "215 list\r\nalt.test 1 1 y\r\n.\r\n")
        .expectClientClose();
    EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", server.address() + " -style -reverse"), 0);
    server.finish();
    std::vector<std::string> lines = test::lines(dir.read(server.address()));
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + std::min<size_t>(1, lines.size()), lines.end()),
        (std::vector<std::string>{"1", "alt.test"}))
        << stderrText();
}

TEST_F(Grpfetch, WritesTheFileNamedAfterTheServerWithTheLoginFromTheEnvironment) {
    std::string server, user, password;
    QL_REQUIRE_PEER(server, "QL_INN_AUTH_SERVER");
    QL_REQUIRE_PEER(user, "QL_INN_USER");
    QL_REQUIRE_PEER(password, "QL_INN_PASS");
    EXPECT_EQ(
        run("QT_QPA_PLATFORM=offscreen QL_NNTP_USER='" + user + "' QL_NNTP_PASS='" + password + "'",
            server),
        0);
    std::vector<std::string> lines = test::lines(dir.read(server));
    ASSERT_GE(lines.size(), 3u) << stderrText();
    EXPECT_EQ(lines[1], std::to_string(lines.size() - 2));
    EXPECT_EQ(stderrText().find("Group Download"), std::string::npos) << stderrText();
}

// nntps://: the list arrives over TLS into a file named after the server with
// its slashes as '_'; a certificate for another host is refused with the
// reason in the message, directly and through microsocks, and writes nothing.
TEST_F(Grpfetch, FetchesOverTlsAndRefusesABadCertificate) {
    std::string server, ca, other, proxy;
    QL_REQUIRE_PEER(server, "QL_INN_TLS_SERVER");
    QL_REQUIRE_PEER(ca, "QL_INN_TLS_CA");
    QL_REQUIRE_PEER(other, "QL_INN_TLS_OTHER_HOST");
    QL_REQUIRE_PEER(proxy, "QL_SOCKS_MICRO");
    const std::string env = "QT_QPA_PLATFORM=offscreen SSL_CERT_FILE='" + ca + "'";
    EXPECT_EQ(run(env, server), 0);
    std::string file = server;
    std::replace(file.begin(), file.end(), '/', '_');
    std::vector<std::string> lines = test::lines(dir.read(file));
    ASSERT_GE(lines.size(), 3u) << stderrText();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "alt.test"), lines.end());
    for (const std::string& socks : {std::string(), "SOCKS_SERVER=" + proxy}) {
        EXPECT_EQ(run(env + " " + socks, other), 1);  // the fetch failed
        EXPECT_NE(stderrText().find("Group Download: Failed to connect to " + other +
                                    " (host name mismatch)\n"),
                  std::string::npos)
            << stderrText();
        std::string otherFile = other;
        std::replace(otherFile.begin(), otherFile.end(), '/', '_');
        EXPECT_FALSE(test::fileExists(dir.file(otherFile)));
    }
}

}  // namespace
}  // namespace ql

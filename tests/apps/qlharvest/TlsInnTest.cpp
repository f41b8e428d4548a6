// qlharvest over nntps:// against the TLS readers of tests/support/peers.sh,
// directly and through microsocks: the good certificate harvests the group;
// an expired one, one for another host and a self-signed one are refused
// with their log line and nothing is downloaded. Several articles in flight
// on one TLS connection, directly and through both proxies.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/apps/qlharvest/InnRuns.h"
#include "tests/support/Peers.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

// One row of the first test's table. The first three fields are set when the row is made and
// choose both the setup and the outcome to expect; dir is filled in when the run's directory is
// made and is read again by the checks.
struct HarvestRun {
    // Written as the Name of the server entry and matched again in the log text, so it must keep
    // the form the program logs.
    std::string server;
    std::string socks;   // SOCKS_SERVER, empty for none
    std::string reason;  // the refusal expected, empty when the harvest must work
    std::string dir;
};

TEST(TlsInn, HarvestsOverTlsAndRefusesBadCertificates) {
    std::string good, ca, expired, other, self, proxy;
    QL_REQUIRE_PEER(good, "QL_INN_TLS_SERVER");
    QL_REQUIRE_PEER(ca, "QL_INN_TLS_CA");
    QL_REQUIRE_PEER(expired, "QL_INN_TLS_EXPIRED");
    QL_REQUIRE_PEER(other, "QL_INN_TLS_OTHER_HOST");
    QL_REQUIRE_PEER(self, "QL_INN_TLS_SELF_SIGNED");
    QL_REQUIRE_PEER(proxy, "QL_SOCKS_MICRO");
    TestDir dir;
    const std::string group = "alt.test.tlsharvest" + std::to_string(getpid());
    ASSERT_TRUE(innCtl("newgroup " + group));
    ASSERT_TRUE(postHello(dir, group, "tls.txt"));

    std::vector<HarvestRun> runs;
    for (const std::string& socks : {std::string(), proxy}) {
        runs.push_back({good, socks, "", ""});
        runs.push_back({expired, socks, "certificate has expired", ""});
        runs.push_back({other, socks, "host name mismatch", ""});
        runs.push_back({self, socks, "self-signed certificate", ""});
    }
    // All at once, each in its own directory.
    std::string script;
    for (size_t i = 0; i < runs.size(); ++i) {
        HarvestRun& r = runs[i];
        r.dir = dir.file("run" + std::to_string(i));
        script += prepareRun(dir, "run" + std::to_string(i), r.server, group,
                             "SSL_CERT_FILE='" + ca + "'" +
                                 (r.socks.empty() ? "" : " SOCKS_SERVER='" + r.socks + "'"));
    }
    ASSERT_EQ(runShell(script + "wait"), 0);

    for (const HarvestRun& r : runs) {
        const std::string log = readFile(r.dir + "/log") + readFile(r.dir + "/stdout");
        const std::string what = r.server + " via '" + r.socks + "'";
        const std::string file = r.dir + "/out/" + group + "/tls.txt";
        if (r.reason.empty()) {
            EXPECT_EQ(readFile(file), "hello\n") << what << "\n" << log;
            EXPECT_NE(log.find("Connected to " + r.server + "\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("Error: open"), std::string::npos) << log;
        } else {
            EXPECT_FALSE(fileExists(file)) << what;
            EXPECT_NE(log.find("Error: open - TLS with localhost failed: " + r.reason + "\n"),
                      std::string::npos)
                << what << "\n"
                << log;
            EXPECT_NE(log.find("Error: DownloadThread - " + r.server + " connection failed"),
                      std::string::npos)
                << log;
            // Refused once, not retried: the same certificate would be refused again.
            const std::string line = "TLS with localhost failed";
            EXPECT_EQ(log.find(line), log.rfind(line)) << log;
            EXPECT_EQ(log.find("Processing group"), std::string::npos) << log;
        }
    }
}

// Bodies several TLS records long, with the next articles' commands on the
// wire while one is received: every file arrives whole, the same with and
// without a proxy between.
TEST(TlsInn, SeveralArticlesInFlightOverTlsAndThroughProxies) {
    std::string good, ca, micro, dante;
    QL_REQUIRE_PEER(good, "QL_INN_TLS_SERVER");
    QL_REQUIRE_PEER(ca, "QL_INN_TLS_CA");
    QL_REQUIRE_PEER(micro, "QL_SOCKS_MICRO");
    QL_REQUIRE_PEER(dante, "QL_SOCKS_DANTE");
    TestDir dir;
    const std::string group = "alt.test.tlspipe" + std::to_string(getpid());
    ASSERT_TRUE(innCtl("newgroup " + group));
    ASSERT_EQ(runShell("mkdir '" + dir.file("posts") + "'"), 0);
    constexpr int kArticles = 6;
    std::vector<std::string> contents;
    for (int i = 0; i < kArticles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        contents.push_back(randomBytes(60000 + 7000 * i, 90 + i));
        dir.write(name, contents.back());
        ASSERT_EQ(runShell("cd '" + dir.path() + "' && uuencode " + name + " " + name + " >" +
                           name + ".uu"),
                  0);
        const std::string body = readFile(dir.file(name + ".uu"));
        int lines = 0;
        for (char c : body) lines += c == '\n' ? 1 : 0;
        ASSERT_TRUE(postArticle(
            dir.file("posts"),
            "Path: ql-test!not-for-mail\nFrom: p@example.com\nNewsgroups: " + group +
                "\nSubject: " + name + "\nMessage-ID: <tlspipe" + std::to_string(getpid()) + "." +
                std::to_string(i) + "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
                std::to_string(lines) + "\n\n" + body));
    }
    std::string script;
    const std::vector<std::string> proxies = {"", micro, dante};
    for (size_t r = 0; r < proxies.size(); ++r) {
        script += prepareRun(dir, "run" + std::to_string(r), good, group,
                             "SSL_CERT_FILE='" + ca + "'" +
                                 (proxies[r].empty() ? "" : " SOCKS_SERVER='" + proxies[r] + "'"));
    }
    ASSERT_EQ(runShell(script + "wait"), 0);
    for (size_t r = 0; r < proxies.size(); ++r) {
        const std::string run = dir.file("run" + std::to_string(r));
        const std::string log = readFile(run + "/log") + readFile(run + "/stdout");
        for (int i = 0; i < kArticles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            EXPECT_EQ(readFile(run + "/out/" + group + "/" + name), contents[i])
                << name << " via '" << proxies[r] << "'\n"
                << log;
        }
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace ql::test

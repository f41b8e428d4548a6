// qlharvest through the SOCKS v5 proxies of tests/support/peers.sh with
// SOCKS_SERVER: the server named by a name the proxy resolves, the proxy
// itself named by its IPv6 address; a wrong proxy password logged with the
// proxy's reason; SOCKS_SERVER, password and all, never written into "groups".

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/apps/qlharvest/InnRuns.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

std::string withWrongPassword(const std::string& proxy) {
    const size_t at = proxy.rfind('@');
    return proxy.substr(0, at) + "wrong" + proxy.substr(at);
}

// The proxy's address as the log names it: what follows the login.
std::string proxyAddress(const std::string& proxy) {
    return proxy.substr(proxy.rfind('@') + 1);
}

// The password of user:password@host:port; empty without a login.
std::string passwordOf(const std::string& proxy) {
    const size_t at = proxy.rfind('@');
    if (at == std::string::npos) return {};
    const size_t colon = proxy.find(':');
    return proxy.substr(colon + 1, at - colon - 1);
}

TEST(SocksInn, HarvestsThroughTheProxyAndLogsItsRefusal) {
    std::string server, micro, dante, six;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    QL_REQUIRE_PEER(micro, "QL_SOCKS_MICRO");
    QL_REQUIRE_PEER(dante, "QL_SOCKS_DANTE_AUTH");
    QL_REQUIRE_PEER(six, "QL_SOCKS_MICRO_V6");
    TestDir dir;
    const std::string group = "alt.test.socks" + std::to_string(getpid());
    ASSERT_TRUE(innCtl("newgroup " + group));
    ASSERT_TRUE(postHello(dir, group, "socks.txt"));
    // The name the proxy resolves: localhost, at INN's port.
    const std::string byName = "localhost" + server.substr(server.rfind(':'));
    struct Run {
        std::string socks;
        std::string refusal;  // the proxy's reason, empty when the harvest must work
    };
    std::vector<Run> runs = {
        {micro, ""},
        {dante, ""},
        {withWrongPassword(dante), "user name or password refused"},
    };
    if (six != "none") {
        runs.push_back({six, ""});
        runs.push_back({withWrongPassword(six), "user name or password refused"});
    }
    std::string script;
    for (size_t i = 0; i < runs.size(); ++i) {
        script += prepareRun(dir, "run" + std::to_string(i), byName, group,
                             "SOCKS_SERVER='" + runs[i].socks + "'");
    }
    ASSERT_EQ(runShell(script + "wait"), 0);

    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        const std::string run = dir.file("run" + std::to_string(i));
        const std::string log = readFile(run + "/log") + readFile(run + "/stdout");
        const std::string file = run + "/out/" + group + "/socks.txt";
        if (r.refusal.empty()) {
            EXPECT_EQ(readFile(run + "/status"), "0\n") << r.socks << "\n" << log;
            EXPECT_EQ(readFile(file), "hello\n") << r.socks << "\n" << log;
            EXPECT_NE(log.find("Connected to " + byName + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(readFile(run + "/status"), "3\n") << r.socks << "\n" << log;
            EXPECT_FALSE(fileExists(file)) << r.socks;
            // The proxy says the same to a second try: one attempt, not fifteen.
            const std::string refused =
                "Error: open - SOCKS proxy " + proxyAddress(r.socks) + " refused: " + r.refusal;
            EXPECT_NE(log.find(refused + "\n"), std::string::npos) << r.socks << "\n" << log;
            EXPECT_EQ(log.find(refused), log.rfind(refused)) << r.socks << "\n" << log;
            EXPECT_EQ(log.find("not responding - retrying"), std::string::npos) << log;
        }
        // Used, never stored: neither the proxy nor its password reaches
        // "groups"; the log names the proxy by its address alone.
        const std::string saved = readFile(run + "/groups");
        EXPECT_NE(saved.find("\n    SocksServer=\n"), std::string::npos) << saved;
        EXPECT_EQ(saved.find(proxyAddress(r.socks)), std::string::npos) << saved;
        const std::string password = passwordOf(r.socks);
        if (!password.empty()) {
            EXPECT_EQ(saved.find(password), std::string::npos) << saved;
            EXPECT_EQ(log.find(password), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace ql::test

// NntpClient over nntps:// against the TLS readers of tests/support/peers.sh
// (nnrpd -S with certificates of the test's own CA, trusted through
// SSL_CERT_FILE): a good certificate works directly and through microsocks,
// with the trace in plain NNTP text; an expired one, one for another host
// and a self-signed one are refused with one log line naming the reason; a
// plain server is never fallen back to.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "newsgroup/NewsGroup.h"
#include "nntp/HexDump.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/support/Peers.h"

namespace ql {
namespace {

TEST(NntpTlsName, SchemeAndDefaultPort) {
    struct Case {
        const char* name;
        bool tls;
        uint16_t port;
    } cases[] = {
        {"nntps://news.example", true, 563}, {"NNTPS://news.example:8563", true, 8563},
        {"news.example", false, 119},        {"news.example:563", false, 563},
        {"nntp://news.example", false, 119},  // not a scheme we know: no server name at all
    };
    for (const Case& c : cases) {
        NntpConnection client(c.name);
        EXPECT_EQ(client.usesTls(), c.tls) << c.name;
        EXPECT_EQ(client.port(), c.port) << c.name;
        EXPECT_EQ(client.hostName(), c.name);
    }
}

class TlsPeer : public NntpFixture {
  protected:
    void SetUp() override {
        NntpFixture::SetUp();
        QL_REQUIRE_PEER(server_, "QL_INN_TLS_SERVER");
        std::string ca;
        QL_REQUIRE_PEER(ca, "QL_INN_TLS_CA");
        // Read at the first handshake of the process (each test runs in its own).
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    }
    // The same server by its address: the certificate names 127.0.0.1 too.
    std::string byAddress() const {
        return "nntps://127.0.0.1" + server_.substr(server_.rfind(':'));
    }
    std::string server_;
};

TEST_F(TlsPeer, ReadsOverTlsDirectlyAndThroughMicrosocks) {
    std::string plain, proxy;
    QL_REQUIRE_PEER(plain, "QL_INN_SERVER");
    QL_REQUIRE_PEER(proxy, "QL_SOCKS_MICRO");
    const std::string group = test::uniqueGroupName("alt.test.tls");
    ASSERT_TRUE(test::innCtl("newgroup " + group));
    std::string body;
    for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + " of a body over TLS\n";
    ASSERT_TRUE(test::postArticle(
        dir.path(), "Path: ql-test!not-for-mail\nFrom: p@example.com\nNewsgroups: " + group +
                        "\nSubject: tls\nMessage-ID: <" + group +
                        "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\n\n" + body));

    for (const std::string& socks : {std::string(), proxy}) {
        for (const std::string& name : {server_, byAddress()}) {
            if (socks.empty()) {
                ::unsetenv("SOCKS_SERVER");
            } else {
                ::setenv("SOCKS_SERVER", socks.c_str(), 1);
            }
            NntpClient client(name.c_str());
            const std::string trace = dir.file("trace" + std::to_string(socks.size()));
            std::remove(trace.c_str());
            client.setTraceFile(trace);
            ASSERT_EQ(client.open(), 1) << name << " via " << socks << "\n" << logText();
            EXPECT_NE(client.greeting().find("InterNetNews NNRP server"), std::string::npos);
            std::unique_ptr<NewsGroup> g = client.setGroup(group.c_str());
            ASSERT_NE(g, nullptr) << name;
            std::optional<std::string> got;
            {
                PipelinedFetch fetch(client.connection(), true, nullptr);
                got = fetch.getBody(
                    g->first(), 3000, [](int, int, float) { return 1; }, 0.0);
            }
            ASSERT_TRUE(got.has_value());
            EXPECT_NE(got->find("line 2999 of a body over TLS\r\n"), std::string::npos);
            EXPECT_GT(got->size(), 3 * NntpConnection::kReceiveSize);
            client.close();
            // The trace holds the NNTP text, not TLS records.
            std::string traced = test::readFile(trace);
            const std::string command = "group " + group + "\r\n";
            EXPECT_NE(traced.find("tx():\n" + hexDump(command.data(), command.size())),
                      std::string::npos)
                << traced.substr(0, 400);
            EXPECT_EQ(traced.find("rx():\n" + hexDump("200 ", 4).substr(0, 12)),
                      traced.find("rx():\n"));
        }
    }
    EXPECT_EQ(logText().find("Error"), std::string::npos) << logText();
}

TEST_F(TlsPeer, BadCertificatesAndPlainServersAreRefused) {
    std::string expired, other, self, plain, proxy;
    QL_REQUIRE_PEER(expired, "QL_INN_TLS_EXPIRED");
    QL_REQUIRE_PEER(other, "QL_INN_TLS_OTHER_HOST");
    QL_REQUIRE_PEER(self, "QL_INN_TLS_SELF_SIGNED");
    QL_REQUIRE_PEER(plain, "QL_INN_SERVER");
    QL_REQUIRE_PEER(proxy, "QL_SOCKS_MICRO");
    struct Case {
        std::string name;
        std::string reason;  // "" when any reason will do
    } cases[] = {
        {expired, "certificate has expired"},
        {other, "host name mismatch"},
        {self, "self-signed certificate"},
        {"nntps://" + plain, ""},  // plain NNTP where TLS was asked for
    };
    for (const std::string& socks : {std::string(), proxy}) {
        if (socks.empty()) {
            ::unsetenv("SOCKS_SERVER");
        } else {
            ::setenv("SOCKS_SERVER", socks.c_str(), 1);
        }
        for (const Case& c : cases) {
            dir.write("logfile.txt", "");
            NntpClient client(c.name.c_str());
            EXPECT_EQ(client.open(), 0) << c.name;
            EXPECT_TRUE(client.isClosed());
            EXPECT_FALSE(client.tlsFailure().empty());
            if (!c.reason.empty()) {
                EXPECT_EQ(client.tlsFailure(), c.reason) << c.name;
            }
            std::vector<std::string> lines = logLines();
            std::string host = c.name.substr(8, c.name.rfind(':') - 8);
            ASSERT_EQ(lines.size(), 1u) << logText();
            EXPECT_EQ(lines[0],
                      "Error: open - TLS with " + host + " failed: " + client.tlsFailure())
                << c.name;
        }
    }
}

}  // namespace
}  // namespace ql

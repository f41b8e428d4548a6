// NntpClient against the real peers of tests/support/peers.sh: INN 2 with
// articles this test posts, its password-protected reader, and the SOCKS v5
// proxies microsocks and dante, each without and with user/password.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "newsgroup/NewsGroup.h"
#include "nntp/HexDump.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/support/FixedResolver.h"
#include "tests/support/Peers.h"

namespace ql {
namespace {

using test::ScriptedNntpServer;

// A name unique to this process and moment, for groups and Message-IDs.
std::string uniqueTag() {
    // The process number keeps parallel runs apart, and the microseconds keep apart successive
    // calls in one run.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(::getpid()) + "x" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

struct Posted {
    std::string subject;
    std::string messageId;
    std::string body;  // as posted, LF line ends
    int lines = 0;
};

// The body as a news server serves it: CR LF line ends, leading dots doubled.
std::string asServed(const std::string& body) {
    std::string out;
    size_t start = 0;
    while (start < body.size()) {
        // Each line has to end in LF, as the bodies from postGroup do. For an unfinished last line
        // find returns npos, and lf + 1 would wrap to 0 and start the scan again.
        size_t lf = body.find('\n', start);
        std::string line = body.substr(start, lf - start);
        // The dot is added in front and nothing is taken away, so the posted line "." is served as
        // ".." and cannot be mistaken for the terminator.
        if (!line.empty() && line[0] == '.') out += '.';
        out += line + "\r\n";
        start = lf + 1;
    }
    return out;
}

class InnPeer : public NntpFixture {
  protected:
    void SetUp() override {
        NntpFixture::SetUp();
        QL_REQUIRE_PEER(server_, "QL_INN_SERVER");
    }
    // A new group holding `count` articles posted by this test.
    std::vector<Posted> postGroup(const std::string& group, int count) {
        EXPECT_TRUE(test::innCtl("newgroup " + group));
        std::vector<Posted> posted;
        for (int i = 0; i < count; ++i) {
            Posted p;
            p.subject = "test article " + std::to_string(i) + " of " + group;
            p.messageId = "<" + std::to_string(i) + "." + uniqueTag() + "@ql.test>";
            // Article i gets 3 * i + 1 lines, so the four articles start out with 1, 4, 7 and 10.
            // Differing lengths make a mixed-up article show in its Lines value.
            for (int l = 0; l <= i * 3; ++l) {
                p.body += (l % 4 == 1 ? ".dot line " : "line ") + std::to_string(l) + "\n";
            }
            if (i == 1) p.body += "..\n.\n";  // lines that are only dots
            // Counted after the dot-only lines are added, which brings article 1 from 4 to 6. The
            // number goes into the Lines header and is later compared with what the client reads.
            p.lines = static_cast<int>(std::count(p.body.begin(), p.body.end(), '\n'));
            std::string article =
                "Path: ql-test!not-for-mail\nFrom: Tester <t@ql.test>\n"
                "Newsgroups: " +
                group + "\nSubject: " + p.subject + "\nMessage-ID: " + p.messageId +
                "\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " + std::to_string(p.lines) +
                "\n\n" + p.body;
            EXPECT_TRUE(test::postArticle(dir.path(), article)) << p.messageId;
            posted.push_back(p);
        }
        return posted;
    }
    std::string server_;
    double bandwidthLimit = 0.0;
};

TEST_F(InnPeer, ReadsBackWhatWasPosted) {
    const std::string group = "alt.ql.nntp.g" + uniqueTag();
    std::vector<Posted> posted = postGroup(group, 4);
    NntpClient client(server_.c_str());
    ASSERT_EQ(client.open(), 1);
    EXPECT_NE(client.greeting().find("INN"), std::string::npos);
    std::unique_ptr<NewsGroup> g = client.setGroup(group.c_str());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->name(), group);
    EXPECT_EQ(g->count(), 4);
    ASSERT_EQ(g->last() - g->first(), 3);

    // Each article as the serial walk asks: the header (the XHDR cache), HEAD, BODY.
    PipelinedFetch fetch(client.connection(), true, nullptr);
    for (auto a = g->first(); a <= g->last(); ++a) {
        const std::optional<std::string> header = fetch.getHeader(a);
        ASSERT_TRUE(header.has_value()) << a;
        // Identify the article by its subject, then check everything else.
        const Posted* p = nullptr;
        for (const Posted& q : posted) {
            if (header->find("Subject: " + q.subject + "\r\n") != std::string::npos) p = &q;
        }
        ASSERT_NE(p, nullptr) << *header;
        EXPECT_EQ(*header,
                  "Lines: " + std::to_string(p->lines) + "\r\nSubject: " + p->subject + "\r\n");
        std::optional<std::string> head = fetch.getLongHead(a);
        ASSERT_TRUE(head.has_value());
        EXPECT_NE(head->find("Message-ID: " + p->messageId + "\r\n"), std::string::npos);
        EXPECT_NE(head->find("Newsgroups: " + group + "\r\n"), std::string::npos);
        EXPECT_EQ(fetch.getBody(a, p->lines, nullptr, bandwidthLimit), asServed(p->body));
    }
    fetch.reset();
    EXPECT_TRUE(client.isXhdrSupported());

    std::vector<std::string> groups;
    std::atomic<int32_t> progress{0};
    int n = groupList(client, groups, &progress, nullptr);
    EXPECT_GE(n, 2);
    EXPECT_EQ(progress.load(), n);
    bool listed = false;
    for (const std::string& line : groups) listed = listed || line.rfind(group + " ", 0) == 0;
    EXPECT_TRUE(listed);

    std::vector<std::string> fresh;
    EXPECT_GE(groupList(client, fresh, nullptr, "700101 000000"), 1);
    listed = false;
    for (const std::string& line : fresh) listed = listed || line.rfind(group + " ", 0) == 0;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(InnPeer, PasswordReader) {
    std::string authServer, user, pass;
    QL_REQUIRE_PEER(authServer, "QL_INN_AUTH_SERVER");
    QL_REQUIRE_PEER(user, "QL_INN_USER");
    QL_REQUIRE_PEER(pass, "QL_INN_PASS");

    NntpClient wrong(authServer.c_str());
    ASSERT_EQ(wrong.open(), 1);
    // The password is the right one with a character added, so only the password can be the cause
    // of the refusal.
    EXPECT_FALSE(wrong.login(user.c_str(), (pass + "x").c_str()));

    NntpClient anonymous(authServer.c_str());
    ASSERT_EQ(anonymous.open(), 1);
    EXPECT_EQ(anonymous.setGroup("alt.test"), nullptr);  // 480, and no login to repeat

    NntpClient right(authServer.c_str());
    // Set before open, so that the log-in exchange ends up in the trace.
    right.setTraceFile(dir.file("txrx_log"));
    ASSERT_EQ(right.open(), 1);
    EXPECT_TRUE(right.login(user.c_str(), pass.c_str()));
    EXPECT_NE(right.setGroup("alt.test"), nullptr);
    std::string trace = dir.read("txrx_log");
    EXPECT_EQ(trace.find(pass), std::string::npos);
    // The password is masked by as many asterisks as it has characters. Looking for the dumped
    // command matters because a trace that had recorded nothing would also be free of the
    // password.
    std::string masked = "authinfo pass " + std::string(pass.size(), '*') + "\r\n";
    EXPECT_NE(trace.find("tx():\n" + hexDump(masked.data(), masked.size())), std::string::npos);
}

// ---- SOCKS v5 ------------------------------------------------------------------

class SocksPeer : public InnPeer {
  protected:
    void TearDown() override {
        ::unsetenv("SOCKS_SERVER");
        ::unsetenv("SOCKS_RESOLVE");
        InnPeer::TearDown();
    }
    // Through the proxy: the scripted server, then INN.
    void reachBoth(const std::string& proxy) {
        ::setenv("SOCKS_SERVER", proxy.c_str(), 1);
        {
            ScriptedNntpServer scripted;
            scripted.send("200 scripted\r\n")
                .reply("group alt.proxied\r\n", "211 1 5 5 alt.proxied\r\n")
                .expectClientClose();
            NntpClient client(scripted.address().c_str());
            ASSERT_EQ(client.open(), 1) << proxy;
            EXPECT_EQ(client.greeting(), "scripted");
            std::unique_ptr<NewsGroup> g = client.setGroup("alt.proxied");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->first(), 5);
        }
        NntpClient inn(server_.c_str());
        ASSERT_EQ(inn.open(), 1) << proxy;
        EXPECT_NE(inn.setGroup("alt.test"), nullptr);
    }
    // The proxy refuses: open fails as a failed direct connect would, and
    // the log gives the proxy's reason (none when there was no proxy to ask).
    void refused(const std::string& proxy, const std::string& target, const std::string& reason) {
        ::setenv("SOCKS_SERVER", proxy.c_str(), 1);
        NntpClient client(target.c_str());
        const size_t before = logLines().size();
        EXPECT_EQ(client.open(), 0) << proxy << " -> " << target;
        EXPECT_TRUE(client.isClosed());
        const std::vector<std::string> lines = logLines();
        if (reason.empty()) {
            EXPECT_EQ(lines.size(), before) << proxy << " -> " << target;
            return;
        }
        ASSERT_EQ(lines.size(), before + 1) << proxy << " -> " << target;
        EXPECT_NE(lines.back().find("Error: open - SOCKS proxy "), std::string::npos);
        EXPECT_NE(lines.back().find(" refused: " + reason), std::string::npos)
            << lines.back() << " for " << proxy << " -> " << target;
        // The proxy's password never reaches the log.
        SocksServer parsed;
        if (parseSocksServer(proxy, parsed) && !parsed.password.empty()) {
            EXPECT_EQ(lines.back().find(parsed.password), std::string::npos);
        }
    }
    static std::string withWrongPassword(const std::string& proxy) {
        size_t at = proxy.rfind('@');
        return proxy.substr(0, at) + "wrong" + proxy.substr(at);
    }
    static std::string withoutLogin(const std::string& proxy) {
        return proxy.substr(proxy.rfind('@') + 1);
    }
    static std::string peerEnv(const char* name) { return test::peerEnv(name); }
    static std::string closedPort() {
        ScriptedNntpServer gone;
        return gone.address();
    }
};

// Both proxies, without and with a login: each reaches both servers and
// refuses a wrong password, a missing login and a closed destination.
TEST_F(SocksPeer, MicrosocksAndDante) {
    for (auto [plainVar, loginVar] : {std::pair{"QL_SOCKS_MICRO", "QL_SOCKS_MICRO_AUTH"},
                                      std::pair{"QL_SOCKS_DANTE", "QL_SOCKS_DANTE_AUTH"}}) {
        std::string plain, login;
        QL_REQUIRE_PEER(plain, plainVar);
        QL_REQUIRE_PEER(login, loginVar);
        reachBoth(plain);
        reachBoth(login);
        refused(withWrongPassword(login), server_, "user name or password refused");
        refused(withoutLogin(login), server_, "no acceptable authentication method");
        refused(plain, closedPort(), "connection refused");
    }
    // Dante's rules pass loopback only: any other destination is refused.
    refused(peerEnv("QL_SOCKS_DANTE"), "192.0.2.1:119", "connection not allowed by ruleset");
}

TEST_F(SocksPeer, UnreachableOrMalformedProxy) {
    refused(closedPort(), server_, "");
    refused("user@127.0.0.1:1080", server_, "");  // a login without a password
    refused("127.0.0.1:notaport", server_, "");
}

// The proxy resolves the server's name: the client's resolver, which knows
// no such name, is asked only for the proxy's. SOCKS_RESOLVE=local resolves
// here and hands the proxy the address.
TEST_F(SocksPeer, TheProxyResolvesTheServersName) {
    const std::string innPort = server_.substr(server_.rfind(':'));
    for (const char* var : {"QL_SOCKS_MICRO", "QL_SOCKS_DANTE_AUTH"}) {
        std::string proxy;
        QL_REQUIRE_PEER(proxy, var);
        ::setenv("SOCKS_SERVER", proxy.c_str(), 1);
        test::FixedResolver resolver;
        NntpClient::Options options;
        options.resolver = &resolver;
        {
            NntpClient client(("localhost" + innPort).c_str(), 0, options);
            ASSERT_EQ(client.open(), 1) << var;
            EXPECT_NE(client.setGroup("alt.test"), nullptr);
        }
        EXPECT_EQ(resolver.lookups("localhost"), 0) << var;
        ::setenv("SOCKS_RESOLVE", "local", 1);
        resolver.add("localhost", {"127.0.0.1"});
        {
            NntpClient client(("localhost" + innPort).c_str(), 0, options);
            ASSERT_EQ(client.open(), 1) << var;
        }
        EXPECT_GE(resolver.lookups("localhost"), 1) << var;
        ::unsetenv("SOCKS_RESOLVE");
    }
    // An IPv6 address goes to the proxy as one (address type 4).
    std::string micro, six;
    QL_REQUIRE_PEER(micro, "QL_SOCKS_MICRO");
    QL_REQUIRE_PEER(six, "QL_INN_V6_SERVER");
    if (six == "none") GTEST_SKIP() << "no IPv6 loopback on this machine";
    ::setenv("SOCKS_SERVER", micro.c_str(), 1);
    NntpClient client(six.c_str());
    ASSERT_EQ(client.open(), 1);
    EXPECT_NE(client.setGroup("alt.test"), nullptr);
}

}  // namespace
}  // namespace ql

// The SOCKS v5 library: the SOCKS_SERVER forms, and the handshake against
// the real proxies of tests/support/peers.sh.

#include "platform/Socks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Resolver.h"
#include "platform/Socket.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql {
namespace {

// Blank text is valid and means no proxy: the host stays empty and direct() is true. The port is
// 1080 unless one is given.
TEST(Socks, ServerForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
        const char* user;
        const char* password;
    };
    // The last @ ends the login and the first colon in it ends the user, so a password may contain
    // both characters: "ann:se:cr@t@proxy:1081" gives user ann, password se:cr@t, host proxy and
    // port 1081. The password may be empty, but its colon and the user may not be missing.
    const Case cases[] = {
        {"", true, "", 1080, "", ""},
        {"   ", true, "", 1080, "", ""},
        {"proxy.example", true, "proxy.example", 1080, "", ""},
        {"10.0.0.1:9050", true, "10.0.0.1", 9050, "", ""},
        {"ann:se:cr@t@proxy:1081", true, "proxy", 1081, "ann", "se:cr@t"},
        {"ann:@proxy", true, "proxy", 1080, "ann", ""},
        {"ann@proxy", false, "", 0, "", ""},
        {":pw@proxy", false, "", 0, "", ""},
        {"proxy:0", false, "", 0, "", ""},
        {"proxy:99999", false, "", 0, "", ""},
        {"proxy:x1", false, "", 0, "", ""},
        {"ann:pw@", false, "", 0, "", ""},
        // A proxy named by its IPv6 address, in brackets.
        {"[::1]:1081", true, "::1", 1081, "", ""},
        {"ann:pw@[2001:db8::1]", true, "2001:db8::1", 1080, "ann", "pw"},
        {"::1:1081", false, "", 0, "", ""},
        {"ann:pw@[::1", false, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SocksServer s;
        EXPECT_EQ(parseSocksServer(c.text, s), c.ok) << c.text;
        // After a refusal, the fields of s are not checked, so callers shouldn't count on them.
        if (!c.ok) continue;
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.user, c.user) << c.text;
        EXPECT_EQ(s.password, c.password) << c.text;
        EXPECT_EQ(s.direct(), std::string(c.host).empty());
    }
}

// Unlike parseSocksServer, a missing port comes back as 0 and not as a default, and empty text is
// refused.
TEST(Socks, HostPortSplitting) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"news.example", true, "news.example", 0},
        {"news.example:11119", true, "news.example", 11119},
        {"[::1]", true, "::1", 0},
        {"[::1]:8119", true, "::1", 8119},
        {"[2001:db8::7]:119", true, "2001:db8::7", 119},
        {"2001:db8::7", false, "", 0},  // IPv6 goes in brackets: "::1:119" would be ambiguous
        {"::1:119", false, "", 0},
        {"[news.example]:119", false, "", 0},
        {":119", false, "", 0},
        {"news:", false, "", 0},
        {"", false, "", 0},
        {"[]:119", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[::1]:0", false, "", 0},
        {"bad:host:99", false, "", 0},
    };
    for (const Case& c : cases) {
        // Neither output may change on a refusal; these start values would show a host stored
        // before its port turned out bad.
        std::string host = "untouched";
        uint16_t port = 7;
        EXPECT_EQ(splitHostPort(c.text, host, port), c.ok) << c.text;
        EXPECT_EQ(host, c.ok ? c.host : "untouched") << c.text;
        EXPECT_EQ(port, c.ok ? c.port : 7) << c.text;
    }
    // The way back from splitHostPort: a host with colons gets its brackets again, and port 0 is
    // left out.
    EXPECT_EQ(joinHostPort("::1", 119), "[::1]:119");
    EXPECT_EQ(joinHostPort("news.example", 0), "news.example");
}

TEST(Socks, ResolverLookups) {
    in_addr a{};
    EXPECT_TRUE(resolveIPv4("127.0.0.1", a));
    EXPECT_EQ(ntohl(a.s_addr), 0x7f000001u);
    EXPECT_TRUE(resolveIPv4("localhost", a));
    EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u);
    EXPECT_FALSE(resolveIPv4("no-such-host.invalid", a));
    // parseDottedIPv4 wants all four parts and looks nothing up, so it refuses even localhost,
    // which resolveIPv4 accepts.
    EXPECT_FALSE(parseDottedIPv4("1.2.3", a));
    EXPECT_FALSE(parseDottedIPv4("localhost", a));
    EXPECT_FALSE(hostNameForAddress("127.0.0.1").empty());
    EXPECT_TRUE(hostNameForAddress("not.an.address").empty());
    EXPECT_FALSE(officialHostName("localhost").empty());
    EXPECT_TRUE(officialHostName("no-such-host.invalid").empty());
    // An address literal gives exactly one result, which carries the port passed in.
    const std::vector<SocketAddress> six = Resolver::system().resolve("::1", 119);
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].family(), AF_INET6);
    EXPECT_EQ(six[0].text(), "::1");
    EXPECT_EQ(six[0].port(), 119);
    EXPECT_TRUE(Resolver::system().resolve("no-such-host.invalid", 119).empty());
}

// Connects a fresh socket to the scripted server through proxy; the fd or -1.
int connectThrough(const SocksServer& proxy, uint16_t port) {
    int fd = createTcpSocket();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // The proxy makes the connection to this address, so it must run on the same machine as the
    // scripted server.
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socksConnectVia(fd, reinterpret_cast<sockaddr*>(&target), sizeof target, proxy) != 0) {
        // The refusal test reads errno after this function returns, so the close must leave the
        // value set by the failed connect.
        socksClose(fd);
        return -1;
    }
    return fd;
}

TEST(Socks, StreamThroughEachProxy) {
    for (const char* var :
         {"QL_SOCKS_MICRO", "QL_SOCKS_MICRO_AUTH", "QL_SOCKS_DANTE", "QL_SOCKS_DANTE_AUTH"}) {
        std::string value;
        QL_REQUIRE_PEER(value, var);
        SocksServer proxy;
        ASSERT_TRUE(parseSocksServer(value, proxy));
        test::ScriptedNntpServer server;
        // The server speaks first, as in NNTP, so the client reads the greeting before it sends
        // anything. The script ends with the client closing, which socksClose does below.
        server.send("200 through\r\n").reply("quit\r\n", "205 bye\r\n").expectClientClose();
        int fd = connectThrough(proxy, server.port());
        ASSERT_GE(fd, 0) << var;
        char buf[64];
        ssize_t n = socksRecv(fd, buf, sizeof buf, 0);
        // An error gives n as -1, which would turn into a huge length; it is read as empty text,
        // so the comparison fails cleanly.
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "200 through\r\n");
        EXPECT_EQ(socksSend(fd, "quit\r\n", 6, 0), 6);
        n = socksRecv(fd, buf, sizeof buf, 0);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "205 bye\r\n");
        socksClose(fd);
    }
}

TEST(Socks, RefusalsAreConnectFailures) {
    std::string login;
    QL_REQUIRE_PEER(login, "QL_SOCKS_DANTE_AUTH");
    SocksServer proxy;
    ASSERT_TRUE(parseSocksServer(login, proxy));
    test::ScriptedNntpServer server;
    // One character too many makes the proxy refuse the login, which has to reach the caller as
    // EACCES.
    proxy.password += "x";
    errno = 0;
    EXPECT_EQ(connectThrough(proxy, server.port()), -1);
    EXPECT_EQ(errno, EACCES);
    uint16_t closed = 0;
    {
        // Lends its port number and is gone at the end of the block, so that the connect below
        // finds nobody listening there.
        test::ScriptedNntpServer gone;
        closed = gone.port();
    }
    // Parsed again to get the right password back; otherwise the login would fail first and the
    // closed port would never be tried.
    ASSERT_TRUE(parseSocksServer(login, proxy));
    errno = 0;
    EXPECT_EQ(connectThrough(proxy, closed), -1);
    // The exact code is left open here; it only has to be set.
    EXPECT_NE(errno, 0);
}

}  // namespace
}  // namespace ql

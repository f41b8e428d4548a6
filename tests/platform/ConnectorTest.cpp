// Opening a connection's stream: every address of a name in the resolver's
// order, the next one after a short wait when an address does not answer.

#include "platform/Connector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Socks.h"
#include "tests/support/FixedResolver.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql {
namespace {

// A listener on [::1]:port whose accept queue is full: a connect to it gets
// no answer at all, as from an address that is not routed.
class SilentAddress {
  public:
    explicit SilentAddress(uint16_t port) {
        listener_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        at.sin6_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        // Connections that are never accepted fill the queue.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
            fillers_.push_back(fd);
        }
        ::usleep(100 * 1000);
        ok_ = true;
    }
    ~SilentAddress() {
        for (int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    bool ok() const { return ok_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    bool ok_ = false;
};

std::string peerOf(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        peer.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr);
    return ::inet_ntop(peer.ss_family, raw, text, sizeof text) != nullptr ? text : "";
}

// The next n bytes from fd (fewer when it ends first).
std::string received(int fd, size_t n) {
    std::string bytes(n, '\0');
    const ssize_t got = ::recv(fd, bytes.data(), n, MSG_WAITALL);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

struct Opened {
    ConnectResult result;
    int sockets = 0;  // sockets the connector made
};

Opened open(const test::FixedResolver& resolver, const std::string& name, uint16_t port) {
    Opened opened;
    ConnectRequest request;
    request.host = name;
    request.port = port;
    request.resolver = &resolver;
    request.attemptMs = 300;
    request.adopt = [&opened](int fd) {
        if (fd >= 0) ++opened.sockets;
        return true;
    };
    opened.result = connectStream(request);
    return opened;
}

// The resolver's order is kept: an address that does not answer (a full
// queue on ::1) or refuses (nothing on 127.0.0.2) gives way to the next; the
// first that answers ends it.
TEST(Connector, EachAddressInTheResolversOrder) {
    test::ScriptedNntpServer server;
    server.send("200 one\r\n").expectClientClose().acceptNext();
    server.send("200 two\r\n").expectClientClose().acceptNext();
    server.send("200 three\r\n").expectClientClose();
    SilentAddress silent(server.port());
    if (!silent.ok()) GTEST_SKIP() << "no IPv6 loopback at the port";
    test::FixedResolver resolver;
    resolver.add("silent-first.ql.test", {"::1", "127.0.0.1"});
    resolver.add("refused-first.ql.test", {"127.0.0.2", "127.0.0.1", "::1"});
    resolver.add("in-order.ql.test", {"127.0.0.1", "::1"});
    resolver.add("none.ql.test", {"::1", "127.0.0.2"});
    resolver.add("unknown.ql.test", {});
    const struct {
        const char* name;
        int sockets;           // the attempts made
        const char* greeting;  // nullptr: no connection
        int error;
    } cases[] = {
        {"silent-first.ql.test", 2, "200 one\r\n", 0},
        {"refused-first.ql.test", 2, "200 two\r\n", 0},
        {"in-order.ql.test", 1, "200 three\r\n", 0},
        {"none.ql.test", 2, nullptr, ECONNREFUSED},
        {"unknown.ql.test", 0, nullptr, EHOSTUNREACH},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        Opened opened = open(resolver, c.name, server.port());
        // Not a speed figure: the kernel's own wait for an address that does
        // not answer is minutes, the connector's a fraction of a second.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
        EXPECT_EQ(opened.sockets, c.sockets) << c.name;
        if (c.greeting == nullptr) {
            EXPECT_LT(opened.result.fd, 0) << c.name;
            EXPECT_EQ(opened.result.error, c.error) << c.name;
            continue;
        }
        ASSERT_GE(opened.result.fd, 0) << c.name;
        EXPECT_EQ(peerOf(opened.result.fd), "127.0.0.1") << c.name;
        EXPECT_EQ(received(opened.result.fd, std::strlen(c.greeting)), c.greeting) << c.name;
        ::close(opened.result.fd);
    }
}

// Through the proxy named by its IPv6 address: the server's name goes to the
// proxy (the test's resolver, which knows no name, is never asked for it);
// a wrong password ends the attempt with the proxy's reason.
TEST(Connector, ThroughAProxyNamedByItsIPv6Address) {
    std::string six;
    QL_REQUIRE_PEER(six, "QL_SOCKS_MICRO_V6");
    if (six == "none") GTEST_SKIP() << "no IPv6 loopback on this machine";
    test::ScriptedNntpServer server;
    server.send("200 proxied\r\n").expectClientClose();
    test::FixedResolver resolver;
    ConnectRequest request;
    request.host = "localhost";
    request.port = server.port();
    request.resolver = &resolver;
    ASSERT_TRUE(parseSocksServer(six, request.proxy));
    EXPECT_EQ(request.proxy.host, "::1");
    ConnectResult through = connectStream(request);
    ASSERT_GE(through.fd, 0) << through.reason;
    EXPECT_EQ(received(through.fd, 13), "200 proxied\r\n");
    ::close(through.fd);
    EXPECT_EQ(resolver.lookups("localhost"), 0);

    request.proxy.password += "wrong";
    ConnectResult refused = connectStream(request);
    EXPECT_LT(refused.fd, 0);
    EXPECT_EQ(refused.reason, "user name or password refused");
    EXPECT_EQ(resolver.lookups("localhost"), 0);
}

// Resolved here (SOCKS_RESOLVE=local): the proxy is handed each address in
// turn; the one it cannot reach (nothing listens on ::1) gives way to the next.
TEST(Connector, ThroughTheProxyEachAddressResolvedHere) {
    std::string micro;
    QL_REQUIRE_PEER(micro, "QL_SOCKS_MICRO");
    test::ScriptedNntpServer server;
    server.send("200 second\r\n").expectClientClose();
    test::FixedResolver resolver;
    resolver.add("two.ql.test", {"::1", "127.0.0.1"});
    ConnectRequest request;
    request.host = "two.ql.test";
    request.port = server.port();
    request.resolver = &resolver;
    request.proxyResolves = false;
    ASSERT_TRUE(parseSocksServer(micro, request.proxy));
    ConnectResult through = connectStream(request);
    ASSERT_GE(through.fd, 0) << through.reason;
    EXPECT_EQ(received(through.fd, 12), "200 second\r\n");
    ::close(through.fd);
    EXPECT_GE(resolver.lookups("two.ql.test"), 1);

    resolver.add("none.ql.test", {"::1"});
    request.host = "none.ql.test";
    ConnectResult refused = connectStream(request);
    EXPECT_LT(refused.fd, 0);
    EXPECT_FALSE(refused.reason.empty());
}

}  // namespace
}  // namespace ql

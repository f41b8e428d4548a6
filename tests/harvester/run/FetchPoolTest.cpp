// The pool under a clock of the test's: refused connections are tried again
// no sooner than a minute later, also in the middle of a group. The first
// connection lost in the middle of a burst: its commands go to the other.
// The first connection's reopening at the group's end, and after the group
// was given up.

#include "harvester/run/FetchPool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "platform/Resolver.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/PoolServer.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

// Extras of fresh clients to the test's server.
void growTo(FetchPool& pool, int total, const std::string& host, const std::string& group) {
    PoolOpening::Setup setup;
    setup.make = [host] { return std::make_shared<NntpClient>(host.c_str()); };
    pool.grow(total, host, group, setup, {}, nullptr);
}

// Polls the pool as the walk does between articles, until done (at most 5 s).
template <typename Done>
bool pollUntil(FetchPool& pool, Done done) {
    return waitFor(
        [&] {
            pool.sayRefusals();
            return done();
        },
        std::chrono::seconds(5));
}

TEST(FetchPool, RefusedConnectionsAreTriedAgainAMinuteLaterInTheMiddleOfAGroup) {
    const std::string group = "alt.test.poolgrow";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 12; ++n) bodies.push_back(format("line %d\r\n", n));
    PoolServer server(group, bodies, 1);
    NntpClient primary(server.address().c_str());
    ASSERT_EQ(primary.open(), 1);
    ASSERT_NE(primary.setGroup(group.c_str()), nullptr);

    std::atomic<bool> running{true};
    std::atomic<int64_t> now{1000};
    std::vector<std::string> lines;
    FetchPool pool(primary, false, &running, [&now] { return now.load(); });
    pool.setLog([&lines](const std::string& line) { lines.push_back(line); });
    const std::string host = server.address();
    growTo(pool, 3, host, group);
    ASSERT_TRUE(pollUntil(pool, [&] { return server.refused() == 2; }));
    ASSERT_TRUE(pollUntil(pool, [&] { return lines.size() == 2; }));
    EXPECT_EQ(lines[0].rfind("   Connection ", 0), 0u) << lines[0];
    EXPECT_EQ(pool.connections(), 1u);

    // The walk goes on over the one; the server would take more now, but
    // within the minute nothing is tried.
    server.setAllowed(3);
    auto body = [&pool](long n) {
        return pool.getBody(
            n, 1, [](int, int, float) { return 1; }, 0.0);
    };
    for (long n = 1; n <= 4; ++n) {
        now += 10000;
        EXPECT_EQ(body(n).value_or(""), format("line %ld\r\n", n)) << n;
    }
    pool.sayRefusals();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pool.sayRefusals();
    EXPECT_EQ(server.accepted(), 1);

    // Queued on the one before the others come: taken from it all the same.
    for (long n = 5; n <= 8; ++n) pool.queue(FetchPool::Kind::Body, n, 1);
    now += FetchPool::kGrowAgainMs;
    ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 3; }));
    for (long n = 9; n <= 12; ++n) pool.queue(FetchPool::Kind::Body, n, 1);
    for (long n = 5; n <= 12; ++n) {
        EXPECT_EQ(body(n).value_or(""), format("line %ld\r\n", n)) << n;
    }
    EXPECT_EQ(server.bodies().size(), 3u);
    for (const auto& [n, times] : server.bodiesAsked()) EXPECT_EQ(times, 1) << n;
    EXPECT_EQ(lines.size(), 2u);  // the refusals are not said again
}

// The first of two connections lost in the middle of a burst, its replies
// taken as the walk takes them (its XHDR header, the HEAD, then the BODY,
// article by article):
// what it had not answered whole goes to the other, the HEADs it had whole
// are taken from it, each body is sent whole once, and once the walk has
// passed its articles the primary is opened again, in the group.
TEST(FetchPool, TheFirstConnectionLostInABurstHandsItsCommandsOnAndComesBack) {
    const std::string group = "alt.test.poolfirst";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 12; ++n) {
        std::string body;
        for (int line = 1; line <= 20; ++line) body += format("article %d line %d\r\n", n, line);
        bodies.push_back(body);
    }
    struct Case {
        const char* name;
        int nth = 0;  // the primary's BODY cut off after cut bytes
        size_t cut = 0;
        int closeAfter = 0;      // or its stream ended after this command
        bool bodyFirst = false;  // each article's BODY queued before its HEAD
        long cutArticle = 0;
    };
    // Spread in turn: the odd articles on the primary, queued as the
    // look-ahead does (an article's HEAD, then its BODY; or, selected on its
    // XHDR fields, its BODY and then its full header).
    const Case cases[] = {
        {"mid-BODY, HEADs and BODYs queued ahead", 2, 60, 0, false, 3},
        {"ended with a HEAD whole and its BODY not queued yet", 0, 0, 5, false, 0},
        {"ended with a BODY whole and the HEAD behind it unanswered", 0, 0, 5, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoolServer server(group, bodies, 8);
        if (c.nth > 0) server.dropOn(1, c.nth, c.cut);
        if (c.closeAfter > 0) server.closeAfter(1, c.closeAfter);
        NntpClient primary(server.address().c_str());
        ASSERT_EQ(primary.open(), 1);
        ASSERT_NE(primary.setGroup(group.c_str()), nullptr);
        std::atomic<bool> running{true};
        std::vector<std::string> lines;
        FetchPool pool(primary, false, &running);
        pool.setLog([&lines](const std::string& line) { lines.push_back(line); });
        const std::string host = server.address();
        growTo(pool, 2, host, group);
        ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 2; }));
        pool.setXhdrBatchSize(2);  // four articles a batch over the two
        auto header = [&pool](long n) {
            return pool.getHeader(n).value_or("").find(format("Subject: file%ld.bin\r\n", n)) !=
                   std::string::npos;
        };
        EXPECT_TRUE(header(1));
        using Kind = FetchPool::Kind;
        const Kind first = c.bodyFirst ? Kind::Body : Kind::Head;
        const Kind second = c.bodyFirst ? Kind::Head : Kind::Body;
        for (long n = 1; n <= 8; ++n) {
            pool.queue(first, n, 20);
            if (n == 3 && c.closeAfter > 0 && !c.bodyFirst) {
                // The next batch finds the primary's stream ended (after its
                // XHDR pair, head 1, body 1, head 3).
                pool.queueNextBatch(12);
                ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 1; }));
            }
            pool.queue(second, n, 20);
            if (n == 3 && c.closeAfter > 0 && c.bodyFirst) {
                // Ended after its XHDR pair, body 1, head 1, body 3.
                ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 1; }));
            }
        }
        auto body = [&pool](long n) {
            return pool.getBody(
                n, 20, [](int, int, float) { return 1; }, 0.0);
        };
        // Taken in the order queued, as the walk does.
        auto fullHeader = [&](long n) {
            std::optional<std::string> head = pool.getLongHead(n);
            EXPECT_NE(head.value_or("").find(format("Subject: file%ld.bin\r\n", n)),
                      std::string::npos)
                << n;
        };
        for (long n = 1; n <= 8; ++n) {
            EXPECT_TRUE(header(n)) << n;
            if (!c.bodyFirst) fullHeader(n);
            EXPECT_EQ(body(n).value_or(""), bodies[n - 1]) << n;
            if (c.bodyFirst) fullHeader(n);
            EXPECT_FALSE(pool.isClosed()) << n;
        }
        // Passed: the primary is opened again, and takes its turn.
        ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 2; }));
        EXPECT_FALSE(primary.isClosed());
        for (long n = 9; n <= 12; ++n) pool.queue(FetchPool::Kind::Body, n, 20);
        for (long n = 9; n <= 12; ++n) {
            EXPECT_TRUE(header(n)) << n;
            EXPECT_EQ(body(n).value_or(""), bodies[n - 1]) << n;
        }
        EXPECT_TRUE(lines.empty()) << lines.front();

        std::map<int, std::vector<long>> perConnection = server.bodies();
        EXPECT_EQ(perConnection[1].size(), static_cast<size_t>(c.nth > 0     ? c.nth
                                                               : c.bodyFirst ? 2
                                                                             : 1));
        EXPECT_FALSE(perConnection[3].empty()) << "the primary did not come back";
        EXPECT_TRUE(server.bodiesInOtherGroups().empty());
        std::map<long, int> sent = server.bodiesSent(), asked = server.bodiesAsked();
        for (long n = 1; n <= 12; ++n) {
            EXPECT_EQ(sent[n], 1) << n;
            EXPECT_EQ(asked[n], n == c.cutArticle ? 2 : 1) << n;
        }
    }
}

// Two connections, the first lost on its first BODY while the other has one:
// the walk is left with the other.
bool loseThePrimary(FetchPool& pool, PoolServer& server, const std::string& group) {
    growTo(pool, 2, server.address(), group);
    if (!pollUntil(pool, [&] { return pool.connections() == 2; })) return false;
    pool.queue(FetchPool::Kind::Body, 1, 1);  // on the primary
    pool.queue(FetchPool::Kind::Body, 2, 1);
    return pollUntil(pool, [&] { return pool.connections() == 1; });
}

// The server's own address until diverted; then a lookup takes a moment (an
// abort finds no socket meanwhile) and gives a listener that never greets.
class DivertingResolver : public Resolver {
  public:
    explicit DivertingResolver(uint16_t silentPort) : silentPort_(silentPort) {}
    std::vector<SocketAddress> resolve(const std::string& host, uint16_t port) const override {
        SocketAddress address;
        if (diverted_) {
            entered_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SocketAddress::fromNumeric("127.0.0.1", silentPort_, address);
        } else {
            SocketAddress::fromNumeric(host, port, address);
        }
        return {address};
    }
    std::atomic<bool> diverted_{false};
    mutable std::atomic<bool> entered_{false};

  private:
    const uint16_t silentPort_;
};

// The primary's reopening caught in its name lookup at the group's end: the
// end is not held by the silent server behind it (its greeting's 30 s), and
// the walk's own open of the primary works afterwards.
TEST(FetchPool, TheGroupsEndCutsTheFirstConnectionsReopeningShortInItsNameLookup) {
    const std::string group = "alt.test.poolreopen";
    PoolServer server(group, {"line 1\r\n", "line 2\r\n"}, 8);
    server.dropOn(1, 1, 4);
    uint16_t silentPort = 0;
    const int silent = listenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    DivertingResolver resolver(silentPort);
    NntpOptions options;
    options.resolver = &resolver;
    NntpClient primary(server.address().c_str(), 0, options);
    ASSERT_EQ(primary.open(), 1);
    ASSERT_NE(primary.setGroup(group.c_str()), nullptr);
    std::atomic<bool> running{true};
    {
        FetchPool pool(primary, false, &running);
        ASSERT_TRUE(loseThePrimary(pool, server, group));
        resolver.diverted_ = true;
        pool.reset();  // done with its articles: reopened at the next poll
        ASSERT_TRUE(pollUntil(pool, [&] { return resolver.entered_.load(); }));
        const auto start = std::chrono::steady_clock::now();
        pool.handBack();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(primary.isClosed());
    }
    close(silent);
    resolver.diverted_ = false;
    EXPECT_EQ(primary.open(), 1);
}

// The walk gives the group up (its reconnects failed): the pool opens
// nothing more, not the primary again nor the extras, a minute later too.
TEST(FetchPool, NoConnectionIsOpenedOnceTheGroupIsGivenUp) {
    const std::string group = "alt.test.poolgivenup";
    PoolServer server(group, {"line 1\r\n", "line 2\r\n"}, 8);
    server.dropOn(1, 1, 4);
    NntpClient primary(server.address().c_str());
    ASSERT_EQ(primary.open(), 1);
    ASSERT_NE(primary.setGroup(group.c_str()), nullptr);
    std::atomic<bool> running{true};
    std::atomic<int64_t> now{1000};
    FetchPool pool(primary, false, &running, [&now] { return now.load(); });
    ASSERT_TRUE(loseThePrimary(pool, server, group));
    pool.reset();
    pool.end();
    primary.close();
    now += 2 * FetchPool::kGrowAgainMs;
    for (int i = 0; i < 20; ++i) {
        pool.sayRefusals();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(pool.connections(), 1u);
}

// The walk's article holds its connection: nothing after it is routed
// there until the walk has asked for all of it; the others take them. With
// one connection nothing may pass it.
TEST(FetchPool, AConnectionHeldForTheWalkTakesNoLaterArticle) {
    const std::string group = "alt.test.poolhold";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 8; ++n) bodies.push_back(format("line %d\r\n", n));
    PoolServer server(group, bodies, 3);
    NntpClient primary(server.address().c_str());
    ASSERT_EQ(primary.open(), 1);
    ASSERT_NE(primary.setGroup(group.c_str()), nullptr);
    std::atomic<bool> running{true};
    FetchPool pool(primary, false, &running);
    EXPECT_FALSE(pool.holdFor(1));
    EXPECT_TRUE(pool.holdFor(0));
    growTo(pool, 3, server.address(), group);
    ASSERT_TRUE(pollUntil(pool, [&] { return pool.connections() == 3; }));
    ASSERT_TRUE(pool.holdFor(1));
    EXPECT_TRUE(pool.hasRoom());
    for (long n = 2; n <= 6; ++n) pool.queue(FetchPool::Kind::Body, n, 1);
    pool.queue(FetchPool::Kind::Body, 1, 1);
    EXPECT_TRUE(pool.holdFor(0));
    for (long n = 7; n <= 8; ++n) pool.queue(FetchPool::Kind::Body, n, 1);
    for (long n = 1; n <= 8; ++n) {
        EXPECT_EQ(pool.getBody(
                          n, 1, [](int, int, float) { return 1; }, 0.0)
                      .value_or(""),
                  format("line %ld\r\n", n))
            << n;
    }
    std::map<int, std::vector<long>> asked = server.bodies();
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& [connection, articles] : asked) {
        if (articles.front() != 1) continue;
        // Articles 2 to 6 went to the others; 7 or 8 may come here again.
        for (long n : articles) EXPECT_TRUE(n == 1 || n >= 7) << connection << ": " << n;
    }
}

}  // namespace
}  // namespace ql::test

// Several connections to one server: refused ones, one lost in flight, one
// asked for its log-in again, Stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "platform/Resolver.h"
#include "tests/harvester/run/HarvestFixture.h"
#include "tests/support/NewsText.h"
#include "tests/support/PoolServer.h"
#include "tests/support/RandomBytes.h"

namespace ql::test {
namespace {

using EnginePool = HarvestFixture;

// Four connections asked for, two allowed: two are refused in one line each,
// the walk goes on over the two, every file once and exact.
TEST_F(EnginePool, ServerAllowingTwoConnectionsRefusesTheRestAndAllIsHarvested) {
    const std::string group = "alt.test.pool";
    std::vector<std::string> contents, bodies;
    for (int n = 1; n <= 12; ++n) {
        contents.push_back(randomBytes(3000 + 500 * n, static_cast<uint32_t>(n)));
        bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n), contents.back()));
    }
    PoolServer server(group, bodies, 2);
    server.delayXhdr(std::chrono::milliseconds(200));
    NodePtr node = addServer(server.address());
    node->setConnections(4);
    addGroup(node, group);
    state.setTraceFile(dir.file("txrx_log"));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    // One trace file: while the group goes over several connections each
    // record names its own, the refused ones' greetings too (opened side by
    // side: which one the server took is the order they came in).
    const std::string trace = dir.read("txrx_log");
    for (const char* record : {"[1] tx():\n", "[2] rx():\n", "[3] rx():\n", "[4] rx():\n"}) {
        EXPECT_NE(trace.find(record), std::string::npos) << record;
    }
    int sending = 0;
    for (const char* record : {"[2] tx():\n", "[3] tx():\n", "[4] tx():\n"}) {
        sending += trace.find(record) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(sending, 1);
    for (int n = 1; n <= 12; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == contents[n - 1]) << n;
        EXPECT_EQ(logCount(format("   Decoded \"file%d.bin\"", n)), 1) << log();
    }
    // Opened side by side: which two the server refused is the order they came in.
    EXPECT_EQ(
        logCount(format(" of 4 to %s refused: 502 too many connections", server.address().c_str())),
        2)
        << log();
    EXPECT_EQ(server.refused(), 2);
    // Each body was asked for once, over the two connections allowed.
    std::map<int, std::vector<long>> asked = server.bodies();
    EXPECT_LE(asked.size(), 2u);
    std::vector<long> all;
    for (const auto& [connection, articles] : asked)
        all.insert(all.end(), articles.begin(), articles.end());
    std::sort(all.begin(), all.end());
    std::vector<long> once;
    for (long n = 1; n <= 12; ++n) once.push_back(n);
    EXPECT_EQ(all, once);
}

// The articles' files, uuencoded, and their bodies as the server gives them.
struct Articles {
    std::vector<std::string> contents, bodies;
};
Articles makeArticles(const TestDir& dir, int count, size_t size, uint32_t seed) {
    Articles a;
    for (int n = 1; n <= count; ++n) {
        a.contents.push_back(randomBytes(size + 97 * static_cast<size_t>(n), seed + n));
        a.bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n), a.contents.back()));
    }
    return a;
}

// The walk's lines from its first article to its end (the group's heading
// and the end hold the time).
std::string walkLines(const std::string& log) {
    size_t from = log.find("Processing article ");
    if (from == std::string::npos) return std::string();
    return log.substr(from, log.find("\n--------------------\nFinished", from) - from);
}

std::string dump(const std::map<int, std::vector<long>>& m) {
    std::string s;
    for (const auto& [c, v] : m) {
        s += format("\nconn %d:", c);
        for (long a : v) s += format(" %ld", a);
    }
    return s;
}

// A connection lost in the middle of a burst (its second body cut off, or
// answered with the body before it, more commands in flight behind it), an
// extra or the first (the XHDR walk's): what it had not answered goes to the
// other connections; the walk does not reconnect, every body is sent whole
// once, and the log is the one a single connection gives.
struct Loss {
    int connection;
    bool duplicate;  // else cut off
};
class EnginePoolLoss : public HarvestFixture, public ::testing::WithParamInterface<Loss> {};

TEST_P(EnginePoolLoss, AConnectionLostInFlightHandsItsCommandsOnAndTheLogStaysSerial) {
    const int lost = GetParam().connection;
    const std::string group = "alt.test.pooldrop";
    Articles articles = makeArticles(dir, 18, 20000, 40);
    PoolServer server(group, articles.bodies, 8);
    server.delayXhdr(std::chrono::milliseconds(200));
    if (GetParam().duplicate) {
        server.duplicateOn(lost, 2);
    } else {
        server.dropOn(lost, 2, 3000);
    }
    NodePtr node = addServer(server.address());
    node->setConnections(3);
    NodePtr g = addGroup(node, group);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    for (int n = 1; n <= 18; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == articles.contents[n - 1]) << n;
    }
    const std::string pooled = walkLines(log());
    EXPECT_FALSE(logHas("connection lost")) << log();
    std::map<int, std::vector<long>> perConnection = server.bodies();
    ASSERT_GE(perConnection[lost].size(), 2u) << "the drop was not in the middle of a burst";
    EXPECT_TRUE(server.bodiesInOtherGroups().empty());
    // Cut off: each body whole once, the one lost asked for twice, nothing
    // else. Out of step: the bodies sent behind the wrong one on that
    // connection are not taken, and asked for once more elsewhere.
    std::map<long, int> sent = server.bodiesSent(), asked = server.bodiesAsked();
    const std::vector<long>& onLost = perConnection[lost];
    int askedTwice = 0;
    for (long n = 1; n <= 18; ++n) {
        if (!GetParam().duplicate) {
            EXPECT_EQ(sent[n], 1) << n << dump(perConnection);
        }
        EXPECT_LE(asked[n], 2) << n;
        if (asked[n] == 2) {
            ++askedTwice;
            EXPECT_NE(std::find(onLost.begin(), onLost.end(), n), onLost.end()) << n;
        }
        EXPECT_EQ(logCount(format("   Decoded \"file%ld.bin\"", n)), 1) << n;
    }
    if (GetParam().duplicate) {
        EXPECT_GE(askedTwice, 1);
    } else {
        EXPECT_EQ(askedTwice, 1);
    }

    // The same group over one connection, its files and history gone.
    for (int n = 1; n <= 18; ++n) {
        std::remove((config.OutputDir + group + format("/file%d.bin", n)).c_str());
    }
    std::remove("decodes");
    g->setNextArticle(0);
    node->setConnections(1);
    const size_t before = log().size();
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(pooled, walkLines(log().substr(before)));
}

INSTANTIATE_TEST_SUITE_P(ExtraOrFirst, EnginePoolLoss,
                         ::testing::Values(Loss{2, false}, Loss{1, false}, Loss{2, true},
                                           Loss{1, true}),
                         [](const ::testing::TestParamInfo<Loss>& p) {
                             return format("Connection%d%s", p.param.connection,
                                           p.param.duplicate ? "OutOfStep" : "CutOff");
                         });

// Both of two connections lost, the first and then the other: what the walk
// had from them goes on over what is left, the primary opened again or, with
// no connection left, the walk's own reconnect; every file whole and once.
TEST_F(EnginePool, EveryConnectionLostOneAfterTheOtherAndEveryFileComesOnce) {
    const std::string group = "alt.test.poolboth";
    Articles articles = makeArticles(dir, 18, 20000, 90);
    PoolServer server(group, articles.bodies, 8);
    server.delayXhdr(std::chrono::milliseconds(200));
    server.dropOn(1, 2, 3000);
    server.dropOn(2, 4, 3000);
    NodePtr node = addServer(server.address());
    node->setConnections(2);
    addGroup(node, group);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    std::map<int, std::vector<long>> perConnection = server.bodies();
    ASSERT_GE(perConnection[2].size(), 4u) << dump(perConnection);
    for (int n = 1; n <= 18; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == articles.contents[n - 1]) << n;
        EXPECT_EQ(logCount(format("   Decoded \"file%d.bin\"", n)), 1) << n << log();
    }
    EXPECT_TRUE(server.bodiesInOtherGroups().empty());
}

// A 480 in the middle of a burst on one connection (an extra, or the first):
// that connection alone logs in again, and every file comes.
class EnginePoolLogin : public HarvestFixture, public ::testing::WithParamInterface<int> {};

TEST_P(EnginePoolLogin, A480OnOneConnectionLogsInThatConnectionOnly) {
    const int asked = GetParam();
    const std::string group = "alt.test.poollogin";
    Articles articles = makeArticles(dir, 12, 20000, 70);
    PoolServer server(group, articles.bodies, 8);
    server.delayXhdr(std::chrono::milliseconds(200));
    server.askLoginOn(asked, 2, "u", "p");
    NodePtr node = addServer(server.address(), "u", "p");
    node->setConnections(3);
    addGroup(node, group);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    for (int n = 1; n <= 12; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == articles.contents[n - 1]) << n;
    }
    std::map<int, int> logins = server.logins();
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(logins[n], n == asked ? 2 : 1) << n;
    for (const auto& [n, times] : server.bodiesSent()) EXPECT_EQ(times, 1) << n;
    EXPECT_FALSE(logHas("connection lost")) << log();
}

INSTANTIATE_TEST_SUITE_P(ExtraOrFirst, EnginePoolLogin, ::testing::Values(2, 1));

// Two groups over three connections: the extras the first group opened
// carry the second one's articles too, and nothing is opened again.
TEST_F(EnginePool, TheExtraConnectionsGoOnToTheNextGroup) {
    const std::string first = "alt.test.poolone", second = "alt.test.pooltwo";
    Articles articles = makeArticles(dir, 24, 20000, 90);
    PoolServer server(first, articles.bodies, 8);
    server.delayXhdr(std::chrono::milliseconds(200));
    server.alsoServe(second);
    NodePtr node = addServer(server.address());
    node->setConnections(3);
    addGroup(node, first);
    addGroup(node, second);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    for (int n = 1; n <= 24; ++n) {
        EXPECT_TRUE(outFile(first, format("file%d.bin", n)) == articles.contents[n - 1]) << n;
    }
    EXPECT_EQ(logCount("Processing group "), 2) << log();
    EXPECT_EQ(server.accepted(), 3);
    std::map<int, int> later = server.bodiesInOtherGroups();
    EXPECT_GT(later[2] + later[3], 0);
    // Each body of both groups whole once.
    for (const auto& [n, times] : server.bodiesSent()) EXPECT_EQ(times, 2) << n;
}

// Stop while the walk waits for a reply on the second connection, which
// never comes: that connection is woken too and the run ends.
TEST_F(EnginePool, StopWakesEveryConnection) {
    const std::string group = "alt.test.poolstop";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 4; ++n) {
        bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n),
                                      randomBytes(4000, static_cast<uint32_t>(n))));
    }
    PoolServer server(group, bodies, 2);
    server.delayXhdr(std::chrono::milliseconds(200));
    server.holdBodiesOn(2);
    NodePtr node = addServer(server.address());
    node->setConnections(2);
    NodePtr g = addGroup(node, group);
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([this] { return logHas("Processing article 2:"); })) << log();
    session.stop();
    ASSERT_EQ(waitEnd(std::chrono::seconds(10)), UM_RUN_STOPPED) << log();
    EXPECT_LT(g->nextArticle(), 4) << log();  // the held article is not recorded
}

// Name lookups on any thread but the first one's hang, as with a DNS
// server that does not answer, until released (or 30 s).
class HangingLookups : public Resolver {
  public:
    std::vector<SocketAddress> resolve(const std::string& host, uint16_t port) const override {
        std::unique_lock<std::mutex> lock(lock_);
        if (first_ == std::thread::id()) first_ = std::this_thread::get_id();
        if (std::this_thread::get_id() != first_) {
            ++hanging_;
            ++others_;
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return free_; });
            --hanging_;
        }
        return Resolver::resolve(host, port);
    }
    int hanging() const {
        std::lock_guard<std::mutex> guard(lock_);
        return hanging_;
    }
    // The lookups of the other threads so far.
    int others() const {
        std::lock_guard<std::mutex> guard(lock_);
        return others_;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        free_ = true;
        released_.notify_all();
    }

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable released_;
    mutable std::thread::id first_;
    mutable int hanging_ = 0, others_ = 0;
    bool free_ = false;
};

// Stop while the extras hang in their name lookups and the walk waits for
// a body that never comes: the run ends at once, nobody waits for a lookup.
TEST_F(EnginePool, StopDuringOpeningsEndsTheRunWithoutWaitingForNameLookups) {
    const std::string group = "alt.test.poollookup";
    Articles articles = makeArticles(dir, 4, 4000, 120);
    PoolServer server(group, articles.bodies, 4);
    server.holdBodiesOn(1);
    HangingLookups lookups;
    state.setResolver(&lookups);
    NodePtr node = addServer(server.address());
    node->setConnections(4);
    addGroup(node, group);
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([&] { return lookups.hanging() == 3 && logHas("Processing article 1:"); }))
        << log();
    session.stop();
    // The stop watch would give the run up only after 20 s.
    EXPECT_EQ(waitEnd(std::chrono::seconds(5)), UM_RUN_STOPPED) << log();
    lookups.release();
    EXPECT_TRUE(waitFor([this] { return session.liveThreads() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(server.accepted(), 1);
    state.setResolver(nullptr);
}

// The first group ends while the extras are still opening (their lookups
// hang): they go on to the second group, opened once, and carry its bodies.
TEST_F(EnginePool, OpeningsUnderWayAtAGroupsEndGoOnToTheNextGroup) {
    const std::string first = "alt.test.poolearly", second = "alt.test.poollate";
    // Enough for the later group to be still under way when the extras come,
    // however soon after the first group it starts.
    constexpr int kArticles = 48;
    Articles articles = makeArticles(dir, kArticles, 20000, 130);
    PoolServer server(first, articles.bodies, 8);
    server.alsoServe(second);
    HangingLookups lookups;
    state.setResolver(&lookups);
    NodePtr node = addServer(server.address());
    node->setConnections(3);
    addGroup(node, first);
    addGroup(node, second);
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([&] { return logHas("Processing group " + second); })) << log();
    EXPECT_EQ(lookups.hanging(), 2);
    lookups.release();
    ASSERT_EQ(waitEnd(), UM_RUN_DONE) << log();
    for (int n = 1; n <= kArticles; ++n) {
        EXPECT_TRUE(outFile(first, format("file%d.bin", n)) == articles.contents[n - 1]) << n;
    }
    EXPECT_EQ(server.accepted(), 3);
    std::map<int, int> later = server.bodiesInOtherGroups();
    EXPECT_GT(later[2] + later[3], 0);
    // Each extra's client made once: its own lookup and its connect's.
    EXPECT_EQ(lookups.others(), 4);
    for (const auto& [n, times] : server.bodiesSent()) EXPECT_EQ(times, 2) << n;
    state.setResolver(nullptr);
}

}  // namespace
}  // namespace ql::test

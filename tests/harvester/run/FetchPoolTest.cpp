// The pool under a clock of the test's: refused connections are tried again
// no sooner than a minute later, also in the middle of a group.

#include "harvester/run/FetchPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "tests/support/PoolServer.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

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
    PoolOpening::Setup setup;
    setup.make = [host] { return std::make_shared<NntpClient>(host.c_str()); };
    pool.grow(3, host, group, setup, {}, nullptr);
    auto poll = [&pool](auto done) {
        return waitFor(
            [&] {
                pool.sayRefusals();
                return done();
            },
            std::chrono::seconds(5));
    };
    ASSERT_TRUE(poll([&] { return server.refused() == 2; }));
    ASSERT_TRUE(poll([&] { return lines.size() == 2; }));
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
    ASSERT_TRUE(poll([&] { return pool.connections() == 3; }));
    for (long n = 9; n <= 12; ++n) pool.queue(FetchPool::Kind::Body, n, 1);
    for (long n = 5; n <= 12; ++n) {
        EXPECT_EQ(body(n).value_or(""), format("line %ld\r\n", n)) << n;
    }
    EXPECT_EQ(server.bodies().size(), 3u);
    for (const auto& [n, times] : server.bodiesAsked()) EXPECT_EQ(times, 1) << n;
    EXPECT_EQ(lines.size(), 2u);  // the refusals are not said again
}

}  // namespace
}  // namespace ql::test

#include "common/InterruptibleWait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"

namespace ql {
namespace {

TEST(InterruptibleWait, EndsSoonAfterTheFlagIsCleared) {
    std::atomic<bool> running{true};
    int64_t start = monotonicMillis();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    EXPECT_FALSE(interruptibleWait(60000, &running));
    stopper.join();
    // Slices of at most 100 ms: far less than the minute asked for.
    EXPECT_LT(monotonicMillis() - start, 5000);

    EXPECT_FALSE(interruptibleWait(60000, &running));  // already cleared
    running = true;
    EXPECT_TRUE(interruptibleWait(20, &running));
    EXPECT_TRUE(interruptibleWait(0, nullptr));
    int64_t before = monotonicMillis();
    EXPECT_TRUE(interruptibleWait(30, nullptr));
    EXPECT_GE(monotonicMillis() - before, 30);
}

}  // namespace
}  // namespace ql

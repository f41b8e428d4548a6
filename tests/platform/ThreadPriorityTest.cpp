/*
 * Checks how priority deltas become nice values and scheduling policies, and that a change stays
 * within the thread that asked for it. Each change is made in a short-lived thread, and join comes
 * before its result is read, so no lock is needed.
 */
#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace ql {
namespace {

TEST(ThreadPriority, RegularClassSetsNiceOfThisThreadOnly) {
    struct Case {
        int delta;
        int nice;
    } cases[] = {{0, 0}, {-5, 5}, {-31, 19}, {-40, 19}, {7, 0}, {31, 0}};
    // The delta is negated and held within 0 to 19: -5 gives 5, -31 gives 19, and 7 gives 0.
    for (const auto& c : cases) EXPECT_EQ(niceForDelta(c.delta), c.nice) << c.delta;

    int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Outside the nice range of -20 to 19, so a failed call cannot look like a result.
    int inThread = -100;
    std::thread t([&] {
        if (setCurrentThreadPriority(1, -5))
            inThread = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    });
    t.join();
    EXPECT_EQ(inThread, 5);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

TEST(ThreadPriority, OtherClassesRunAtIdleTime) {
    int policy = -1;
    std::thread t([&] {
        if (setCurrentThreadPriority(2, 10)) policy = ::sched_getscheduler(0);
    });
    t.join();
    EXPECT_EQ(policy, SCHED_IDLE);
    EXPECT_NE(::sched_getscheduler(0), SCHED_IDLE);
}

}  // namespace
}  // namespace ql

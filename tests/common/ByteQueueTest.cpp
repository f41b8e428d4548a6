#include "common/ByteQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(ByteQueue, FirstGrowthIs262144AndHoldsCapacityMinusOne) {
    ByteQueue q;
    EXPECT_EQ(q.capacity(), 0u);
    std::string data(262143, 'a');
    EXPECT_EQ(q.append(data), data.size());
    EXPECT_EQ(q.capacity(), 262144u);
    EXPECT_EQ(q.freeSpace(), 0u);
    EXPECT_EQ(q.append("b", 1), 1u);
    EXPECT_EQ(q.capacity(), 524288u);
    EXPECT_EQ(q.size(), 262144u);
}

TEST(ByteQueue, GrowthAfterWrapKeepsOldestFirst) {
    ByteQueue q;
    std::string a(200000, 'a');
    q.append(a);
    q.drop(150000);
    std::string b(150000, 'b');  // wraps around the end of the storage
    q.append(b);
    ASSERT_LT(q.frontSpan().size(), q.size());
    std::string c(100000, 'c');  // forces growth while wrapped
    q.append(c);
    EXPECT_EQ(q.capacity(), 524288u);
    std::string out;
    q.takeAppend(out, q.size());
    EXPECT_EQ(out, std::string(50000, 'a') + b + c);
    EXPECT_TRUE(q.empty());
}

TEST(ByteQueue, FindAcrossWrap) {
    ByteQueue q;
    q.append(std::string(262000, 'x'));
    q.drop(262000);
    q.append(std::string(140, 'y') + "\n" + std::string(10, 'z') + "\r\n");
    EXPECT_EQ(q.find('\n'), 140u);
    EXPECT_EQ(q.find('\n', 141), 152u);
    EXPECT_EQ(q.find('\r'), 151u);
    EXPECT_EQ(q.find('q'), ByteQueue::npos);
}

TEST(ByteQueue, FailedGrowthLowersTargetThenDropsData) {
    ByteQueue q(300000);  // 524288 fails, lowered targets 393216 fails, 327680 fails, 294912 ok
    q.append(std::string(262143, 'a'));
    q.append("b", 1);
    EXPECT_EQ(q.capacity(), 294912u);
    ByteQueue r(0);
    EXPECT_EQ(r.append("abc", 3), 0u);
    EXPECT_TRUE(r.growthFailed());
}

}  // namespace
}  // namespace ql

/*
 * Exercises a byte queue kept in circular storage, from first growth to draining. One slot stays
 * free, so a capacity of 262144 holds 262143 bytes. Storage is made when first needed and doubles
 * when full, with a fallback to smaller steps under a limit, and the oldest bytes stay first
 * throughout. Appending and dropping, or writeSpan followed by commit, move the two ends, and
 * several tests choose their sizes so that the data wraps at a known slot.
 */
#include "common/ByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ActivityLog.h"
#include "tests/support/TestDir.h"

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
    // 50000 bytes remain; of the next 150000, 62144 fit before the end of the storage and 87856 go
    // to its start.
    q.drop(150000);
    std::string b(150000, 'b');  // wraps around the end of the storage
    q.append(b);
    ASSERT_LT(q.frontSpan().size(), q.size());
    // 50000 + 150000 + 100000 is 300000, more than the 262143 that fit.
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
    // Positions count from the oldest byte, not from the start of the storage: 140 letters put the
    // newline at 140, the ten z at 141 to 150, then '\r' at 151 and '\n' at 152.
    EXPECT_EQ(q.find('\n'), 140u);
    EXPECT_EQ(q.find('\n', 141), 152u);
    EXPECT_EQ(q.find('\r'), 151u);
    EXPECT_EQ(q.find('q'), ByteQueue::npos);
}

TEST(ByteQueue, FailedGrowthLowersTargetThenDropsData) {
    // The added amount is halved at each try: 262144 + 131072 is 393216, + 65536 is 327680 and +
    // 32768 is 294912, the first within the limit.
    ByteQueue q(300000);  // 524288 fails, lowered targets 393216 fails, 327680 fails, 294912 ok
    q.append(std::string(262143, 'a'));
    q.append("b", 1);
    EXPECT_EQ(q.capacity(), 294912u);
    ByteQueue r(0);
    EXPECT_EQ(r.append("abc", 3), 0u);
    EXPECT_TRUE(r.growthFailed());
}

TEST(ByteQueue, FullAndEmptyEdgesWhileWrapped) {
    ByteQueue q;
    q.append(std::string(200000, 'a'));
    q.drop(199999);  // one byte left, near the end of the storage
    ASSERT_EQ(q.size(), 1u);
    std::string fill(262142, 'b');
    // Repeating digits instead of one letter make a shifted or swapped part visible.
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<char>('0' + i % 10);
    EXPECT_EQ(q.append(fill), fill.size());  // exactly full: capacity - 1 bytes, no growth
    EXPECT_EQ(q.capacity(), 262144u);
    EXPECT_EQ(q.freeSpace(), 0u);
    EXPECT_EQ(q.size(), 262143u);
    EXPECT_EQ(q.at(0), 'a');
    EXPECT_EQ(q.at(262142), static_cast<uint8_t>(fill.back()));
    size_t len = 99;
    q.writeSpan(len);  // full: grows, oldest bytes first
    EXPECT_EQ(q.capacity(), 524288u);
    EXPECT_EQ(len, 524288u - 262143u - 1u);
    EXPECT_EQ(q.frontSpan(), "a" + fill);

    std::string out;
    q.takeAppend(out, 1);
    EXPECT_EQ(out, "a");
    char buf[4];
    EXPECT_EQ(q.peek(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), fill.substr(0, 4));
    q.drop(q.size() + 10);  // more than held
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.take(buf, 4), 0u);
    EXPECT_EQ(q.find('a'), ByteQueue::npos);
}

TEST(ByteQueue, WriteSpanKeepsOneSlotFreeAndWraps) {
    ByteQueue q;
    size_t len = 0;
    char* span = q.writeSpan(len);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(len, 262143u);  // read index at 0: the last slot stays empty
    q.commit(262000);
    q.drop(100);
    span = q.writeSpan(len);
    // The write index is 262000, and 262144 - 262000 leaves 144 slots.
    EXPECT_EQ(len, 144u);  // up to the end of the storage
    std::memset(span, 'e', len);
    q.commit(len);
    span = q.writeSpan(len);
    // The read index is 100; slots 0 to 98 can be filled and slot 99 stays empty.
    EXPECT_EQ(len, 99u);  // wrapped: up to one before the read index
    std::memset(span, 'w', len);
    q.commit(len);
    EXPECT_EQ(q.freeSpace(), 0u);
    // 262000 - 100 bytes were left, then 144 came before the first 'w'.
    EXPECT_EQ(q.find('w'), 262044u);
    EXPECT_EQ(q.capacity(), 262144u);
}

TEST(ByteQueue, MovedFromQueueIsEmptyAndUsable) {
    ByteQueue a;
    a.append("hello", 5);
    ByteQueue b(std::move(a));
    EXPECT_EQ(b.frontSpan(), "hello");
    EXPECT_EQ(a.capacity(), 0u);  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(a.append("again", 5), 5u);
    EXPECT_EQ(a.frontSpan(), "again");
    b = std::move(a);
    EXPECT_EQ(b.frontSpan(), "again");
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.append("x", 1), 1u);
}

TEST(ByteQueue, FailedGrowthIsLoggedOnce) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    ByteQueue q(262144);
    // The 57 bytes beyond 262143 are lost, and the second append loses all four without a second
    // log line.
    EXPECT_EQ(q.append(std::string(262200, 'x')), 262143u);
    EXPECT_EQ(q.append("more", 4), 0u);
    setLogEnabled(0);
    EXPECT_EQ(q.size(), 262143u);
    EXPECT_EQ(dir.read("log"), "    Error: can not resize queue from 262144.  Data lost.\n");
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// Output of any size in bounded memory: the drain gets every byte once, in
// order, and the queue never grows past its drain size.
TEST(ByteQueue, DrainHandsEverythingOnInOrderWithinItsSize) {
    ByteQueue q;
    std::string drained;
    int calls = 0;
    bool fail = false;
    q.setDrain(
        [&](std::string_view piece) {
            drained.append(piece);
            ++calls;
            return !fail;
        },
        1 << 20);
    EXPECT_TRUE(q.reserve(size_t{64} << 20));
    EXPECT_LE(q.capacity(), size_t{1} << 20);
    std::string all;
    for (int i = 0; all.size() < (size_t{5} << 20); ++i) {
        std::string chunk(1000 + i % 700, static_cast<char>('a' + i % 26));
        all += chunk;
        ASSERT_EQ(q.append(chunk), chunk.size());
    }
    EXPECT_LE(q.capacity(), size_t{1} << 20);
    // At least 5 MiB went in and less than 1 MiB can still be held, so over 4 MiB left through the
    // drain.
    EXPECT_GE(calls, 4);
    EXPECT_TRUE(drained + std::string(q.frontSpan()) == all);
    EXPECT_FALSE(q.drainFailed());
    // The lambda holds fail by reference, so the drain refuses from here on; 2 MiB cannot fit
    // without it.
    fail = true;
    std::string more(size_t{2} << 20, 'z');
    q.append(more);
    EXPECT_TRUE(q.drainFailed());
}

}  // namespace
}  // namespace ql

/*
 * Checks an array of owned objects that grows when indexed. at() creates a missing object, while
 * find() gives null for an empty slot or an index past the end.
 */
#include "common/PointerArray.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(PointerArray, GrowsOnIndexingAndCreatesEmptySlotsOnRead) {
    PointerArray<std::string> a;
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_TRUE(a.find(3) == nullptr);
    a.at(3) = "three";
    EXPECT_EQ(a.capacity(), 4u);
    a.at(4) = "four";  // at the capacity: twice the capacity
    EXPECT_EQ(a.capacity(), 8u);
    // Doubling 8 gives 16, which does not reach index 20.
    a.at(20);  // far past it: index + 1
    EXPECT_EQ(a.capacity(), 21u);
    ASSERT_NE(a.find(20), nullptr);
    EXPECT_EQ(a.at(20), "");
    EXPECT_TRUE(a.find(5) == nullptr);
    EXPECT_TRUE(a.find(99) == nullptr);
    EXPECT_EQ(a.at(3), "three");
    a.reset(3);
    EXPECT_TRUE(a.find(3) == nullptr);
    // Doubling 21 gives 42, enough for index 30.
    a.set(30, std::make_unique<std::string>("x"));
    EXPECT_EQ(a.capacity(), 42u);
    a.clear();
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_TRUE(a.find(0) == nullptr);
}

}  // namespace
}  // namespace ql

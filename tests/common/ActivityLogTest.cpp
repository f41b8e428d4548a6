#include "common/ActivityLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(ActivityLog, OffWritesNothingAndLongLinesAreCut) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(0);
    writeLog("dropped");
    EXPECT_FALSE(test::fileExists(dir.file("log")));
    setLogEnabled(1);
    std::string big(5000, 'x');
    writeLog("%s", big.c_str());
    // A text written as it is: the same cut, and the end at a NUL.
    writeLogLine(big);
    writeLogLine(std::string("one\0two", 7));
    closeLog();
    EXPECT_EQ(dir.read("log"), std::string(4095, 'x') + "\n" + std::string(4095, 'x') + "\none\n");
    // A cut never splits a UTF-8 character: of "x" and the three-byte ones
    // that follow, 4093 bytes fit; two, three and four bytes each.
    for (const char* c : {"\xc3\xa9", "\xe5\x86\x99", "\xf0\x9f\x98\x80"}) {
        std::string wide = "x";
        while (wide.size() < 5000) wide += c;
        dir.write("log", "");
        writeLog("%s", wide.c_str());
        writeLogLine(wide);
        closeLog();
        size_t len = std::char_traits<char>::length(c);
        size_t kept = 1 + (4094 / len) * len;
        EXPECT_EQ(dir.read("log"), wide.substr(0, kept) + "\n" + wide.substr(0, kept) + "\n")
            << len;
    }
    setLogEnabled(0);
}

TEST(ActivityLog, SwitchesCloseAndReopen) {
    test::TestDir dir;
    setLogEnabled(1);
    setLogFile("");
    writeLog("no name: nowhere");
    setLogFile(dir.file("a").c_str());
    writeLog("one");
    // Deleted while open: lines go to the old file until the log is closed,
    // then the next line creates it again.
    ASSERT_EQ(::unlink(dir.file("a").c_str()), 0);
    writeLog("lost with the deleted file");
    closeLog();
    writeLog("two %d", 2);
    setLogFile(dir.file("b").c_str());
    writeLog("three");
    setLogEnabled(0);
    writeLog("off");
    setLogEnabled(1);
    // Reopening adds to the file: "three" is still there afterwards.
    writeLog("four");
    setLogFile(nullptr);
    writeLog("no name again");
    setLogEnabled(0);
    EXPECT_EQ(dir.read("a"), "two 2\n");
    EXPECT_EQ(dir.read("b"), "three\nfour\n");
}

TEST(ActivityLog, TwoThreadsNeverMixLines) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    auto writer = [](char c) {
        std::string line(300, c);
        for (int i = 0; i < 500; ++i) writeLog("%s", line.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    setLogEnabled(0);
    std::string text = dir.read("log");
    size_t lines = 0;
    // 300 letters and a newline make 301 bytes a record; a mixed line would break the pattern, and
    // 2 x 500 calls make 1000 records.
    for (size_t pos = 0; pos < text.size(); pos += 301, ++lines) {
        std::string line = text.substr(pos, 301);
        ASSERT_TRUE(line == std::string(300, 'a') + "\n" || line == std::string(300, 'b') + "\n");
    }
    EXPECT_EQ(lines, 1000u);
}

// Threads that flush (as one about to wait on the network does) while
// others write: every line whole, each writer's lines in its own order,
// whether a piece went out by a flush or by 64 KB waiting.
TEST(ActivityLog, FlushesBesideWritersKeepEachWritersOrder) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    constexpr int kLines = 3000;
    const std::string pad(90, '.');
    auto writer = [&](char c) {
        for (int i = 0; i < kLines; ++i) writeLog("%c%05d%s", c, i, pad.c_str());
    };
    std::atomic<bool> writing{true};
    auto flusher = [&] {
        while (writing) flushLog();
    };
    std::thread f1(flusher), f2(flusher);
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    writing = false;
    f1.join();
    f2.join();
    setLogEnabled(0);
    const std::string text = dir.read("log");
    ASSERT_EQ(text.size(), size_t{2 * kLines} * 97);
    int next[2] = {0, 0};
    for (size_t pos = 0; pos < text.size(); pos += 97) {
        const std::string line = text.substr(pos, 97);
        ASSERT_TRUE(line[0] == 'a' || line[0] == 'b') << pos;
        ASSERT_EQ(line.substr(6), pad + "\n") << pos;
        int& expected = next[line[0] - 'a'];
        ASSERT_EQ(std::stoi(line.substr(1, 5)), expected) << line[0];
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// Lines wait in memory and reach the file in their order: at once when 64 KB
// are waiting, on flushLog(), within a moment by the flusher, and at exit.
TEST(ActivityLog, WaitingLinesReachTheFileInOrder) {
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    const std::string line(99, 'x');
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        writeLog("%03d%s", i, line.c_str());
        expected += (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + line + "\n";
    }
    // 70,000 bytes written: the first 64 KB can no longer be waiting.
    EXPECT_GE(dir.read("log").size(), 64u * 1024);
    flushLog();
    EXPECT_FALSE(logPending());
    EXPECT_EQ(dir.read("log"), expected);

    writeLog("left to the flusher");
    EXPECT_TRUE(test::waitFor([&] { return dir.read("log") == expected + "left to the flusher\n"; },
                              std::chrono::seconds(5)));
    setLogEnabled(0);
}

TEST(ActivityLog, ExitWritesTheWaitingLines) {
    // Forked, so that the child writes into this test's file; nothing waits
    // at the fork, or both processes would write it.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TestDir dir;
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    writeLog("before");
    flushLog();
    EXPECT_EXIT(
        {
            writeLog("last words");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    setLogEnabled(0);
    EXPECT_EQ(dir.read("log"), "before\nlast words\n");
}

}  // namespace
}  // namespace ql

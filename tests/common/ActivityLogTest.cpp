#include "common/ActivityLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
    closeLog();
    EXPECT_EQ(dir.read("log"), std::string(4095, 'x') + "\n");
    // A cut never splits a UTF-8 character: of "x" and the three-byte ones
    // that follow, 4093 bytes fit; two, three and four bytes each.
    for (const char* c : {"\xc3\xa9", "\xe5\x86\x99", "\xf0\x9f\x98\x80"}) {
        std::string wide = "x";
        while (wide.size() < 5000) wide += c;
        dir.write("log", "");
        writeLog("%s", wide.c_str());
        closeLog();
        size_t len = std::char_traits<char>::length(c);
        size_t kept = 1 + (4094 / len) * len;
        EXPECT_EQ(dir.read("log"), wide.substr(0, kept) + "\n") << len;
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
    for (size_t pos = 0; pos < text.size(); pos += 301, ++lines) {
        std::string line = text.substr(pos, 301);
        ASSERT_TRUE(line == std::string(300, 'a') + "\n" || line == std::string(300, 'b') + "\n");
    }
    EXPECT_EQ(lines, 1000u);
}

}  // namespace
}  // namespace ql

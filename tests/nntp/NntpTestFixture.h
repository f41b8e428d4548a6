#pragma once
// Fixture of the NntpClient tests: a temporary directory with the activity
// log switched on into it, and SOCKS_SERVER cleared (direct connections).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ActivityLog.h"
#include "nntp/NntpClient.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

namespace ql {

class NntpFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("SOCKS_SERVER");
        setLogFile(dir.file("logfile.txt").c_str());
        setLogEnabled(1);
    }
    void TearDown() override {
        setLogEnabled(0);
        setLogFile(nullptr);
    }
    // The activity log's lines so far.
    std::vector<std::string> logLines() {
        closeLog();
        std::vector<std::string> lines;
        std::istringstream in(test::readFile(dir.file("logfile.txt")));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    std::string logText() {
        closeLog();
        return test::readFile(dir.file("logfile.txt"));
    }

    test::TestDir dir;
};

// LIST or NEWGROUPS into groups (emptied first): the lines as the fetcher
// takes them, one by one.
inline int groupList(NntpClient& client, std::vector<std::string>& groups,
                     std::atomic<int32_t>* progress, const char* startDate) {
    groups.clear();
    return client.getGroupList(
        progress, startDate, [&groups](std::string_view line) { groups.emplace_back(line); },
        nullptr);
}

}  // namespace ql

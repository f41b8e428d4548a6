#pragma once
// Fixture of the NntpClient tests: a temporary directory with the activity
// log switched on into it, and SOCKS_SERVER cleared (direct connections).

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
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

}  // namespace ql

#pragma once
// A harvest run in a fresh working directory: Config, server tree, headless
// window port and run control as the harvester's window holds them, with
// the window's handling of the end and save messages. Each test runs in its
// own process (test discovery), so the fixture changes into its directory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "harvester/config/Config.h"
#include "harvester/port/HeadlessWindowPort.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/tree/ServerTree.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TestDir.h"

namespace ql::test {

class HarvestFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    NodePtr addServer(const std::string& host, const std::string& login = "",
                      const std::string& password = "");
    NodePtr addGroup(const NodePtr& server, const std::string& name, int32_t next = 0,
                     int32_t cullSize = 0);

    // Presses "Go !"; false when no run started.
    bool go();
    // Waits for UM_RUN_DONE or UM_RUN_STOPPED; returns which (0 on timeout).
    int waitEnd(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // go() and waitEnd().
    int harvest(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // The activity log so far.
    std::string log();
    bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }
    // Occurrences of text in the log.
    int logCount(const std::string& text);
    // The "groups" file written by the last save.
    std::string groupsFile() { return dir.read("groups"); }
    std::string outFile(const std::string& group, const std::string& name) {
        return readFile(config.OutputDir + group + "/" + name);
    }

    TestDir dir;
    HeadlessWindowPort port;
    HarvestSession session{&port};
    Config& config = session.config();
    ServerTree& tree = session.tree();
    RunState& state = session.state();
    std::atomic<int> ended{0};
    std::atomic<int> saves{0};

  private:
    std::string oldCwd_;
};

}  // namespace ql::test

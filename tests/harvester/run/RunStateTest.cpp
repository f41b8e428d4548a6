/*
 * Checks rules of a run that can be seen without a server: loop and pause arithmetic, message
 * numbers, time scaling, message boxes and the jump to a group. The tests use either a bare
 * RunState or a HarvestSession, through whose accessors they reach the state, config, tree and
 * control. They set the running flag by hand, and no harvest is started.
 */
#include "harvester/run/RunState.h"

#include <gtest/gtest.h>

#include <vector>

#include "harvester/config/Config.h"
#include "harvester/port/HeadlessWindowPort.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/ConnectAttempts.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/tree/ServerTree.h"

namespace ql {
namespace {

// With a positive count a wait of 0 becomes 5, and other waits stay as given. A count of zero or
// less becomes -1 with a restart wait of 0, whatever wait came with it.
TEST(RunState, LoopSettings) {
    struct Case {
        int32_t count, wait, loops, restart;
    } cases[] = {{3, 0, 3, 5}, {3, 600, 3, 600}, {0, 600, -1, 0}, {-2, 10, -1, 0}, {1, 7, 1, 7}};
    // One state serves all the cases, so each call has to overwrite both fields whatever the call
    // before left in them.
    RunState state;
    for (const auto& c : cases) {
        applyLoopSettings(state, c.count, c.wait);
        EXPECT_EQ(state.loopsRemaining, c.loops) << c.count << "," << c.wait;
        EXPECT_EQ(state.restartWait, c.restart) << c.count << "," << c.wait;
    }
}

// The doubling pause stops growing at two minutes; the fixed one stays a second.
TEST(RunState, ConnectAttemptPausesAreCapped) {
    RunState state;
    state.running = false;  // every wait returns at once
    ConnectAttempts doubling(state, 15, ConnectAttempts::Pause::doubling);
    std::vector<int64_t> pauses;
    for (int i = 0; i < 10; ++i) {
        // Read before wait(), which is what makes the pause grow, so the first entry is the
        // starting 1000. After 64000 doubling would give 128000, and the cap makes it 120000.
        pauses.push_back(doubling.pauseMs());
        doubling.wait();
    }
    EXPECT_EQ(pauses, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 120000,
                                            120000, 120000}));
    ConnectAttempts fixed(state, 15, ConnectAttempts::Pause::fixed);
    fixed.wait();
    EXPECT_EQ(fixed.pauseMs(), 1000);
}

// The numbers are written out so that a message moved or inserted among the others fails here. For
// controls, 0 and -1 are different answers: UM_SET_TITLE gives 0, while UM_RUN_DONE and the offset
// 5 give -1.
TEST(RunState, MessageOffsetsAndControls) {
    EXPECT_EQ(UM_RUN_DONE - kUserMessageBase, 1);
    EXPECT_EQ(UM_RUN_STOPPED - kUserMessageBase, 4);
    EXPECT_EQ(UM_SAVE_CONFIG - kUserMessageBase, 11);
    EXPECT_EQ(UM_RATE - kUserMessageBase, 19);
    EXPECT_EQ(UM_GRP_PARTS_MB - kUserMessageBase, 39);
    EXPECT_EQ(controlForMessage(UM_SERVER_STATUS), 1000);
    EXPECT_EQ(controlForMessage(UM_SUBJECT), 3002);
    EXPECT_EQ(controlForMessage(UM_SRV_PARTS), 1015);
    EXPECT_EQ(controlForMessage(UM_GRP_REPOSTS_MB), 2014);
    EXPECT_EQ(controlForMessage(UM_SET_TITLE), 0);
    EXPECT_EQ(controlForMessage(UM_RUN_DONE), -1);
    EXPECT_EQ(controlForMessage(kUserMessageBase + 5), -1);
    EXPECT_STREQ(messageName(UM_GRP_CULLED), "UM_GRP_CULLED");
}

TEST(RunState, TimeScaleAndIds) {
    RunState state;
    EXPECT_EQ(state.scaledMs(500), 500);
    state.setTimeScale(0.01);
    EXPECT_EQ(state.scaledMs(1000), 10);
    // 10 * 0.01 is 0.1, yet the result is 1: a short wait does not shrink to none, while a wait of
    // 0 stays 0.
    EXPECT_EQ(state.scaledMs(10), 1);
    EXPECT_EQ(state.scaledMs(0), 0);
    uint64_t a = newThreadId(), b = newThreadId();
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

TEST(RunState, ShowMessageSilentWhenUnattendedAndTraceToggle) {
    HeadlessWindowPort port;
    HarvestSession session(&port);
    Config& config = session.config();
    showMessage(&port, config, "Dialog Error 0x%lx", 0x1fUL);
    config.UserInterface[kUiUnattended] = 1;
    showMessage(&port, config, "hidden");
    // The toggles below report by message box too and the final list expects their texts, so the
    // unattended switch is cleared first.
    config.UserInterface[kUiUnattended] = 0;
    session.toggleTransmissionTrace();
    EXPECT_EQ(session.state().traceFile(), "txrx_log");
    session.toggleTransmissionTrace();
    EXPECT_EQ(session.state().traceFile(), "");
    // The whole list is compared, so "hidden" would show up here if the unattended switch had let
    // it through.
    std::vector<std::string> expected{"Dialog Error 0x1f", "Transmission log enabled",
                                      "Transmission log disabled"};
    EXPECT_EQ(port.messageBoxes(), expected);
}

TEST(RunState, GoToOnlyForGroupsWhileRunning) {
    HarvestSession session(nullptr);
    ServerTree& tree = session.tree();
    NodePtr server = tree.addServer("news", "", "", 5);
    NodePtr group = tree.addGroup("alt.test", server, 0, 0);
    RunControl& control = session.control();
    // Refused because nothing is running, though the node is a group; the next call is refused
    // because its node is a server, though a run is on.
    session.goTo(group);
    EXPECT_FALSE(control.hasGotoGroup());
    session.state().running = true;
    session.goTo(server);
    EXPECT_FALSE(control.hasGotoGroup());
    session.goTo(group);
    // A request already made outlives the end of the run. Taking it clears it, so the second take
    // gives nullptr.
    session.state().running = false;
    EXPECT_EQ(control.takeGotoGroup(), group);
    EXPECT_FALSE(control.hasGotoGroup());
    EXPECT_EQ(control.takeGotoGroup(), nullptr);
}

}  // namespace
}  // namespace ql

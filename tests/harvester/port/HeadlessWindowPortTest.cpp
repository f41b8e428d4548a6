#include "harvester/port/HeadlessWindowPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvester/config/Config.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/tree/ServerTree.h"

namespace ql {
namespace {

TEST(HeadlessWindowPort, RecordsTextsAndHandsMessagesToTheHandler) {
    HeadlessWindowPort port;
    ServerTree tree;
    std::vector<int> handled;
    port.setMessageHandler([&](int message) {
        handled.push_back(message);
        // A handler may make further requests of the port (here a tree edit).
        if (port.editTree(tree, AddServerNode{"news", "", "", 0}) != nullptr) handled.push_back(0);
    });
    port.setRecording(true);
    port.postEvent(ServerState{ServerPhase::connecting, "news"});
    port.postEvent(ServerState{ServerPhase::connected, "news"});
    port.send(UM_SAVE_CONFIG);
    port.post(UM_RUN_STOPPED);
    EXPECT_EQ(port.text(UM_SERVER_STATUS), "news (connected)");
    EXPECT_EQ(port.count(UM_SERVER_STATUS), 2);
    EXPECT_EQ(port.text(UM_GROUP_STATUS), "");
    EXPECT_EQ(handled, (std::vector<int>{UM_SAVE_CONFIG, 0, UM_RUN_STOPPED, 0}));
    EXPECT_EQ(port.events().size(), 4u);
    EXPECT_EQ(port.panelEvents().size(), 2u);
    EXPECT_EQ(tree.serverCount(), 2);
}

// The named edits are carried out at once: a tree edit gives the node it
// made, a settings edit reaches its owner.
TEST(HeadlessWindowPort, CarriesTheNamedEditsOut) {
    HeadlessWindowPort port;
    ServerTree tree;
    NodePtr server = port.editTree(tree, AddServerNode{"news", "joe", "pw", 7});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->login(), "joe");
    NodePtr group =
        port.editTree(tree, AddGroupNode{server, "alt.test", 3, 40, 1, 0, {"a.gif", "b.gif"}});
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->skip(), 1);
    EXPECT_EQ(tree.children(group).size(), 2u);
    NodePtr file = port.editTree(tree, AddFileNode{"c.gif", group});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tree.selected(), file);
    EXPECT_EQ(port.editTree(tree, AddFileNode{"d.gif", server}), nullptr);  // not a group

    struct Owner : SettingsOwner {
        Config config;
        void editSettings(SettingsEdit edit) override { applySettingsEdit(config, edit); }
    } owner;
    owner.config.MultipartEnabled = 1;
    port.editSettings(owner, SettingsEdit::multipartOff);
    EXPECT_EQ(owner.config.MultipartEnabled, 0);
    port.beep(200, 200);  // no window, no sound, nothing else
}

// An event that sets several controls counts once for each; the listener
// gets the event itself.
TEST(HeadlessWindowPort, EventsReachTheListenerAndTheirTextsTheRecord) {
    HeadlessWindowPort port;
    std::vector<PanelEvent> heard;
    port.setEventListener([&](const PanelEvent& event) { heard.push_back(event); });
    CounterSnapshot snapshot{CounterSnapshot::Change::counted, Counter::reposts};
    snapshot.server.add(Counter::reposts, 3.0 * 1048576);
    snapshot.group.add(Counter::reposts, 1048576);
    port.postEvent(snapshot);
    port.postEvent(BodyRate{12.5, true});
    EXPECT_EQ(port.text(UM_SRV_REPOSTS_MB), "3.0");
    EXPECT_EQ(port.text(UM_GRP_REPOSTS_MB), "1.0");
    EXPECT_EQ(port.count(UM_GRP_REPOSTS), 1);
    EXPECT_EQ(port.count(UM_SRV_CULLED), 0);
    EXPECT_EQ(port.text(UM_RATE), "12.5*");
    // A text stays the one its own last event gave, whatever later events carry.
    CounterSnapshot culled{CounterSnapshot::Change::counted, Counter::culled};
    culled.group.reposts = 7;
    culled.group.add(Counter::culled, 0);
    port.postEvent(culled);
    EXPECT_EQ(port.text(UM_GRP_REPOSTS), "1");
    EXPECT_EQ(port.text(UM_GRP_CULLED), "1");
    EXPECT_EQ(port.count(UM_GRP_CULLED_MB), 1);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(std::get<CounterSnapshot>(heard[0]).server.reposts, 1);
    EXPECT_TRUE(std::get<BodyRate>(heard[1]).heldBack);
    // Not recording: nothing is kept but the last texts and the counts.
    EXPECT_TRUE(port.events().empty());
    EXPECT_TRUE(port.panelEvents().empty());
}

}  // namespace
}  // namespace ql

// What the server and group dialogs do to the tree.

#include <gtest/gtest.h>

#include "harvester/config/Config.h"
#include "harvester/tree/NodeEdits.h"

namespace ql {
namespace {

TEST(NodeEdits, AddingAndChangingServers) {
    ServerTree tree;
    // Without a host no node is made, even though a login and password are given.
    EXPECT_EQ(addServerNode(tree, {"", "user", "pw"}, 5), nullptr);
    EXPECT_EQ(tree.serverCount(), 0);
    // Added without a connection count or compression, so the checks on entries[0] show the
    // defaults: 1 connection and no compression.
    tree.addServer("first", "", "", 9);
    NodePtr server = addServerNode(tree, {"news.example.com:119", "user", "pw", 4, true}, 7);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(tree.children(nullptr).back(), server);
    EXPECT_EQ(server->cullSize(), 7);
    const std::vector<ServerEntry> entries = tree.serverEntries();
    EXPECT_EQ(entries[1].host, "news.example.com:119");
    EXPECT_EQ(entries[1].login, "user");
    EXPECT_EQ(entries[1].password, "pw");
    EXPECT_EQ(entries[1].connections, 4);
    EXPECT_EQ(entries[0].connections, 1);
    EXPECT_TRUE(entries[1].compress);
    EXPECT_FALSE(entries[0].compress);

    // An edit replaces the old values instead of merging with them: the fields not named here take
    // their defaults, so the 4 connections and the compression set above are lost. Only the host
    // is kept when it is left empty, as the next edit shows.
    changeServerNode(tree, server, {"other.example.com", "", ""});
    EXPECT_EQ(server->name(), "other.example.com");
    EXPECT_EQ(server->login(), "");
    EXPECT_FALSE(server->compress());
    changeServerNode(tree, server, {"", "u2", "p2"});  // an empty host keeps the name
    EXPECT_EQ(server->name(), "other.example.com");
    EXPECT_EQ(server->login(), "u2");
    EXPECT_EQ(server->password(), "p2");
    EXPECT_EQ(server->connections(), 1);
    // Out of range (a hand-edited file, a caller's slip): the nearest end.
    changeServerNode(tree, server, {"", "u2", "p2", 80});
    // Connections are held within 1 to 50, so 80 becomes 50 and the 0 below becomes 1.
    EXPECT_EQ(server->connections(), 50);
    changeServerNode(tree, server, {"", "u2", "p2", 0});
    EXPECT_EQ(server->connections(), 1);
}

TEST(NodeEdits, AddingAndChangingGroups) {
    ServerTree tree;
    NodePtr server = tree.addServer("news", "", "", 5);
    // One text can name several groups. Leading, trailing and doubled spaces give no empty names,
    // and each group gets the same cull size and next article.
    std::vector<NodePtr> added = addGroupNodes(tree, server, {" a.b  c.d ", 12, -500});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->name(), "a.b");
    EXPECT_EQ(added[1]->name(), "c.d");
    EXPECT_EQ(added[1]->cullSize(), 12);
    EXPECT_EQ(added[1]->nextArticle(), -500);
    EXPECT_TRUE(addGroupNodes(tree, server, {"   ", 1, 1}).empty());
    EXPECT_TRUE(addGroupNodes(tree, added[0], {"x.y", 1, 1}).empty());  // not a server
    EXPECT_EQ(tree.children(server).size(), 2u);

    // The call returns the cull size now in force, 40 in place of the 12 the group was added with.
    EXPECT_EQ(changeGroupNode(tree, added[0], {"", 40, 1200}), 40);
    EXPECT_EQ(added[0]->name(), "a.b");  // an empty text keeps the name
    EXPECT_EQ(added[0]->cullSize(), 40);
    EXPECT_EQ(added[0]->nextArticle(), 1200);
    changeGroupNode(tree, added[0], {"alt.renamed", 40, 1200});
    EXPECT_EQ(added[0]->name(), "alt.renamed");
}

}  // namespace
}  // namespace ql

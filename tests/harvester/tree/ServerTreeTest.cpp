/*
 * Tests the tree of servers, groups and files in two ways: plain tests build it by hand and check
 * order, selection, icons and removal, and the ScanTest ones fill it from a config and a directory
 * on disk. Nodes are held as NodePtr, so a test can keep one that the tree has already dropped and
 * go on walking from it. In the scan tests SetUp prepares the disk and the config,
 * scanHarvestedFiles then fills the empty tree, and refreshing and deleting work on that result.
 */
#include "harvester/tree/ServerTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "harvester/config/Config.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// Keeps the order of the nodes, since the tests compare order as well as content.
std::vector<std::string> names(const std::vector<NodePtr>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->name());
    return out;
}

// Steps with firstGroup and nextGroup instead of reading children(server), so comparing its result
// tests the stepping too. File nodes under the groups must not turn up in it.
std::vector<std::string> groupWalk(const ServerTree& tree, const NodePtr& server) {
    std::vector<std::string> out;
    for (NodePtr g = tree.firstGroup(server); g != nullptr; g = tree.nextGroup(g)) {
        out.push_back(g->name());
    }
    return out;
}

// Case makes no difference: x.JPEG and a.jpeg get the same icon. An extension needs both a dot and
// something before it, so "avi" and ".avi" count as other files, and an empty name has no icon at
// all.
TEST(ServerTree, FileIcons) {
    struct Case {
        const char* name;
        int icon;
    } cases[] = {{"notes.au.txt", 11012},  {"x.JPEG", 11000},      {"avi", kIconOtherFile},
                 {".avi", kIconOtherFile}, {"clip.au.gif", 11012}, {"a.jpeg", 11000},
                 {"song.MP3", 11006},      {"page.html", 11013},   {"", kIconNone},
                 {"pic.png", 11014},       {"x.tiff", 11010},      {"a.avi.au", 11001}};
    for (const auto& c : cases) EXPECT_EQ(iconForFileName(c.name), c.icon) << c.name;
}

TEST(ServerTree, AddIterateSelectAndEntries) {
    ServerTree tree;
    NodePtr a = tree.addServer("news.a", "user", "pw", 5);
    // addGroup takes the cull size before the next article, so this group has cull size 10 and
    // next article 100.
    NodePtr ga = tree.addGroup("alt.one", a, 10, 100);
    tree.addFile("f.gif", ga);
    NodePtr gb = tree.addGroup("alt.two", a, 0, -50);
    NodePtr b = tree.addServer("news.b", "", "", 7);
    // Adding a node selects it, and b was added last.
    EXPECT_EQ(tree.selected(), b);
    EXPECT_EQ(tree.serverCount(), 2);
    // Two servers, two groups and one file: nodes of every level are counted.
    EXPECT_EQ(tree.insertedCount(), 5);
    EXPECT_EQ(tree.firstServer(), a);
    EXPECT_EQ(tree.nextServer(a), b);
    EXPECT_EQ(tree.nextServer(b), nullptr);
    EXPECT_EQ(groupWalk(tree, a), (std::vector<std::string>{"alt.one", "alt.two"}));
    EXPECT_EQ(tree.firstGroup(b), nullptr);
    // A parent of the wrong level gives nullptr instead of a node; callers have to allow for that.
    EXPECT_EQ(tree.addGroup("x", ga, 0, 0), nullptr);  // a group under a group
    EXPECT_EQ(tree.addFile("x", a), nullptr);          // a file under a server
    EXPECT_EQ(ga->icon(), kIconGroupCollapsed);
    EXPECT_EQ(ga->expandedIcon(), kIconGroupExpanded);
    EXPECT_EQ(a->icon(), kIconServer);
    // Set on the second group only, to show that both marks reach that group's entry in
    // serverEntries.
    tree.setCollapsed(gb, 1);
    tree.setSkip(gb, 1);
    auto entries = tree.serverEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].host, "news.a");
    EXPECT_EQ(entries[0].login, "user");
    EXPECT_EQ(entries[0].password, "pw");
    ASSERT_EQ(entries[0].groups.size(), 2u);
    EXPECT_EQ(entries[0].groups[0].nextArticle, 100);
    EXPECT_EQ(entries[0].groups[0].cullSize, 10);
    EXPECT_EQ(entries[0].groups[1].nextArticle, -50);
    EXPECT_EQ(entries[0].groups[1].skip, 1);
    EXPECT_EQ(entries[0].groups[1].collapsed, 1);
    EXPECT_TRUE(entries[1].groups.empty());
}

TEST(ServerTree, MoveUpAndDown) {
    ServerTree tree;
    NodePtr a = tree.addServer("a", "", "", 5);
    NodePtr b = tree.addServer("b", "", "", 5);
    NodePtr g1 = tree.addGroup("g1", a, 0, 0);
    NodePtr g2 = tree.addGroup("g2", a, 0, 0);
    tree.addFile("one.jpg", g1);
    tree.addFile("two.jpg", g1);
    tree.moveUp(a);  // first server: nothing
    EXPECT_EQ(names(tree.children(nullptr)), (std::vector<std::string>{"a", "b"}));
    tree.moveDown(b);  // last server stays last
    EXPECT_EQ(names(tree.children(nullptr)), (std::vector<std::string>{"a", "b"}));
    // The node asked to move is the selected one afterwards, even when it had nowhere to go.
    EXPECT_EQ(tree.selected(), b);
    tree.moveDown(g1);  // a group keeps its files
    EXPECT_EQ(groupWalk(tree, a), (std::vector<std::string>{"g2", "g1"}));
    EXPECT_EQ(names(tree.children(g1)), (std::vector<std::string>{"one.jpg", "two.jpg"}));
    EXPECT_EQ(tree.selected(), g1);
    // Moving up swaps b with the server before it, a, which still has its groups and files below
    // it.
    tree.moveUp(b);
    EXPECT_EQ(names(tree.children(nullptr)), (std::vector<std::string>{"b", "a"}));
    (void)g2;
}

// A toggle sets both icons along with the flag. While skipped, the group shows kIconGroupExpanded
// in either state; after the second toggle it shows kIconGroupCollapsed in either state, unlike a
// freshly added group, whose expandedIcon is kIconGroupExpanded.
TEST(ServerTree, SkipToggles) {
    ServerTree tree;
    NodePtr g = tree.addGroup("g", tree.addServer("s", "", "", 5), 0, 0);
    tree.toggleSkip(g);
    EXPECT_EQ(g->skip(), 1);
    EXPECT_EQ(g->icon(), kIconGroupExpanded);
    EXPECT_EQ(g->expandedIcon(), kIconGroupExpanded);
    tree.toggleSkip(g);
    EXPECT_EQ(g->skip(), 0);
    EXPECT_EQ(g->icon(), kIconGroupCollapsed);
    EXPECT_EQ(g->expandedIcon(), kIconGroupCollapsed);
}

// The engine holds its current server and group; removing them mid-walk must
// neither crash nor lose the place.
TEST(ServerTree, RemovingHeldNodesKeepsTheWalkGoing) {
    ServerTree tree;
    NodePtr a = tree.addServer("a", "", "", 5);
    NodePtr b = tree.addServer("b", "", "", 5);
    NodePtr c = tree.addServer("c", "", "", 5);
    NodePtr g1 = tree.addGroup("g1", a, 0, 0);
    NodePtr g2 = tree.addGroup("g2", a, 0, 0);
    NodePtr g3 = tree.addGroup("g3", a, 0, 0);
    tree.addFile("x.gif", g1);
    tree.addFile("y.gif", g2);

    // Stands for the pointer a walk keeps to its current group while someone else removes that
    // group from the tree.
    NodePtr held = g1;
    tree.remove(g1);
    // The removed node stays readable through the pointer; removed() is how a holder learns that
    // it has left the tree.
    EXPECT_TRUE(held->removed());
    EXPECT_EQ(held->name(), "g1");
    EXPECT_EQ(tree.nextGroup(held), g2);  // skips the file nodes
    tree.remove(g2);
    tree.remove(g3);
    // The groups after the held one are gone as well, so the walk ends here instead of stepping
    // onto another removed node.
    EXPECT_EQ(tree.nextGroup(held), nullptr);
    // A removed group takes no new files, so a file that finishes late gets nullptr for its node.
    EXPECT_EQ(tree.addFile("late.gif", held), nullptr);

    tree.remove(b);
    EXPECT_EQ(tree.nextServer(a), c);
    // Starting from the removed b gives the same answer as starting from a, which is still in the
    // tree: the next server that remains is c.
    EXPECT_EQ(tree.nextServer(b), c);
    tree.remove(a);
    tree.remove(c);
    EXPECT_EQ(tree.nextServer(a), nullptr);
    EXPECT_EQ(tree.firstServer(), nullptr);
    // With the last server gone there is nothing left to select, and the selection must not point
    // at a removed node.
    EXPECT_EQ(tree.selected(), nullptr);
}

// A config with two groups and an output directory that has a folder for the first only. That
// folder holds two plain files, a dot file and a subdirectory, so a scan has something to list and
// something to leave out.
class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config.OutputDir = dir.path() + "/out/";
        // mkdir makes only the last part of a path, so each parent has to be made before what lies
        // in it.
        mkdir((dir.path() + "/out").c_str(), 0755);
        mkdir((dir.path() + "/out/alt.pics").c_str(), 0755);
        mkdir((dir.path() + "/out/alt.pics/sub").c_str(), 0755);
        // Written before a.gif on purpose of the order checks: the tests expect a.gif first, which
        // is not the order of writing.
        dir.write("out/alt.pics/b.jpg", "bb");
        dir.write("out/alt.pics/a.gif", "a");
        dir.write("out/alt.pics/.hidden", "h");
        ServerEntry server;
        server.host = "news.example";
        server.login = "me";
        server.password = "secret";
        server.connections = 6;
        server.compress = true;
        // After the name come next article, cull size, skip and collapsed, so here 40 is the next
        // article and 3 the cull size, the reverse of addGroup's order.
        server.groups.push_back({"alt.pics", 40, 3, 0, 1});
        server.groups.push_back({"alt.skipped", 0, 0, 1, 0});
        config.servers.push_back(server);
        config.LineCullAmount = 9;
    }

    test::TestDir dir;
    Config config;
    ServerTree tree;
};

TEST_F(ScanTest, ShowAllFilesListsPlainFilesOnly) {
    // Makes the scan list files that were already on disk; NewFilesOnlyThenRefreshAndDelete leaves
    // it unset and gets none.
    config.UserInterface[kUiShowAllFiles] = 1;
    scanHarvestedFiles(tree, config);
    NodePtr server = tree.firstServer();
    ASSERT_NE(server, nullptr);
    // The server's cull size comes from LineCullAmount in the config, not from its ServerEntry.
    EXPECT_EQ(server->cullSize(), 9);
    EXPECT_EQ(server->login(), "me");
    EXPECT_EQ(server->connections(), 6);
    EXPECT_EQ(tree.serverEntries()[0].connections, 6);
    EXPECT_TRUE(server->compress());
    EXPECT_TRUE(tree.serverEntries()[0].compress);
    NodePtr pics = tree.firstGroup(server);
    ASSERT_NE(pics, nullptr);
    EXPECT_EQ(pics->nextArticle(), 40);
    EXPECT_EQ(pics->cullSize(), 3);
    EXPECT_EQ(pics->collapsed(), 1);
    // Neither .hidden nor the directory sub is listed.
    EXPECT_EQ(names(tree.children(pics)), (std::vector<std::string>{"a.gif", "b.jpg"}));
    NodePtr skipped = tree.nextGroup(pics);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->skip(), 1);
    // A skip mark read from the config brings the same icon as toggling it by hand.
    EXPECT_EQ(skipped->icon(), kIconGroupExpanded);
    EXPECT_TRUE(tree.children(skipped).empty());  // no directory: no files, nothing reported
}

// From a scan thread: every change of the tree is one named edit through the
// editor, one per server and one per group with its files; the tree ends the same.
TEST_F(ScanTest, ThroughAnEditorOneEditPerNode) {
    config.UserInterface[kUiShowAllFiles] = 1;
    // Notes the kind of each edit, then applies it at once on the calling thread, so the tree can
    // be checked as soon as the scan returns.
    struct Counting : TreeEditor {
        std::vector<size_t> kinds;
        NodePtr editTree(ServerTree& t, TreeEdit edit) override {
            kinds.push_back(edit.index());
            // The count before and after shows how much one edit adds: alt.pics with its two files
            // comes to 3, the most allowed.
            const long before = t.insertedCount();
            NodePtr made = applyTreeEdit(t, edit);
            EXPECT_LE(t.insertedCount() - before, 3);  // a node, or a group with its two files
            return made;
        }
    } editor;
    scanHarvestedFiles(tree, config, editor);
    // One server, two groups and the final selection.
    const std::vector<size_t> expected{0, 1, 1, 3};
    EXPECT_EQ(editor.kinds, expected);
    NodePtr pics = tree.firstGroup(tree.firstServer());
    ASSERT_NE(pics, nullptr);
    EXPECT_EQ(names(tree.children(pics)), (std::vector<std::string>{"a.gif", "b.jpg"}));
    EXPECT_EQ(tree.nextGroup(pics)->skip(), 1);
    // One server, two groups and the two files of alt.pics; alt.skipped adds no files.
    EXPECT_EQ(tree.insertedCount(), 5);
}

TEST_F(ScanTest, NewFilesOnlyThenRefreshAndDelete) {
    scanHarvestedFiles(tree, config);
    NodePtr pics = tree.firstGroup(tree.firstServer());
    // The two files were there before the scan, so without kUiShowAllFiles they stay out of the
    // tree until refreshGroup reads the directory.
    EXPECT_TRUE(tree.children(pics).empty());
    refreshGroup(tree, config, pics);
    auto files = tree.children(pics);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fileNodePath(config, files[0]), dir.path() + "/out/alt.pics/a.gif");

    // deleteSelectedNode takes no node and works on the selection, so what is to go has to be
    // selected right before each call.
    tree.select(files[0]);
    deleteSelectedNode(tree, config);  // a file node: the file goes too
    EXPECT_FALSE(test::fileExists(dir.file("out/alt.pics/a.gif")));
    EXPECT_EQ(names(tree.children(pics)), (std::vector<std::string>{"b.jpg"}));

    tree.select(pics);
    deleteSelectedNode(tree, config);  // a group node: the directory stays
    EXPECT_TRUE(test::fileExists(dir.file("out/alt.pics/b.jpg")));
    // The group's node has left the tree although its directory and b.jpg are still on disk.
    EXPECT_EQ(groupWalk(tree, tree.firstServer()), (std::vector<std::string>{"alt.skipped"}));
}

}  // namespace
}  // namespace ql

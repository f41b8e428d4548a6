/*
 * Tests the menus of the tree, the spelling of their mnemonics, the place where they open, and the
 * paths used for opening and dragging. Menus are compared as one line of text built by describe,
 * which shows order, preselection and state together. The path tests need a config and a tree,
 * since a path is made from the output directory, the group name and the file name. The last test
 * also needs a real file, because the node is removed only if the file has left the disk.
 */
#include "harvester/tree/TreeMenu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "harvester/config/Config.h"
#include "harvester/tree/ServerTree.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

// A menu as one line: items by text, "-" for a separator, "*" before the
// preselected item, "!" before a disabled one, "[x]"/"[ ]" on a checkable one.
std::string describe(const TreeMenu& menu) {
    std::string out = std::to_string(menu.id) + ":";
    for (const auto& item : menu.items) {
        out += " ";
        // Command 0 marks a separator. It is dealt with first, so it gets none of the marks for
        // commands.
        if (item.command == 0) {
            out += "-";
            continue;
        }
        if (item.command == menu.preselected) out += "*";
        if (!item.enabled) out += "!";
        if (item.checkable) out += item.checked ? "[x]" : "[ ]";
        out += item.text;
    }
    return out;
}

// Whether a run is going on changes only Go To, which is disabled for a group while nothing runs.
// The item for adding a host is preselected on every menu but that of a file, where it is Delete.
TEST(TreeMenu, EachNodeKindGetsItsMenuInOrder) {
    ServerTree tree;
    NodePtr server = tree.addServer("news", "", "", 5);
    NodePtr group = tree.addGroup("alt.pics", server, 0, 0);
    NodePtr skipped = tree.addGroup("alt.skip", server, 0, 0);
    tree.setSkip(skipped, 1);
    NodePtr file = tree.addFile("a.gif", group);
    struct Case {
        const TreeNode* node;
        bool running;
        const char* menu;
    } cases[] = {
        {nullptr, false, "8000: *~Add Host ~Mime Types"},
        {nullptr, true, "8000: *~Add Host ~Mime Types"},
        {server.get(), false, "8003: Add ~Group ~Delete - *~Add Host ~Mime Types"},
        {group.get(), false,
         "8005: ~Refresh [ ]S~kip Processing !~Go To ~Open ~Delete - *~Add Host ~Mime Types"},
        {group.get(), true,
         "8005: ~Refresh [ ]S~kip Processing ~Go To ~Open ~Delete - *~Add Host ~Mime Types"},
        {skipped.get(), true,
         "8005: ~Refresh [x]S~kip Processing ~Go To ~Open ~Delete - *~Add Host ~Mime Types"},
        {file.get(), true, "8011: *~Delete - ~Add Host ~Mime Types"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(treeMenuFor(c.node, c.running)), c.menu);
    }
    // A skip flag other than 1 is not checked.
    tree.setSkip(skipped, 2);
    // Item 1 of a group's menu is the skip entry, counted from 0 after Refresh.
    EXPECT_FALSE(treeMenuFor(skipped.get(), false).items[1].checked);
}

TEST(TreeMenu, MnemonicsInQtSpelling) {
    EXPECT_EQ(mnemonicText("S~kip Processing"), "S&kip Processing");
    EXPECT_EQ(mnemonicText("~Add Host"), "&Add Host");
    // A tilde becomes an ampersand, so an ampersand that belongs to the text has to be doubled or
    // it would be taken as a mnemonic.
    EXPECT_EQ(mnemonicText("Q&A ~Open"), "Q&&A &Open");
    EXPECT_EQ(mnemonicText(""), "");
}

TEST(TreeMenu, PositionAtThePointerOrTheCentre) {
    EXPECT_EQ(popupPosition({10, 20}, 200, 300), (TreePoint{10, 20}));
    EXPECT_EQ(popupPosition({0, 0}, 200, 300), (TreePoint{0, 0}));
    // The last point inside: x runs from 0 to 199 and y from 0 to 299, so 200 or 300 is already
    // outside.
    EXPECT_EQ(popupPosition({199, 299}, 200, 300), (TreePoint{199, 299}));
    for (TreePoint outside : {TreePoint{-1, 5}, TreePoint{5, -1}, TreePoint{200, 5},
                              TreePoint{5, 300}, TreePoint{-400, 900}}) {
        // One coordinate outside is enough to use the centre for both: 200 / 2 and 300 / 2 give
        // 100 and 150, even for {-1, 5}.
        EXPECT_EQ(popupPosition(outside, 200, 300), (TreePoint{100, 150}));
    }
}

TEST(TreeMenu, FolderAndDragPaths) {
    test::TestDir dir;
    Config config;
    ServerTree tree;
    NodePtr server = tree.addServer("news", "", "", 5);
    NodePtr group = tree.addGroup("alt.pics", server, 0, 0);
    NodePtr file = tree.addFile("a.gif", group);

    config.OutputDir = dir.path() + "/out/";
    EXPECT_EQ(groupFolderPath(config, group), dir.path() + "/out/alt.pics");
    // Only a group has a folder; a server or a file gives an empty path, and for dragging only a
    // file gives one.
    EXPECT_EQ(groupFolderPath(config, server), "");
    EXPECT_EQ(groupFolderPath(config, file), "");
    EXPECT_EQ(dragFilePath(config, file), dir.path() + "/out/alt.pics/a.gif");
    EXPECT_EQ(dragFilePath(config, group), "");
    EXPECT_EQ(dragFilePath(config, server), "");
    EXPECT_EQ(dragFilePath(config, nullptr), "");

    // Relative and empty output directories are taken against the working directory.
    char cwd[4096];
    // The expected paths below are built from the directory the test runs in, so it has to be
    // known first.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    config.OutputDir = "rel/";
    EXPECT_EQ(groupFolderPath(config, group), std::string(cwd) + "/rel/alt.pics");
    config.OutputDir = "";
    EXPECT_EQ(groupFolderPath(config, group), std::string(cwd) + "/alt.pics");

    tree.remove(group);  // a file whose group is gone cannot be dragged
    EXPECT_EQ(dragFilePath(config, file), "");
}

TEST(TreeMenu, DroppedFileNodeGoesOnlyWhenItsFileIsGone) {
    test::TestDir dir;
    ServerTree tree;
    NodePtr group = tree.addGroup("g", tree.addServer("s", "", "", 5), 0, 0);
    NodePtr file = tree.addFile("a.gif", group);
    dir.write("a.gif", "x");
    // The file is still on disk, so the drop only copied it and the node is kept.
    EXPECT_FALSE(removeIfMovedAway(tree, file, dir.file("a.gif")));  // copied: stays
    EXPECT_EQ(tree.childCount(group.get()), 1);
    ASSERT_EQ(unlink(dir.file("a.gif").c_str()), 0);
    EXPECT_TRUE(removeIfMovedAway(tree, file, dir.file("a.gif")));  // moved away: goes
    EXPECT_EQ(tree.childCount(group.get()), 0);
    // The file is missing here too, but the result is false because the node has already left the
    // tree: true means that this call removed it.
    EXPECT_FALSE(removeIfMovedAway(tree, file, dir.file("a.gif")));  // already gone
}

}  // namespace
}  // namespace ql

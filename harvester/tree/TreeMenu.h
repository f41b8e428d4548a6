#pragma once
// The tree's commands and popup menus: which menu a node gets, its items in
// order with their mnemonics, which item is preselected and which are
// enabled or checked, and where the menu opens. A view only shows what this
// says and hands the chosen command back.

#include <string>
#include <vector>

#include "harvester/tree/TreeNode.h"

namespace ql {

// Command ids of the tree's menus and keys.
enum TreeCommand : int {
    kCmdAddGroup = 8001,
    kCmdAddHost = 8002,
    kCmdDelete = 8004,    // also the Delete key
    kCmdMoveUp = 8006,    // Shift+Up
    kCmdMoveDown = 8007,  // Shift+Down
    kCmdMimeTypes = 8010,
    kCmdRefresh = 8012,
    kCmdPopupMenu = 8014,  // Shift+F10
    kCmdOpenFolder = 8015,
    kCmdSkip = 8021,
    kCmdGoTo = 8022,
};

// The popup menus: no node, server, group, file.
enum TreeMenuId : int {
    kMenuNoNode = 8000,
    kMenuServer = 8003,
    kMenuGroup = 8005,
    kMenuFile = 8011,
};

struct TreeMenuItem {
    int command = 0;   // 0: a separator
    std::string text;  // '~' comes before the mnemonic letter
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
};

struct TreeMenu {
    int id = kMenuNoNode;
    std::vector<TreeMenuItem> items;
    int preselected = 0;  // the command of the item that has the highlight when the menu opens
};

// The menu of node (null: no node). running: a run is active ("~Go To" is
// enabled only then).
TreeMenu treeMenuFor(const TreeNode* node, bool running);

// A menu text with '~' mnemonics in Qt's spelling: "~" becomes "&", a
// literal "&" becomes "&&".
std::string mnemonicText(const std::string& text);

struct TreePoint {
    int x = 0;
    int y = 0;
    bool operator==(const TreePoint&) const = default;
};

// Where the popup menu opens, in tree coordinates: at the pointer, or the
// centre of a width x height tree when the pointer lies outside it.
TreePoint popupPosition(TreePoint pointer, int width, int height);

}  // namespace ql

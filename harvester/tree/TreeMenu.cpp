/*
 * Describes the popup menus as plain data for a view to show. treeMenuFor picks the menu by the
 * kind of node, adds that kind's items and lets appendCommon finish it; the other two functions
 * convert menu texts and choose the opening point.
 */
#include "harvester/tree/TreeMenu.h"

namespace ql {
namespace {

TreeMenuItem item(int command, const char* text) {
    TreeMenuItem i;
    i.command = command;
    i.text = text;
    return i;
}

TreeMenuItem separator() {
    // A default item has command 0, which marks a separator.
    return TreeMenuItem{};
}

// Every menu ends with these two, after a separator when something comes before.
void appendCommon(TreeMenu& menu) {
    if (!menu.items.empty()) menu.items.push_back(separator());
    menu.items.push_back(item(kCmdAddHost, "~Add Host"));
    menu.items.push_back(item(kCmdMimeTypes, "~Mime Types"));
}

}  // namespace

TreeMenu treeMenuFor(const TreeNode* node, bool running) {
    TreeMenu menu;
    // Holds for every menu but the file menu, which sets its own below.
    menu.preselected = kCmdAddHost;
    if (node == nullptr) {
        menu.id = kMenuNoNode;
    } else if (node->isServer()) {
        menu.id = kMenuServer;
        menu.items.push_back(item(kCmdAddGroup, "Add ~Group"));
        menu.items.push_back(item(kCmdDelete, "~Delete"));
    } else if (node->isGroup()) {
        menu.id = kMenuGroup;
        menu.items.push_back(item(kCmdRefresh, "~Refresh"));
        TreeMenuItem skip = item(kCmdSkip, "S~kip Processing");
        skip.checkable = true;
        // The same test for exactly 1 that ServerTree::toggleSkip uses, so the check mark agrees
        // with what the command will do.
        skip.checked = node->skip() == 1;
        menu.items.push_back(skip);
        TreeMenuItem goTo = item(kCmdGoTo, "~Go To");
        goTo.enabled = running;
        menu.items.push_back(goTo);
        menu.items.push_back(item(kCmdOpenFolder, "~Open"));
        menu.items.push_back(item(kCmdDelete, "~Delete"));
    } else {
        menu.id = kMenuFile;
        menu.items.push_back(item(kCmdDelete, "~Delete"));
        menu.preselected = kCmdDelete;
    }
    appendCommon(menu);
    return menu;
}

std::string mnemonicText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    // "S~kip" becomes "S&kip" and "A&B" becomes "A&&B".
    for (char c : text) {
        if (c == '~') {
            out += '&';
        } else if (c == '&') {
            out += "&&";
        } else {
            out += c;
        }
    }
    return out;
}

TreePoint popupPosition(TreePoint pointer, int width, int height) {
    // The right and bottom limits are exclusive: at width 100, x = 99 is inside and 100 is not.
    const bool inside = pointer.x >= 0 && pointer.y >= 0 && pointer.x < width && pointer.y < height;
    if (inside) return pointer;
    // Whole-number halves: a 101 x 50 tree gives 50, 25.
    return {width / 2, height / 2};
}

}  // namespace ql

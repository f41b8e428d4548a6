#pragma once
// The tree edits that threads other than the view's ask for, each a named
// record that travels by value, and where they are carried out: a
// TreeEditor runs an edit on the thread of the tree's view (the window port)
// or at once (DirectTreeEditor, when no view follows the tree).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/ArticleNumber.h"
#include "harvester/tree/TreeNode.h"

namespace ql {

class ServerTree;

// A server node of the start-up scan.
struct AddServerNode {
    std::string name;
    std::string login;
    std::string password;
    int32_t cullSize = 0;
    int32_t connections = 1;
    bool compress = false;
};

// A group node of the start-up scan, with its flags and its files' nodes.
struct AddGroupNode {
    NodePtr server;
    std::string name;
    int32_t cullSize = 0;
    ArticleNumber nextArticle = 0;
    int skip = 0;
    int collapsed = 0;
    std::vector<std::string> files;
};

// A harvested file's node under its group.
struct AddFileNode {
    std::string name;
    NodePtr group;
};

// The selection told to the observer again (the end of the scan).
struct ReselectNode {};

using TreeEdit = std::variant<AddServerNode, AddGroupNode, AddFileNode, ReselectNode>;

// Carries the edit out on tree at once; the node it made (null for none).
NodePtr applyTreeEdit(ServerTree& tree, const TreeEdit& edit);

class TreeEditor {
  public:
    virtual ~TreeEditor() = default;
    // Runs the edit where the tree's view lives and returns once it has run,
    // with the node it made (null for none).
    virtual NodePtr editTree(ServerTree& tree, TreeEdit edit) = 0;
};

class DirectTreeEditor : public TreeEditor {
  public:
    NodePtr editTree(ServerTree& tree, TreeEdit edit) override { return applyTreeEdit(tree, edit); }
};

}  // namespace ql

#pragma once
// The tree of servers, groups and harvested files: after start-up the live
// list of servers and groups that a run walks and that the configuration
// file's server blocks are written from.
//
// Threads: every operation is complete and consistent under the tree's lock,
// so any thread may call it; the harvest threads still make their changes
// as TreeEdits through the window port (a TreeEditor) so that a view sees
// changes on its own thread, and read the tree directly. The observer is called under the lock, on
// the thread that made the change; it may read the tree from there (the lock is recursive).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harvester/tree/TreeEditor.h"
#include "harvester/tree/TreeNode.h"

namespace ql {

struct Config;
struct ServerEntry;

// What a Qt item model needs to follow the tree. Rows count among a parent's
// children; parent is null for the top level (the servers). Each begin comes
// before the tree changes and its end right after, with nothing in between,
// so a reader sees the old rows until the begin returns and the new rows from
// the end on.
class TreeObserver {
  public:
    virtual ~TreeObserver() = default;
    // Rows first..last (inclusive) are about to appear under parent.
    virtual void beginInsert(const NodePtr& parent, int first, int last) = 0;
    virtual void endInsert() = 0;
    // Rows first..last of parent, with everything under them, are about to go.
    virtual void beginRemove(const NodePtr& parent, int first, int last) = 0;
    virtual void endRemove() = 0;
    // Row from of parent is about to move among its siblings; destination is
    // the row it is inserted before, counted before the move (as
    // QAbstractItemModel::beginMoveRows takes it): from - 1 for one place up,
    // from + 2 for one place down.
    virtual void beginMove(const NodePtr& parent, int from, int destination) = 0;
    virtual void endMove() = 0;
    // A live node's displayed fields changed (name, icon, skip, collapsed, in use).
    virtual void nodeChanged(const NodePtr& node) = 0;
    // The tree's selection is now node (null: none).
    virtual void selectionChanged(const NodePtr& node) = 0;
    virtual void iconSizeChanged(bool smallIcons) = 0;
};

class ServerTree {
  public:
    ServerTree() = default;
    ServerTree(const ServerTree&) = delete;
    ServerTree& operator=(const ServerTree&) = delete;

    void setObserver(TreeObserver* observer);

    // Each new node is appended last under its parent (a server: last at the
    // top level), expanded, and becomes the selected node. A parent of the
    // wrong kind, or one no longer in the tree, adds nothing (null).
    NodePtr addServer(const std::string& name, const std::string& login,
                      const std::string& password, int32_t cullSize);
    NodePtr addGroup(const std::string& name, const NodePtr& server, int32_t cullSize,
                     ArticleNumber nextArticle);
    NodePtr addFile(const std::string& name, const NodePtr& group);
    // One file node per name, in order, inserted as one range; the last is selected.
    void addFiles(const NodePtr& group, const std::vector<std::string>& names);

    // Display order; null at the end. A node removed from the tree answers the
    // node that followed it when it was removed (or the next one still there).
    NodePtr firstServer() const;
    NodePtr nextServer(const NodePtr& server) const;
    NodePtr firstGroup(const NodePtr& server) const;
    NodePtr nextGroup(const NodePtr& group) const;
    // A copy of a node's children in order (top-level nodes for null).
    std::vector<NodePtr> children(const NodePtr& node) const;
    int serverCount() const;

    // Index mapping for an item model: the number of children (top-level nodes
    // for null), the child at a row (null outside 0..count-1), and a live
    // node's row among its siblings (-1 when it is not in the tree).
    int childCount(const TreeNode* node) const;
    NodePtr childAt(const TreeNode* node, int row) const;
    int rowOf(const TreeNode* node) const;

    // Nodes inserted since creation, and the last one.
    long insertedCount() const;
    NodePtr lastInserted() const;

    NodePtr selected() const;
    void select(const NodePtr& node);
    // In use also selects a live node.
    void setInUse(const NodePtr& node, bool inUse);

    // Removes the node and everything under it from the tree; nothing on disk.
    void remove(const NodePtr& node);
    // The group's file nodes, each run of adjacent ones as one range.
    void removeFiles(const NodePtr& group);
    // One place among its siblings; the node keeps its children and state and ends selected.
    void moveUp(const NodePtr& node);
    void moveDown(const NodePtr& node);

    // Skip flag with both icons (10004 when skipped, else 10003).
    void setSkip(const NodePtr& group, int skip);
    // "S~kip Processing": 1 becomes 0, anything else 1.
    void toggleSkip(const NodePtr& group);
    void setCollapsed(const NodePtr& node, int collapsed);
    bool smallIcons() const;
    void toggleSmallIcons();
    // Tells the observer that a node's fields changed (dialogs edit nodes directly).
    void notifyChanged(const NodePtr& node);

    // The servers and groups in display order, for writeConfig.
    std::vector<ServerEntry> serverEntries() const;

  private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    std::vector<NodePtr>* siblingsLocked(const TreeNode* node) const;
    // The list that holds a live node and the node's place in it; list is null when there is none.
    struct Place {
        std::vector<NodePtr>* list = nullptr;
        std::vector<NodePtr>::iterator it;
    };
    Place placeLocked(const TreeNode* node) const;
    NodePtr nextLocked(const NodePtr& node) const;
    static NodePtr makeFileNode(const std::string& name);
    std::vector<NodePtr>& childrenLocked(const NodePtr& parent);
    NodePtr insertLocked(const NodePtr& parent, std::vector<NodePtr> nodes);
    // Takes rows first..last out of parent's children, with their subtrees.
    void removeRowsLocked(const NodePtr& parent, size_t first, size_t last);
    void moveLocked(const NodePtr& node, bool up);
    bool containsLocked(const TreeNode* node) const;
    void selectLocked(const NodePtr& node);
    void changedLocked(const NodePtr& node);

    mutable std::recursive_mutex lock_;
    std::vector<NodePtr> servers_;
    TreeObserver* observer_ = nullptr;
    NodePtr selected_;
    NodePtr lastInserted_;
    long inserted_ = 0;
    bool smallIcons_ = false;
};

// The directory of a group's harvested files: OutputDir followed by the
// group name (the name alone when OutputDir is empty).
std::string groupDirectory(const Config& config, const std::string& group);
// A file node's full path: its group's directory, "/", its name.
std::string fileNodePath(const Config& config, const NodePtr& file);

// The harvested-files scan: a server node per ServerEntry, a group node per
// GroupEntry (skip and collapsed flags carried over) and, with "Show All
// Files", a file node per plain file of the group's directory.
void scanHarvestedFiles(ServerTree& tree, const Config& config);
// The same from a thread of its own: the directories are read on the calling
// thread and every change of the tree is an edit that editor carries out
// where the tree's view lives.
void scanHarvestedFiles(ServerTree& tree, const Config& config, TreeEditor& editor);

// "~Delete" on the selected node: a file node's file is deleted from disk
// (a failure is ignored), then the node and everything under it leave the tree.
void deleteSelectedNode(ServerTree& tree, const Config& config);
// "~Refresh" on a group: its file nodes are rebuilt from its directory.
void refreshGroup(ServerTree& tree, const Config& config, const NodePtr& group);

// "~Open" on a group: the folder to show, the group's directory made
// absolute against the working directory. Empty for anything but a group.
std::string groupFolderPath(const Config& config, const NodePtr& group);
// Dragging a node out: the full path of a file node that still has its
// group; empty for any other node (it cannot be dragged).
std::string dragFilePath(const Config& config, const NodePtr& node);
// After a drop: when path can no longer be opened for reading (the drop
// moved the file away), the node leaves the tree. True when it did.
bool removeIfMovedAway(ServerTree& tree, const NodePtr& node, const std::string& path);

}  // namespace ql

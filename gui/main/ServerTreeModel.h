#pragma once
// The Qt item model over the ServerTree, for the main window's tree view: one
// column, one row per node; the display role is the node's name, the
// decoration role its icon id (the view maps ids to images); each index's
// internal pointer is its TreeNode. The tree's own selection and icon size
// come out as signals, for the view to follow.
//
// Threads: the GUI thread only. Tree operations run there (the harvest
// threads send their edits through the window port), so each begin and end
// of the tree reaches this model on its own thread; a read from another
// thread (the engine's walk) changes nothing and needs no notice. The tree
// must outlive the model.

#include <QAbstractItemModel>

#include "harvester/tree/ServerTree.h"

namespace ql {

class ServerTreeModel : public QAbstractItemModel, private TreeObserver {
    Q_OBJECT

  public:
    explicit ServerTreeModel(ServerTree& tree, QObject* parent = nullptr);
    ~ServerTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    using QObject::parent;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Selectable and enabled; a file node can also be dragged out.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A node's index; invalid for null and for a node no longer in the tree.
    QModelIndex indexOf(const TreeNode* node) const;
    // The node of an index; null for the invalid index (the top level).
    static TreeNode* nodeOf(const QModelIndex& index);

  signals:
    // The tree's selected node, invalid when none is.
    void treeSelectionChanged(const QModelIndex& selected);
    void smallIconsChanged(bool smallIcons);

  private:
    void beginInsert(const NodePtr& parent, int first, int last) override;
    void endInsert() override;
    void beginRemove(const NodePtr& parent, int first, int last) override;
    void endRemove() override;
    void beginMove(const NodePtr& parent, int from, int destination) override;
    void endMove() override;
    void nodeChanged(const NodePtr& node) override;
    void selectionChanged(const NodePtr& node) override;
    void iconSizeChanged(bool smallIcons) override;

    ServerTree& tree_;
    // False when Qt refused a move; its end then resets the model instead.
    bool moveAccepted_ = false;
};

}  // namespace ql

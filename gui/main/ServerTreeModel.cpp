/*
 * Answers Qt's questions about rows straight from the tree and turns the tree's observer calls
 * into the model's own notifications. Nothing is cached here, so each structural change has to sit
 * between its begin and end call, or views would keep indexes to rows that have moved. An index
 * carries a raw node pointer, which nodeOf reads back and indexOf produces by asking the tree for
 * the node's row.
 */
#include "gui/main/ServerTreeModel.h"

#include <QString>
#include <QThread>
#include <QtGlobal>

namespace ql {

ServerTreeModel::ServerTreeModel(ServerTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
    tree_.setObserver(this);
}

ServerTreeModel::~ServerTreeModel() {
    // The tree lives longer than the model and would otherwise go on calling a destroyed observer.
    tree_.setObserver(nullptr);
}

TreeNode* ServerTreeModel::nodeOf(const QModelIndex& index) {
    return static_cast<TreeNode*>(index.internalPointer());
}

QModelIndex ServerTreeModel::indexOf(const TreeNode* node) const {
    if (node == nullptr) return {};
    const int row = tree_.rowOf(node);
    if (row < 0) return {};
    return createIndex(row, 0, const_cast<TreeNode*>(node));
}

QModelIndex ServerTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 has children, as Qt expects of a tree model.
    if (column != 0 || parent.column() > 0) return {};
    NodePtr child = tree_.childAt(nodeOf(parent), row);
    // The index does not keep the node alive; it is good only while the node stays in the tree.
    return child != nullptr ? createIndex(row, 0, child.get()) : QModelIndex();
}

QModelIndex ServerTreeModel::parent(const QModelIndex& child) const {
    const TreeNode* node = nodeOf(child);
    if (node == nullptr) return {};
    NodePtr parent = node->parent();
    // A null parent yields the invalid index, which Qt takes as the top level.
    return indexOf(parent.get());
}

int ServerTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return tree_.childCount(nodeOf(parent));
}

int ServerTreeModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

QVariant ServerTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* node = nodeOf(index);
    if (node == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole name where the view elides it
            return QString::fromStdString(node->name());
        case Qt::DecorationRole:
            return node->icon();
        default:
            return {};
    }
}

Qt::ItemFlags ServerTreeModel::flags(const QModelIndex& index) const {
    const TreeNode* node = nodeOf(index);
    if (node == nullptr) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (node->isFile()) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

void ServerTreeModel::beginInsert(const NodePtr& parent, int first, int last) {
    Q_ASSERT(QThread::currentThread() == thread());
    beginInsertRows(indexOf(parent.get()), first, last);
}

void ServerTreeModel::endInsert() {
    endInsertRows();
}

void ServerTreeModel::beginRemove(const NodePtr& parent, int first, int last) {
    Q_ASSERT(QThread::currentThread() == thread());
    beginRemoveRows(indexOf(parent.get()), first, last);
}

void ServerTreeModel::endRemove() {
    endRemoveRows();
}

void ServerTreeModel::beginMove(const NodePtr& parent, int from, int destination) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QModelIndex index = indexOf(parent.get());
    // The numbers go to Qt unchanged, so destination is the row to insert before, counted before
    // the move. Moving row 2 down one place is destination 4, up one place is destination 1; 2 and
    // 3 would leave it where it is, and Qt refuses them. endMoveRows may only follow an accepted
    // begin, so the answer is kept for endMove.
    moveAccepted_ = beginMoveRows(index, from, from, index, destination);
}

void ServerTreeModel::endMove() {
    if (moveAccepted_) {
        endMoveRows();
        return;
    }
    // Never for a move the tree makes; should one slip through, the view is at
    // least shown the tree as it is now.
    qWarning("ServerTreeModel: a move was refused; the model is reset");
    beginResetModel();
    endResetModel();
}

void ServerTreeModel::nodeChanged(const NodePtr& node) {
    const QModelIndex index = indexOf(node.get());
    // A node outside the tree has no valid index and is passed over silently.
    if (index.isValid()) emit dataChanged(index, index);
}

void ServerTreeModel::selectionChanged(const NodePtr& node) {
    emit treeSelectionChanged(indexOf(node.get()));
}

void ServerTreeModel::iconSizeChanged(bool smallIcons) {
    emit smallIconsChanged(smallIcons);
}

}  // namespace ql

/*
 * Chooses each row's image from the node's state at paint time, so the model only has to supply
 * ids. Both paint and initStyleOption reach the node through the index; the base paint calls
 * initStyleOption, which puts in the image from iconFor.
 */
#include "gui/main/ServerTreeDelegate.h"

#include <QPainter>
#include <QTreeView>

#include "gui/main/ServerTreeModel.h"
#include "gui/main/TreeIconSet.h"

namespace ql {

ServerTreeDelegate::ServerTreeDelegate(const TreeIconSet& icons, const QTreeView& view,
                                       QObject* parent)
    : QStyledItemDelegate(parent), icons_(icons), view_(view) {}

QIcon ServerTreeDelegate::iconFor(const QModelIndex& index) const {
    const TreeNode* node = ServerTreeModel::nodeOf(index);
    if (node == nullptr) return QIcon();
    // Tested before the expanded state, so a skipped group looks the same open or closed.
    if (node->isGroup() && node->skip() == 1) return icons_.skippedGroup(small_);
    return icons_.icon(view_.isExpanded(index) ? node->expandedIcon() : node->icon(), small_);
}

void ServerTreeDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The model's decoration is a number, which the base class cannot draw, so the image is set
    // after the base call.
    option->icon = iconFor(index);
    option->decorationSize = TreeIconSet::size(small_);
    option->features.setFlag(QStyleOptionViewItem::HasDecoration, !option->icon.isNull());
}

void ServerTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const TreeNode* node = ServerTreeModel::nodeOf(index);
    // Filled before the base paint so that icon and text lie over the hatching.
    if (node != nullptr && node->inUse()) {
        painter->fillRect(option.rect,
                          QBrush(option.palette.color(QPalette::Highlight), Qt::BDiagPattern));
    }
    QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace ql

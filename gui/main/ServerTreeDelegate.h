#pragma once
// Paints one node of the server tree: the image of its icon id (the
// expanded image for an expanded node, the skipped image for a skipped
// group) at the tree's icon size, and a hatched background while the node
// is in use (its dialog is open).
//
// Threads: the GUI thread only.

#include <QStyledItemDelegate>

class QTreeView;

namespace ql {

class TreeIconSet;

class ServerTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // view tells which nodes are expanded; both must outlive the delegate.
    ServerTreeDelegate(const TreeIconSet& icons, const QTreeView& view, QObject* parent = nullptr);

    void setSmallIcons(bool small) { small_ = small; }
    bool smallIcons() const { return small_; }

    // The image a node shows now (null for none).
    QIcon iconFor(const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    const TreeIconSet& icons_;
    const QTreeView& view_;
    bool small_ = false;
};

}  // namespace ql

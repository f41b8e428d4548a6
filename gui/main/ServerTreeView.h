#pragma once
// The main window's tree of servers, groups and harvested files: a QTreeView
// over the ServerTreeModel, with the tree's popup menus, keys, drag out and
// the commands that act on nodes. The windows it opens (server and group
// dialogs, the MIME types dialog, opening a file, help) come in through
// hooks; an unset hook does nothing.
//
// The tree is the master of the selection: a node the tree selects (a new
// node, a moved one) becomes the view's current item, and what the user
// selects in the view is handed to the tree. The expanded state of a server
// or group is kept in its node. Menus, enablement and positions come from
// the core (TreeMenu.h); the view only shows them and calls back.
//
// Threads: the GUI thread only.

#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>

#include "harvester/tree/TreeNode.h"

class QDrag;
class QMenu;

namespace ql {

class HarvestSession;
class ServerTreeDelegate;
class ServerTreeModel;
class TreeIconSet;

class ServerTreeView : public QTreeView {
    Q_OBJECT

  public:
    explicit ServerTreeView(HarvestSession& session, QWidget* parent = nullptr);
    ~ServerTreeView() override;

    ServerTreeModel* treeModel() const { return model_; }
    const TreeIconSet& icons() const { return *icons_; }
    const ServerTreeDelegate& delegate() const { return *delegate_; }
    // Ends a burst's held painting now (before a picture of the window is taken).
    void paintHeldRows() { endHold(); }

    struct Hooks {
        std::function<void()> addHost;                        // "~Add Host"
        std::function<void(const NodePtr& server)> addGroup;  // "Add ~Group"
        // Double click or Enter on a server or group node.
        std::function<void(const NodePtr& node)> editNode;
        // Double click or Enter on a file node: the file's full path.
        std::function<void(const std::string& path)> openFile;
        std::function<void()> mimeTypes;  // "~Mime Types"
        // F1 on the tree: the main window's help panel.
        std::function<void(int panel)> help;
    };
    Hooks hooks;

    // Carries out a tree command (TreeCommand ids) on the tree's selected
    // node, as its menu item or key would.
    void runCommand(int command);
    // Opens the popup menu of the selected node at pos (viewport coordinates).
    void showPopupMenu(const QPoint& pos);
    // Shift+F10: the popup menu at the pointer, or at the tree's centre when
    // the pointer lies outside the tree.
    void showPopupMenuFromKeyboard();

    // Seams for tests; each defaults to the real platform call.
    // Shows the menu at a global position with one item preselected; returns the chosen item.
    std::function<QAction*(QMenu& menu, const QPoint& globalPos, QAction* preselected)> execMenu;
    // Asks the desktop to open a folder; false when it cannot.
    std::function<bool(const QUrl& url)> openUrl;
    // Runs a drag to its end and returns what the drop did (Qt::IgnoreAction: it failed).
    std::function<Qt::DropAction(QDrag& drag)> execDrag;
    // Asks before a server or group node leaves the tree; true for Yes.
    std::function<bool(const QString& question)> confirmDelete;
    // Moves a file to the desktop's trash; false when it could not.
    std::function<bool(const QString& path)> moveToTrash;

    // What the empty tree shows in its own area.
    static constexpr const char* kEmptyHint =
        "No news server yet.\n\nRight-click here or press Insert\nto add one (\"Add Host\").";

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void updateGeometries() override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  public:
    void doItemsLayout() override;

  protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

  private:
    NodePtr nodeAt(const QModelIndex& index) const;
    void openNode(const QModelIndex& index);
    void openFolder(const NodePtr& group);
    void deleteSelected();
    void followTreeSelection(const QModelIndex& index);
    void applyPendingSelection();
    void userChangedCurrent(const QModelIndex& current);
    void keepExpandedState(const QModelIndex& index, bool expanded);
    void syncExpanded(const QModelIndex& index);
    void syncSubtree(const QModelIndex& index);
    void applyIconSize(bool small);
    void holdPaintingInABurst();
    void endHold();
    void layOutHeldRows();
    void flushGeometries();

    HarvestSession& session_;
    ServerTreeModel* model_ = nullptr;
    std::unique_ptr<TreeIconSet> icons_;
    ServerTreeDelegate* delegate_ = nullptr;
    // Set while the view follows the tree, so that the change is not handed back.
    bool following_ = false;
    // Set while the model changes its rows (the selection model then moves the current item by
    // itself).
    bool modelChanging_ = false;
    // Set while the view handles a key or the mouse: only then is a new current item the user's
    // choice (Qt also moves it by itself, for instance to the first row on focus).
    bool userInput_ = false;
    // The tree's latest selection, applied at most once per tick: each applied
    // selection lays the whole view out, and a run may add many nodes in a burst.
    QPersistentModelIndex pendingSelection_;
    bool selectionPending_ = false;
    QTimer selectionTimer_;
    // Rows that arrive in a burst (a run recording files) are painted, and the
    // scroll bars updated, once per tick rather than once per row: painting
    // costs a hundred times more than adding a row.
    QTimer burstTimer_;
    bool holding_ = false;
    // Scroll bars and rows laid out as they were while holding (each layout
    // passes over every shown row, each scroll bar change repaints).
    bool geometriesPending_ = false;
    bool layoutPending_ = false;
    // Set while a timer of the view fires (Qt's delayed layout is one of them).
    bool inTimer_ = false;
};

}  // namespace ql

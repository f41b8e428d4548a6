/*
 * Shows the tree and carries selection and expansion both ways between it and the user. Rows that
 * arrive quickly are held back from layout and painting until a timer tick, and of the tree's
 * selections within a tick only the latest is shown. The flags following_, modelChanging_ and
 * userInput_ tell the tree's changes, Qt's own and the user's apart, so that one side does not
 * echo the other. Keys and menus meet in runCommand, which works on the tree's selected node.
 * Menus, questions, drags and desktop calls go through function members set in the constructor.
 */
#include "gui/main/ServerTreeView.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDrag>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <utility>

#include "common/ActivityLog.h"
#include "gui/main/ServerTreeDelegate.h"
#include "gui/main/ServerTreeModel.h"
#include "gui/main/TreeIconSet.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/tree/ServerTree.h"
#include "harvester/tree/TreeMenu.h"
#include "platform/Beep.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

// The main window's help panel.
constexpr int kHelpPanel = 1500;
// How often, at most, the view takes over the tree's selection during a burst of new nodes.
constexpr int kSelectionTickMs = 30;

}  // namespace

ServerTreeView::ServerTreeView(HarvestSession& session, QWidget* parent)
    : QTreeView(parent),
      session_(session),
      model_(new ServerTreeModel(session.tree(), this)),
      icons_(std::make_unique<TreeIconSet>()) {
    // Follows the "ctl<id>" naming by which QtWindowPort::control finds widgets, here for id 100.
    setObjectName(QStringLiteral("ctl100"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click runs openNode instead; expanding as well would do two things at once.
    setExpandsOnDoubleClick(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    execMenu = [](QMenu& menu, const QPoint& globalPos, QAction* preselected) {
        if (preselected != nullptr) menu.setActiveAction(preselected);
        // Given an action, exec places the menu so that this entry lies at the position.
        return menu.exec(globalPos, preselected);
    };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    execDrag = [](QDrag& drag) {
        // Copy is the default action; a move is offered as well, and startDrag deals with a file
        // that has gone afterwards.
        return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    };
    confirmDelete = [this](const QString& question) {
        // No is the default button, so a stray Enter deletes nothing.
        return QMessageBox::question(this, QStringLiteral("Quarlen"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    moveToTrash = [](const QString& path) { return QFile::moveToTrash(path); };

    // Connected before setModel, so that these run before the selection
    // model reacts to the same change.
    const auto changing = [this] {
        // Rows are only ever appended while holding; anything else first
        // brings the layout up to date while the rows are still there.
        endHold();
        // When rows go away Qt may pick another current item itself. The flag keeps
        // userChangedCurrent from writing that pick to the tree as a user's choice.
        modelChanging_ = true;
    };
    // Does not call endHold, unlike the lambda above: each new row would then end the hold meant
    // to gather it with its neighbours.
    const auto inserting = [this] { modelChanging_ = true; };
    const auto changed = [this] { modelChanging_ = false; };
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, inserting);
    connect(model_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, changing);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model_, &QAbstractItemModel::rowsAboutToBeMoved, this, changing);
    connect(model_, &QAbstractItemModel::rowsMoved, this, changed);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, changing);
    connect(model_, &QAbstractItemModel::modelReset, this, changed);
    setModel(model_);

    delegate_ = new ServerTreeDelegate(*icons_, *this, this);
    setItemDelegate(delegate_);
    applyIconSize(session_.tree().smallIcons());

    selectionTimer_.setSingleShot(true);
    selectionTimer_.setInterval(kSelectionTickMs);
    connect(&selectionTimer_, &QTimer::timeout, this, &ServerTreeView::applyPendingSelection);
    burstTimer_.setSingleShot(true);
    burstTimer_.setInterval(kSelectionTickMs);
    connect(&burstTimer_, &QTimer::timeout, this, &ServerTreeView::endHold);
    connect(model_, &ServerTreeModel::treeSelectionChanged, this,
            &ServerTreeView::followTreeSelection);
    connect(model_, &ServerTreeModel::smallIconsChanged, this, &ServerTreeView::applyIconSize);
    // setModel creates the selection model, so this connection has to come after it.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { userChangedCurrent(current); });
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { keepExpandedState(index, true); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { keepExpandedState(index, false); });
    connect(this, &QAbstractItemView::doubleClicked, this, &ServerTreeView::openNode);

    // Nodes already in the tree (a view made after the scan).
    for (int row = 0; row < model_->rowCount(); row++) syncSubtree(model_->index(row, 0));
    // Goes through the same timer as later selections, so the selection appears one tick after
    // construction.
    followTreeSelection(model_->indexOf(session_.tree().selected().get()));
}

ServerTreeView::~ServerTreeView() = default;

NodePtr ServerTreeView::nodeAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // An index holds only a raw pointer, so the NodePtr is fetched from the parent's children by
    // row. For a top-level row the parent is the invalid index, and nodeOf gives null for it.
    return session_.tree().childAt(ServerTreeModel::nodeOf(index.parent()), index.row());
}

void ServerTreeView::applyIconSize(bool small) {
    delegate_->setSmallIcons(small);
    setIconSize(TreeIconSet::size(small));
    // The item size comes from the delegate; uniform rows keep the first row's height.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// --- selection -------------------------------------------------------------

void ServerTreeView::followTreeSelection(const QModelIndex& index) {
    pendingSelection_ = index;
    selectionPending_ = true;
    // A running timer is not restarted. With the 30 ms tick, selections at 0, 10 and 20 ms lead to
    // one update at 30 ms, for the last of them; restarting would put the update off for as long
    // as nodes keep coming.
    if (!selectionTimer_.isActive()) selectionTimer_.start();
}

void ServerTreeView::applyPendingSelection() {
    if (!selectionPending_) return;
    selectionPending_ = false;
    // Marks the changes below as the tree's. setCurrentIndex emits currentChanged, and scrollTo
    // may expand collapsed ancestors; neither is written back to the tree.
    following_ = true;
    if (pendingSelection_.isValid()) {
        // Rows held back have no position yet, and the scroll range may be out of date. Both are
        // brought up to date first, layout before geometry, or scrollTo would work with old
        // numbers.
        layOutHeldRows();
        flushGeometries();
        selectionModel()->setCurrentIndex(pendingSelection_, QItemSelectionModel::ClearAndSelect);
        scrollTo(pendingSelection_);
    } else {
        selectionModel()->clear();
    }
    following_ = false;
}

void ServerTreeView::userChangedCurrent(const QModelIndex& current) {
    // Only a change made inside a mouse or key handler counts as the user's. Current items set by
    // following the tree, or by Qt while rows change, stop here.
    if (following_ || modelChanging_ || !userInput_) return;
    // The user's choice wins over a selection of the tree not yet shown.
    selectionPending_ = false;
    NodePtr node = nodeAt(current);
    // Selecting the node the tree already has would only send the same selection round again.
    if (node != session_.tree().selected()) session_.tree().select(node);
}

// --- expanded state --------------------------------------------------------

void ServerTreeView::keepExpandedState(const QModelIndex& index, bool expanded) {
    // The expansion was made by this view to match the tree, so there is nothing to write back.
    if (following_) return;
    NodePtr node = nodeAt(index);
    if (node == nullptr || node->isFile()) return;
    // The tree stores the opposite sense of the signal: expanded is 0, collapsed is 1.
    const int collapsed = expanded ? 0 : 1;
    if (node->collapsed() != collapsed) session_.tree().setCollapsed(node, collapsed);
}

void ServerTreeView::syncExpanded(const QModelIndex& index) {
    const TreeNode* node = ServerTreeModel::nodeOf(index);
    if (node == nullptr || node->isFile()) return;
    const bool expand = node->collapsed() == 0;
    if (isExpanded(index) == expand) return;
    // setExpanded emits expanded or collapsed at once; the flag makes keepExpandedState ignore it.
    following_ = true;
    setExpanded(index, expand);
    following_ = false;
}

// Walks down from a node, setting its own state before its children's. Files have no children and
// end the recursion.
void ServerTreeView::syncSubtree(const QModelIndex& index) {
    const TreeNode* node = ServerTreeModel::nodeOf(index);
    if (node == nullptr || node->isFile()) return;
    syncExpanded(index);
    const int children = model_->rowCount(index);
    for (int row = 0; row < children; row++) syncSubtree(model_->index(row, 0, index));
}

void ServerTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base class must know the rows before they can be expanded. An inserted node may already
    // have children, so each new row is synced with its whole subtree.
    QTreeView::rowsInserted(parent, start, end);
    for (int row = start; row <= end; row++) syncSubtree(model_->index(row, 0, parent));
    holdPaintingInABurst();
}

// Starts a hold on the second insertion within a tick. With insertions at 0, 10 and 20 ms, the
// first starts the timer and paints normally, the second turns painting off, the third finds the
// hold in place, and endHold shows them together at 30 ms. A lone insertion never turns painting
// off.
void ServerTreeView::holdPaintingInABurst() {
    // The first row of a tick is painted at once; rows that follow within the
    // tick wait for its end.
    if (!burstTimer_.isActive()) {
        burstTimer_.start();
        return;
    }
    if (holding_) return;
    holding_ = true;
    viewport()->setUpdatesEnabled(false);
}

// Ends the hold at the tick, or earlier when rows are about to be removed, moved or reset.
// holding_ has to be cleared first, because doItemsLayout would put the work off again while it is
// set. Updates are enabled last, so that the new rows are painted once, with layout and scroll
// bars finished.
void ServerTreeView::endHold() {
    if (!holding_) return;
    holding_ = false;
    burstTimer_.stop();
    if (layoutPending_) doItemsLayout();
    flushGeometries();
    viewport()->setUpdatesEnabled(true);
}

void ServerTreeView::doItemsLayout() {
    // Only the layout Qt schedules after each change waits for the tick; one
    // that a question about positions asks for runs at once. Scheduling again
    // keeps such questions seeing a layout still to do.
    if (holding_ && inTimer_) {
        layoutPending_ = true;
        scheduleDelayedItemsLayout();
        return;
    }
    layoutPending_ = false;
    QTreeView::doItemsLayout();
}

// Lays out the waiting rows without ending the hold: painting stays off until the tick. It calls
// the base class directly because the override could postpone the work again.
void ServerTreeView::layOutHeldRows() {
    if (!layoutPending_) return;
    layoutPending_ = false;
    QTreeView::doItemsLayout();
}

void ServerTreeView::timerEvent(QTimerEvent* event) {
    // The old value is put back instead of false, so a timer event nested in another leaves the
    // outer one's flag set.
    const bool was = std::exchange(inTimer_, true);
    QTreeView::timerEvent(event);
    inTimer_ = was;
}

void ServerTreeView::updateGeometries() {
    // Recomputing the scroll bars for each new row is costly in a burst, so a request during the
    // hold is only noted; endHold or the next shown selection carries it out once.
    if (holding_) {
        geometriesPending_ = true;
        return;
    }
    geometriesPending_ = false;
    QTreeView::updateGeometries();
}

// Works during a hold too, since applyPendingSelection needs the right scroll range before the
// tick ends.
void ServerTreeView::flushGeometries() {
    if (!geometriesPending_) return;
    geometriesPending_ = false;
    QTreeView::updateGeometries();
}

void ServerTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    // A change of a node's collapsed state made in the tree reaches the view through this
    // notification, so each row in the range is compared with its node again.
    for (int row = topLeft.row(); row <= bottomRight.row(); row++) {
        syncExpanded(topLeft.siblingAtRow(row));
    }
}

// --- commands --------------------------------------------------------------

void ServerTreeView::runCommand(int command) {
    // The node comes from the tree, not from the view's current index, which can lag behind it by
    // up to a tick. Adding a group needs a server and skipping needs a group; both do nothing for
    // other nodes. Move, refresh, open folder and go to pass the node on as it is, null included.
    ServerTree& tree = session_.tree();
    NodePtr node = tree.selected();
    switch (command) {
        case kCmdAddHost:
            if (hooks.addHost) hooks.addHost();
            break;
        case kCmdAddGroup:
            if (node != nullptr && node->isServer() && hooks.addGroup) hooks.addGroup(node);
            break;
        case kCmdDelete:
            deleteSelected();
            break;
        case kCmdMoveUp:
            tree.moveUp(node);
            break;
        case kCmdMoveDown:
            tree.moveDown(node);
            break;
        case kCmdMimeTypes:
            if (hooks.mimeTypes) hooks.mimeTypes();
            break;
        case kCmdRefresh:
            refreshGroup(tree, session_.config(), node);
            break;
        case kCmdPopupMenu:
            showPopupMenuFromKeyboard();
            break;
        case kCmdOpenFolder:
            openFolder(node);
            break;
        case kCmdSkip:
            if (node != nullptr && node->isGroup()) tree.toggleSkip(node);
            break;
        case kCmdGoTo:
            session_.goTo(node);
            break;
        default:
            break;
    }
}

// A server or group goes only once the user has said so; a file goes to the
// trash, so that a slip of the Delete key can be undone.
void ServerTreeView::deleteSelected() {
    ServerTree& tree = session_.tree();
    NodePtr node = tree.selected();
    if (node == nullptr) return;
    if (node->isFile()) {
        const QString path = QString::fromStdString(fileNodePath(session_.config(), node));
        // A file that no longer exists skips the trash, and only its node is removed. When the
        // trash refuses the file, the user is asked; answering no keeps both the file and the
        // node.
        if (QFile::exists(path) && !moveToTrash(path)) {
            const QString question =
                QStringLiteral("\"%1\" cannot be moved to the trash.\nDelete it for good?")
                    .arg(path);
            if (!confirmDelete(question)) return;
            deleteSelectedNode(tree, session_.config());
            return;
        }
        tree.remove(node);
        return;
    }
    const QString name = QString::fromStdString(node->name());
    const QString question =
        node->isServer()
            ? QStringLiteral("Remove the news server \"%1\" and its groups from the tree?")
                  .arg(name)
            : QStringLiteral("Remove the group \"%1\" from the tree?").arg(name);
    // The question runs its own event loop, in which the tree's selection may change. The node was
    // taken before it, so the answer applies to the node named in the question.
    if (confirmDelete(question)) tree.remove(node);
}

void ServerTreeView::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the hint is drawn on top of the empty background.
    QTreeView::paintEvent(event);
    if (model_->rowCount() != 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromUtf8(kEmptyHint));
}

void ServerTreeView::openFolder(const NodePtr& group) {
    const std::string path = groupFolderPath(session_.config(), group);
    // An empty path means there is no folder to open, and nothing is reported.
    if (path.empty()) return;
    // A folder that does not exist is nothing the desktop could show.
    if (!isDirectory(path) || !openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) {
        // The log keeps the system's words; the user reads this desktop's.
        writeLog("Unable to open WPS folder");
        showMessage(session_.window(), session_.config(), "Unable to open the folder \"%s\"",
                    path.c_str());
    }
}

// Reached by double click and by Enter. A file goes to the openFile hook by its path, a server or
// group to the editNode hook; a hook that is not set makes this do nothing.
void ServerTreeView::openNode(const QModelIndex& index) {
    NodePtr node = nodeAt(index);
    if (node == nullptr) return;
    if (node->isFile()) {
        const std::string path = fileNodePath(session_.config(), node);
        if (!path.empty() && hooks.openFile) hooks.openFile(path);
    } else if (hooks.editNode) {
        hooks.editNode(node);
    }
}

void ServerTreeView::keyPressEvent(QKeyEvent* event) {
    // Keys on the numeric pad carry KeypadModifier. Without masking it, the pad's Enter would not
    // compare equal to NoModifier and would be ignored here.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    // 0 means no command. A listed key with other modifiers keeps it at 0 and goes to QTreeView,
    // so plain Up still moves the current item while Shift+Up moves the node.
    int command = 0;
    switch (event->key()) {
        case Qt::Key_Delete:
            if (mods == Qt::NoModifier) command = kCmdDelete;
            break;
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier) command = kCmdAddHost;
            break;
        case Qt::Key_Up:
            if (mods == Qt::ShiftModifier) command = kCmdMoveUp;
            break;
        case Qt::Key_Down:
            if (mods == Qt::ShiftModifier) command = kCmdMoveDown;
            break;
        case Qt::Key_F10:
            if (mods == Qt::ShiftModifier) command = kCmdPopupMenu;
            break;
        case Qt::Key_Menu:
            if (mods == Qt::NoModifier) command = kCmdPopupMenu;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::NoModifier) {
                event->accept();
                openNode(currentIndex());
                return;
            }
            break;
        case Qt::Key_F1:
            if (mods == Qt::NoModifier) {
                event->accept();
                if (hooks.help) hooks.help(kHelpPanel);
                return;
            }
            break;
        default:
            break;
    }
    if (command == 0) {
        // The base class changes the current item before it returns, so userChangedCurrent runs
        // while the flag is set.
        userInput_ = true;
        QTreeView::keyPressEvent(event);
        userInput_ = false;
        return;
    }
    event->accept();
    runCommand(command);
}

void ServerTreeView::mousePressEvent(QMouseEvent* event) {
    userInput_ = true;
    QTreeView::mousePressEvent(event);
    userInput_ = false;
}

void ServerTreeView::mouseMoveEvent(QMouseEvent* event) {
    // A move with the button down can start a drag from inside the base class; startDrag clears
    // the flag for that time.
    userInput_ = true;
    QTreeView::mouseMoveEvent(event);
    userInput_ = false;
}

void ServerTreeView::mouseReleaseEvent(QMouseEvent* event) {
    userInput_ = true;
    QTreeView::mouseReleaseEvent(event);
    userInput_ = false;
}

// --- popup menus -----------------------------------------------------------

void ServerTreeView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A menu asked for by other means than the mouse has no useful click position, so the position
    // is worked out as for the menu key.
    if (event->reason() != QContextMenuEvent::Mouse) {
        showPopupMenuFromKeyboard();
        return;
    }
    // The node under the pointer becomes the selected one; elsewhere the
    // selected node's menu opens.
    NodePtr node = nodeAt(indexAt(event->pos()));
    if (node != nullptr) {
        session_.tree().select(node);
        // The selection would otherwise wait for the timer; shown now, the highlight is on the
        // right node before the menu opens.
        applyPendingSelection();
    }
    showPopupMenu(event->pos());
}

void ServerTreeView::showPopupMenuFromKeyboard() {
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // The pointer may lie outside the view, giving for example a negative x, so popupPosition also
    // gets the view's size to choose a point.
    const TreePoint at =
        popupPosition({pointer.x(), pointer.y()}, viewport()->width(), viewport()->height());
    showPopupMenu(QPoint(at.x, at.y));
}

void ServerTreeView::showPopupMenu(const QPoint& pos) {
    NodePtr node = session_.tree().selected();
    // The entries reflect the selection and the running state at this moment; they are not
    // refreshed while the menu is open.
    const TreeMenu menuLayout = treeMenuFor(node.get(), session_.state().running);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu%1").arg(menuLayout.id));
    QAction* preselected = nullptr;
    for (const auto& item : menuLayout.items) {
        // Command 0 marks a separator, so no real entry may use that number.
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(mnemonicText(item.text)));
        action->setObjectName(QStringLiteral("cmd%1").arg(item.command));
        // The command number travels in the action's data and is read back from the chosen action
        // below.
        action->setData(item.command);
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        if (item.command == menuLayout.preselected) preselected = action;
    }
    QAction* chosen = execMenu(menu, viewport()->mapToGlobal(pos), preselected);
    // Null means the menu was closed without a choice. The enabled check covers an execMenu that
    // returns an action directly.
    if (chosen == nullptr || !chosen->isEnabled()) return;
    const int command = chosen->data().toInt();
    // The command is for the node the menu was opened on, even when the run
    // selected a newer one meanwhile; a node deleted meanwhile gets nothing.
    if (node != nullptr) {
        if (node->removed()) return;
        // runCommand reads the tree's selection, so the node has to be selected again before the
        // call.
        session_.tree().select(node);
    }
    runCommand(command);
}

// --- drag out --------------------------------------------------------------

void ServerTreeView::startDrag(Qt::DropActions /*supportedActions*/) {
    NodePtr node = nodeAt(currentIndex());
    const std::string path = dragFilePath(session_.config(), node);
    // An empty path means that this node cannot be dragged out.
    if (path.empty()) return;
    // The drag's own event loop is no user choice of a current item.
    const bool input = userInput_;
    userInput_ = false;
    // The drag takes ownership in setMimeData, so the data is not deleted here.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDrag drag(this);
    drag.setMimeData(mime);
    const QSize size = TreeIconSet::size(delegate_->smallIcons());
    // The size is in logical pixels; the device pixel ratio gives a sharp image on dense screens.
    drag.setPixmap(icons_->drag(delegate_->smallIcons()).pixmap(size, devicePixelRatioF()));
    // A quarter in from the top left corner: (8, 8) for an image of 32 by 32.
    drag.setHotSpot(QPoint(size.width() / 4, size.height() / 4));
    const Qt::DropAction result = execDrag(drag);
    userInput_ = input;
    // The drag was cancelled or no target took it, so the node stays.
    if (result == Qt::IgnoreAction) {
        beep(100, 100);
        return;
    }
    // Called after a copy as well as a move. The result is not passed on, so the helper has only
    // the tree, the node and the path to go by.
    removeIfMovedAway(session_.tree(), node, path);
}

// --- connecting lines ------------------------------------------------------

/*
 * Lines of width 1 join each node to its parent and siblings. The branch area
 * of a row has one column of indentation() pixels per level: in the columns
 * of its ancestors a vertical line runs through when that ancestor has a
 * sibling below; in its own column a line comes down from the top, turns
 * right to the node, and goes on down when the node has a sibling below.
 * A node with children gets a box with "+" or "-" in its own column.
 */
void ServerTreeView::drawBranches(QPainter* painter, const QRect& rect,
                                  const QModelIndex& index) const {
    const int indent = indentation();
    std::vector<bool> through;  // per ancestor, outermost first: a sibling follows it
    for (QModelIndex a = index.parent(); a.isValid(); a = a.parent()) {
        // The walk goes from the parent outwards, so each answer is put in front to get the
        // outermost ancestor first.
        through.insert(through.begin(), a.siblingAtRow(a.row() + 1).isValid());
    }
    const int level = static_cast<int>(through.size());
    // right() is the last pixel inside the rectangle, hence the + 1. With an indent of 20, level 2
    // and a right edge of 59, left is 60 - 60 = 0; the columns start at 0, 20 and 40, and their
    // lines run at x = 10, 30 and 50.
    const int left = rect.right() + 1 - indent * (level + 1);
    const int top = rect.top();
    const int bottom = rect.bottom();
    const int middle = top + rect.height() / 2;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen pen(palette().color(QPalette::Mid));
    pen.setWidth(1);
    painter->setPen(pen);
    for (int c = 0; c < level; c++) {
        if (!through[static_cast<size_t>(c)]) continue;
        const int x = left + c * indent + indent / 2;
        painter->drawLine(x, top, x, bottom);
    }
    const int x = left + level * indent + indent / 2;
    const bool hasNext = index.siblingAtRow(index.row() + 1).isValid();
    const bool first = index.row() == 0 && level == 0;
    // The very first row has nothing above it, so its line starts in the middle. A first child
    // still starts at the top, where it meets its parent's row. Without a sibling below, the line
    // ends in the middle.
    painter->drawLine(x, first ? middle : top, x, hasNext ? bottom : middle);
    // Stops just short of the column's end; in the example above it runs from 50 to 58.
    painter->drawLine(x, middle, left + (level + 1) * indent - 2, middle);

    if (model()->hasChildren(index)) {
        const int half = 4;
        const QRect box(x - half, middle - half, 2 * half, 2 * half);
        // Drawn after the lines, so the fill hides them inside the box. With x = 50 the outline
        // runs from 46 to 54, because drawRect adds one pixel to the width, and the sign stays
        // centred on 50.
        painter->fillRect(box, palette().color(QPalette::Base));
        painter->setPen(QPen(palette().color(QPalette::Dark), 1));
        painter->drawRect(box);
        painter->setPen(QPen(palette().color(QPalette::Text), 1));
        painter->drawLine(x - 2, middle, x + 2, middle);
        // The horizontal stroke alone is "-"; a collapsed node gets the vertical one too, making
        // "+".
        if (!isExpanded(index)) painter->drawLine(x, middle - 2, x, middle + 2);
    }
    painter->restore();
}

}  // namespace ql

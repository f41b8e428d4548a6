#include "harvester/tree/ServerTree.h"

#include <unistd.h>

#include <algorithm>

#include "harvester/config/Config.h"
#include "platform/FileSystem.h"

namespace ql {

void ServerTree::setObserver(TreeObserver* observer) {
    Lock guard(lock_);
    observer_ = observer;
}

// The test is the removed_ flag alone, not a search; placeLocked searches when the position
// matters.
bool ServerTree::containsLocked(const TreeNode* node) const {
    return node != nullptr && !node->removed_;
}

std::vector<NodePtr>& ServerTree::childrenLocked(const NodePtr& parent) {
    return parent != nullptr ? parent->children_ : servers_;
}

// The observer is told even when node was selected already, which the end of scanHarvestedFiles
// uses to announce the selection again.
void ServerTree::selectLocked(const NodePtr& node) {
    selected_ = node;
    if (observer_ != nullptr) observer_->selectionChanged(node);
}

// A late change to a removed node stays silent, since the observer no longer has a row for it.
void ServerTree::changedLocked(const NodePtr& node) {
    if (observer_ != nullptr && containsLocked(node.get())) observer_->nodeChanged(node);
}

// Appends all nodes as one range and selects the last. With three children present and two nodes
// to add, the observer hears rows 3 to 4. An empty list returns early, because its range would end
// before it starts and there would be no last node to select.
NodePtr ServerTree::insertLocked(const NodePtr& parent, std::vector<NodePtr> nodes) {
    if (nodes.empty()) return nullptr;
    auto& list = childrenLocked(parent);
    const int first = static_cast<int>(list.size());
    if (observer_ != nullptr) {
        observer_->beginInsert(parent, first, first + static_cast<int>(nodes.size()) - 1);
    }
    for (auto& node : nodes) {
        node->parent_ = parent;
        // Copied, not moved: nodes.back() is still needed below.
        list.push_back(node);
    }
    inserted_ += static_cast<long>(nodes.size());
    lastInserted_ = nodes.back();
    if (observer_ != nullptr) observer_->endInsert();
    // Selected only after endInsert, when the observer may look up the new row.
    selectLocked(nodes.back());
    return nodes.back();
}

NodePtr ServerTree::addServer(const std::string& name, const std::string& login,
                              const std::string& password, int32_t cullSize) {
    auto node = std::make_shared<TreeNode>(NodeKind::Server, name);
    // No lock is needed yet, as no other thread can see the node before insertLocked puts it in
    // the list.
    node->setLogin(login);
    node->setPassword(password);
    node->cullSize_ = cullSize;
    node->icon_ = kIconServer;
    node->expandedIcon_ = kIconServer;
    Lock guard(lock_);
    return insertLocked(nullptr, {std::move(node)});
}

NodePtr ServerTree::addGroup(const std::string& name, const NodePtr& server, int32_t cullSize,
                             ArticleNumber nextArticle) {
    Lock guard(lock_);
    if (!containsLocked(server.get()) || !server->isServer()) return nullptr;
    auto node = std::make_shared<TreeNode>(NodeKind::Group, name);
    node->cullSize_ = cullSize;
    node->nextArticle_ = nextArticle;
    node->icon_ = kIconGroupCollapsed;
    node->expandedIcon_ = kIconGroupExpanded;
    return insertLocked(server, {std::move(node)});
}

NodePtr ServerTree::makeFileNode(const std::string& name) {
    auto node = std::make_shared<TreeNode>(NodeKind::File, name);
    node->icon_ = iconForFileName(name);
    node->expandedIcon_ = node->icon_.load();
    return node;
}

NodePtr ServerTree::addFile(const std::string& name, const NodePtr& group) {
    Lock guard(lock_);
    if (!containsLocked(group.get()) || !group->isGroup()) return nullptr;
    return insertLocked(group, {makeFileNode(name)});
}

// An empty list of names changes nothing: insertLocked returns before it calls the observer, and
// the selection stays.
void ServerTree::addFiles(const NodePtr& group, const std::vector<std::string>& names) {
    Lock guard(lock_);
    if (!containsLocked(group.get()) || !group->isGroup()) return;
    std::vector<NodePtr> nodes;
    nodes.reserve(names.size());
    for (const auto& name : names) nodes.push_back(makeFileNode(name));
    insertLocked(group, std::move(nodes));
}

// Servers have no parent, so their siblings are the top level list. The const_cast lets const
// lookups and the editing methods share this one helper. parent_ does not keep the parent alive,
// so a node that outlives its parent gets null here.
std::vector<NodePtr>* ServerTree::siblingsLocked(const TreeNode* node) const {
    if (node->isServer()) return const_cast<std::vector<NodePtr>*>(&servers_);
    NodePtr parent = node->parent_.lock();
    return parent != nullptr ? &parent->children_ : nullptr;
}

// Finds the node by a linear search among its siblings. The iterator it returns holds only under
// the lock and until that list next changes.
ServerTree::Place ServerTree::placeLocked(const TreeNode* node) const {
    if (!containsLocked(node)) return {};
    auto* list = siblingsLocked(node);
    if (list == nullptr) return {};
    auto it = std::find_if(list->begin(), list->end(),
                           [node](const NodePtr& sibling) { return sibling.get() == node; });
    if (it == list->end()) return {};
    return {list, it};
}

NodePtr ServerTree::nextLocked(const NodePtr& node) const {
    if (node == nullptr) return nullptr;
    // A removed node has no place in a list any more, so the answer comes from the successor noted
    // when it was removed.
    if (node->removed_) {
        NodePtr next = node->removedNext_.lock();
        while (next != nullptr && next->removed_) next = next->removedNext_.lock();
        return next;
    }
    auto [list, it] = placeLocked(node.get());
    // The order of the tests matters: without a list the iterator is empty and must not be
    // advanced.
    if (list == nullptr || ++it == list->end()) return nullptr;
    return *it;
}

NodePtr ServerTree::firstServer() const {
    Lock guard(lock_);
    return servers_.empty() ? nullptr : servers_.front();
}

NodePtr ServerTree::nextServer(const NodePtr& server) const {
    Lock guard(lock_);
    return nextLocked(server);
}

NodePtr ServerTree::firstGroup(const NodePtr& server) const {
    Lock guard(lock_);
    if (server == nullptr) return nullptr;
    for (const auto& child : server->children_) {
        if (child->isGroup()) return child;
    }
    return nullptr;
}

NodePtr ServerTree::nextGroup(const NodePtr& group) const {
    Lock guard(lock_);
    NodePtr next = nextLocked(group);
    while (next != nullptr && !next->isGroup()) next = nextLocked(next);
    return next;
}

std::vector<NodePtr> ServerTree::children(const NodePtr& node) const {
    Lock guard(lock_);
    // Returned by value, so the caller can loop over it without the lock while the tree changes.
    return node == nullptr ? servers_ : node->children_;
}

int ServerTree::serverCount() const {
    Lock guard(lock_);
    return static_cast<int>(servers_.size());
}

int ServerTree::childCount(const TreeNode* node) const {
    Lock guard(lock_);
    if (node == nullptr) return static_cast<int>(servers_.size());
    // A removed node still holds its children, but counts as having none, which keeps an item
    // model out of a detached subtree.
    return node->removed_ ? 0 : static_cast<int>(node->children_.size());
}

NodePtr ServerTree::childAt(const TreeNode* node, int row) const {
    Lock guard(lock_);
    if (node != nullptr && node->removed_) return nullptr;
    const auto& list = node != nullptr ? node->children_ : servers_;
    if (row < 0 || static_cast<size_t>(row) >= list.size()) return nullptr;
    return list[static_cast<size_t>(row)];
}

int ServerTree::rowOf(const TreeNode* node) const {
    Lock guard(lock_);
    auto [list, it] = placeLocked(node);
    return list != nullptr ? static_cast<int>(it - list->begin()) : -1;
}

long ServerTree::insertedCount() const {
    Lock guard(lock_);
    return inserted_;
}

NodePtr ServerTree::lastInserted() const {
    Lock guard(lock_);
    return lastInserted_;
}

NodePtr ServerTree::selected() const {
    Lock guard(lock_);
    return selected_;
}

void ServerTree::select(const NodePtr& node) {
    Lock guard(lock_);
    // A removed node is ignored and leaves the selection alone, whereas null clears it.
    if (node != nullptr && node->removed_) return;
    selectLocked(node);
}

// The flag is set on a removed node too, but then neither the change nor a selection reaches the
// observer. Clearing the flag leaves the selection where it is.
void ServerTree::setInUse(const NodePtr& node, bool inUse) {
    Lock guard(lock_);
    if (node == nullptr) return;
    node->inUse_ = inUse;
    changedLocked(node);
    if (inUse && !node->removed_) selectLocked(node);
}

// Expects first <= last, both valid rows of parent. The order is fixed: note successors, announce,
// erase, flag the whole subtree, end the removal, and only then report a lost selection.
void ServerTree::removeRowsLocked(const NodePtr& parent, size_t first, size_t last) {
    auto& list = childrenLocked(parent);
    for (size_t row = first; row <= last; row++) {
        // Noted while the list is whole; after the erase these row numbers no longer fit.
        list[row]->removedNext_ = row + 1 < list.size() ? list[row + 1] : nullptr;
    }
    if (observer_ != nullptr) {
        observer_->beginRemove(parent, static_cast<int>(first), static_cast<int>(last));
    }
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
    // One past the last row: rows 2 to 4 give the iterators at 2 and 5.
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(last) + 1;
    // Kept alive until the observer has seen the end of the removal.
    std::vector<NodePtr> taken(begin, end);
    list.erase(begin, end);
    // Descendants stay attached to the removed node but count as removed too.
    bool selectionGone = false;
    // A work list instead of recursion, which reaches files below a group and groups below a
    // server alike.
    std::vector<NodePtr> pending = taken;
    while (!pending.empty()) {
        NodePtr n = pending.back();
        pending.pop_back();
        n->removed_ = true;
        if (selected_ == n) {
            // Cleared directly rather than through selectLocked, because the observer is still
            // between beginRemove and endRemove and must not get another call there.
            selected_ = nullptr;
            selectionGone = true;
        }
        // Dropped so that the tree does not keep a removed node alive.
        if (lastInserted_ == n) lastInserted_ = nullptr;
        for (const auto& child : n->children_) pending.push_back(child);
    }
    if (observer_ != nullptr) observer_->endRemove();
    if (selectionGone) selectLocked(nullptr);
}

void ServerTree::remove(const NodePtr& node) {
    Lock guard(lock_);
    // Null and removed nodes both come back without a list, so a second removal does nothing.
    auto [list, it] = placeLocked(node.get());
    if (list == nullptr) return;
    const auto row = static_cast<size_t>(it - list->begin());
    removeRowsLocked(node->parent_.lock(), row, row);
}

void ServerTree::removeFiles(const NodePtr& group) {
    Lock guard(lock_);
    if (!containsLocked(group.get())) return;
    // From the back, so that the rows of the runs still to go stay put.
    const auto& children = group->children_;
    // end is the number of rows still to check. For file, file, group, file it starts at 4: row 3
    // goes alone, the group at row 2 is passed over, then rows 0 and 1 go as one range.
    size_t end = children.size();
    while (end > 0) {
        if (!children[end - 1]->isFile()) {
            end--;
            continue;
        }
        size_t first = end - 1;
        while (first > 0 && children[first - 1]->isFile()) first--;
        removeRowsLocked(group, first, end - 1);
        end = first;
    }
}

void ServerTree::moveLocked(const NodePtr& node, bool up) {
    auto [list, it] = placeLocked(node.get());
    if (list == nullptr) return;
    // Stops here because the first row has no place before it for it - 1 to point at.
    if (up && it == list->begin()) return;
    const int row = static_cast<int>(it - list->begin());
    const auto other = up ? it - 1 : it + 1;
    if (other != list->end()) {
        if (observer_ != nullptr) {
            // Counted before the move: row 2 gives destination 1 going up and 4 going down, since
            // a move down lands before the row after the neighbour.
            observer_->beginMove(node->parent_.lock(), row, up ? row - 1 : row + 2);
        }
        std::iter_swap(it, other);
        if (observer_ != nullptr) observer_->endMove();
    }
    selectLocked(node);
}

void ServerTree::moveUp(const NodePtr& node) {
    Lock guard(lock_);
    moveLocked(node, true);
}

void ServerTree::moveDown(const NodePtr& node) {
    Lock guard(lock_);
    moveLocked(node, false);
}

void ServerTree::setSkip(const NodePtr& group, int skip) {
    Lock guard(lock_);
    if (group == nullptr || !group->isGroup()) return;
    group->skip_ = skip;
    // Only the exact value 1 shows the skipped icon; the flag itself is stored as given.
    int icon = skip == 1 ? kIconGroupExpanded : kIconGroupCollapsed;
    group->icon_ = icon;
    group->expandedIcon_ = icon;
    changedLocked(group);
}

void ServerTree::toggleSkip(const NodePtr& group) {
    Lock guard(lock_);
    // Needed here as well as in setSkip, because skip_ is read before that call.
    if (group == nullptr) return;
    // setSkip takes the lock again, which works only because the mutex is recursive. Holding it
    // across both steps keeps another thread from changing the flag between the read and the
    // write.
    setSkip(group, group->skip_ == 1 ? 0 : 1);
}

void ServerTree::setCollapsed(const NodePtr& node, int collapsed) {
    Lock guard(lock_);
    if (node == nullptr || node->isFile()) return;
    node->collapsed_ = collapsed;
    changedLocked(node);
}

bool ServerTree::smallIcons() const {
    Lock guard(lock_);
    return smallIcons_;
}

void ServerTree::toggleSmallIcons() {
    Lock guard(lock_);
    smallIcons_ = !smallIcons_;
    if (observer_ != nullptr) observer_->iconSizeChanged(smallIcons_);
}

void ServerTree::notifyChanged(const NodePtr& node) {
    Lock guard(lock_);
    changedLocked(node);
}

std::vector<ServerEntry> ServerTree::serverEntries() const {
    Lock guard(lock_);
    std::vector<ServerEntry> servers;
    for (const auto& server : servers_) {
        ServerEntry entry;
        entry.host = server->name();
        entry.login = server->login();
        entry.password = server->password();
        entry.connections = server->connections();
        entry.compress = server->compress();
        for (const auto& child : server->children_) {
            if (!child->isGroup()) continue;
            GroupEntry group;
            group.name = child->name();
            group.nextArticle = child->nextArticle();
            group.cullSize = child->cullSize();
            group.skip = child->skip();
            group.collapsed = child->collapsed();
            entry.groups.push_back(std::move(group));
        }
        servers.push_back(std::move(entry));
    }
    return servers;
}

std::string groupDirectory(const Config& config, const std::string& group) {
    // No slash is put in between: "out/" and "a.b" give "out/a.b", while "out" would give
    // "outa.b".
    return config.OutputDir + group;
}

std::string fileNodePath(const Config& config, const NodePtr& file) {
    NodePtr group = file != nullptr ? file->parent() : nullptr;
    if (group == nullptr) return std::string();
    return groupDirectory(config, group->name()) + "/" + file->name();
}

namespace {

std::vector<std::string> listedNames(const Config& config, const std::string& group) {
    std::vector<std::string> names;
    for (auto& entry : listPlainFiles(groupDirectory(config, group))) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

}  // namespace

void scanHarvestedFiles(ServerTree& tree, const Config& config) {
    DirectTreeEditor direct;
    scanHarvestedFiles(tree, config, direct);
}

// Each server and each group with its files is one edit, so that an editor
// on another thread is called once per node, not once per file.
void scanHarvestedFiles(ServerTree& tree, const Config& config, TreeEditor& editor) {
    const bool showAll = config.UserInterface[kUiShowAllFiles] == 1;
    for (const auto& server : config.servers) {
        NodePtr serverNode = editor.editTree(
            tree, AddServerNode{server.host, server.login, server.password, config.LineCullAmount,
                                server.connections, server.compress});
        for (const auto& group : server.groups) {
            AddGroupNode edit{serverNode,
                              group.name,
                              group.cullSize,
                              group.nextArticle,
                              group.skip != 0 ? 1 : 0,
                              group.collapsed != 0 ? 1 : 0,
                              {}};
            if (showAll) edit.files = listedNames(config, group.name);
            editor.editTree(tree, std::move(edit));
        }
    }
    editor.editTree(tree, ReselectNode{});
}

void deleteSelectedNode(ServerTree& tree, const Config& config) {
    NodePtr node = tree.selected();
    if (node == nullptr) return;
    // Only a file is deleted from disk. For a group or server just the nodes go, and the
    // directories stay.
    if (node->isFile()) removeFile(fileNodePath(config, node));
    tree.remove(node);
}

// The file nodes are made anew, so a pointer to an old one counts as removed afterwards. The last
// file listed ends up selected. The directory is read on the calling thread, between the removal
// and the insertion.
void refreshGroup(ServerTree& tree, const Config& config, const NodePtr& group) {
    if (group == nullptr || !group->isGroup()) return;
    tree.removeFiles(group);
    tree.addFiles(group, listedNames(config, group->name()));
}

std::string groupFolderPath(const Config& config, const NodePtr& group) {
    if (group == nullptr || !group->isGroup()) return std::string();
    std::string path = groupDirectory(config, group->name());
    if (!path.empty() && path.front() == '/') return path;
    std::string cwd(4096, '\0');
    // Without a working directory the relative path is returned as it is.
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    // getcwd ends its text with a zero byte inside the 4096 byte buffer; cutting there drops the
    // rest. "/home" and "out/a.b" then give "/home/out/a.b", and a working directory of "/" gets
    // no second slash.
    cwd.resize(cwd.find('\0'));
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + path;
}

std::string dragFilePath(const Config& config, const NodePtr& node) {
    // The removed test is needed because a removed node can still reach its group, so fileNodePath
    // alone would return a path for it.
    if (node == nullptr || !node->isFile() || node->removed()) return std::string();
    return fileNodePath(config, node);
}

bool removeIfMovedAway(ServerTree& tree, const NodePtr& node, const std::string& path) {
    // A file that can still be read was copied or not dropped at all, so its node stays.
    if (node == nullptr || node->removed() || canReadFile(path)) return false;
    tree.remove(node);
    return true;
}

}  // namespace ql

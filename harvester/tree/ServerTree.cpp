#include "harvester/tree/ServerTree.h"

#include <algorithm>

#include "harvester/config/Config.h"
#include "platform/FileSystem.h"

namespace ql {

void ServerTree::setObserver(TreeObserver* observer) {
    Lock guard(lock_);
    observer_ = observer;
}

void ServerTree::notify(TreeObserver::Change change, const NodePtr& node) {
    if (observer_ != nullptr) observer_->treeChanged(change, node);
}

bool ServerTree::containsLocked(const NodePtr& node) const {
    return node != nullptr && !node->removed_;
}

NodePtr ServerTree::insertLocked(NodePtr node, const NodePtr& parent) {
    if (parent != nullptr) {
        node->parent_ = parent;
        parent->children_.push_back(node);
    } else {
        servers_.push_back(node);
    }
    inserted_++;
    lastInserted_ = node;
    selected_ = node;
    notify(TreeObserver::Change::Inserted, node);
    notify(TreeObserver::Change::Selected, node);
    return node;
}

NodePtr ServerTree::addServer(const std::string& name, const std::string& login,
                              const std::string& password, int32_t cullSize) {
    auto node = std::make_shared<TreeNode>(NodeKind::Server, name);
    node->setLogin(login);
    node->setPassword(password);
    node->cullSize_ = cullSize;
    node->icon_ = kIconServer;
    node->expandedIcon_ = kIconServer;
    Lock guard(lock_);
    return insertLocked(std::move(node), nullptr);
}

NodePtr ServerTree::addGroup(const std::string& name, const NodePtr& server, int32_t cullSize,
                             int32_t nextArticle) {
    Lock guard(lock_);
    if (!containsLocked(server) || !server->isServer()) return nullptr;
    auto node = std::make_shared<TreeNode>(NodeKind::Group, name);
    node->cullSize_ = cullSize;
    node->nextArticle_ = nextArticle;
    node->icon_ = kIconGroupCollapsed;
    node->expandedIcon_ = kIconGroupExpanded;
    return insertLocked(std::move(node), server);
}

NodePtr ServerTree::addFile(const std::string& name, const NodePtr& group) {
    Lock guard(lock_);
    if (!containsLocked(group) || !group->isGroup()) return nullptr;
    auto node = std::make_shared<TreeNode>(NodeKind::File, name);
    node->icon_ = iconForFileName(name);
    node->expandedIcon_ = node->icon_.load();
    return insertLocked(std::move(node), group);
}

void ServerTree::addFiles(const NodePtr& group, const std::vector<std::string>& names) {
    Lock guard(lock_);
    for (const auto& name : names) addFile(name, group);
}

std::vector<NodePtr>* ServerTree::siblingsLocked(const NodePtr& node) const {
    if (node->isServer()) return const_cast<std::vector<NodePtr>*>(&servers_);
    NodePtr parent = node->parent_.lock();
    return parent != nullptr ? &parent->children_ : nullptr;
}

ServerTree::Place ServerTree::placeLocked(const NodePtr& node) {
    if (!containsLocked(node)) return {};
    auto* list = siblingsLocked(node);
    if (list == nullptr) return {};
    auto it = std::find(list->begin(), list->end(), node);
    if (it == list->end()) return {};
    return {list, it};
}

NodePtr ServerTree::nextLocked(const NodePtr& node) const {
    if (node == nullptr) return nullptr;
    if (node->removed_) {
        NodePtr next = node->removedNext_.lock();
        while (next != nullptr && next->removed_) next = next->removedNext_.lock();
        return next;
    }
    const auto* list = siblingsLocked(node);
    if (list == nullptr) return nullptr;
    auto it = std::find(list->begin(), list->end(), node);
    if (it == list->end() || ++it == list->end()) return nullptr;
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
    return node == nullptr ? servers_ : node->children_;
}

int ServerTree::serverCount() const {
    Lock guard(lock_);
    return static_cast<int>(servers_.size());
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
    if (node != nullptr && node->removed_) return;
    selected_ = node;
    notify(TreeObserver::Change::Selected, node);
}

void ServerTree::setInUse(const NodePtr& node, bool inUse) {
    Lock guard(lock_);
    if (node == nullptr) return;
    node->inUse_ = inUse;
    if (inUse && !node->removed_) selected_ = node;
    notify(TreeObserver::Change::Changed, node);
}

void ServerTree::remove(const NodePtr& node) {
    Lock guard(lock_);
    auto [list, it] = placeLocked(node);
    if (list == nullptr) return;
    node->removedNext_ = (it + 1) != list->end() ? *(it + 1) : nullptr;
    list->erase(it);
    // Descendants stay attached to the removed node but count as removed too.
    std::vector<NodePtr> pending{node};
    while (!pending.empty()) {
        NodePtr n = pending.back();
        pending.pop_back();
        n->removed_ = true;
        if (selected_ == n) selected_ = nullptr;
        if (lastInserted_ == n) lastInserted_ = nullptr;
        for (const auto& child : n->children_) pending.push_back(child);
    }
    notify(TreeObserver::Change::Removed, node);
}

void ServerTree::removeFiles(const NodePtr& group) {
    Lock guard(lock_);
    if (!containsLocked(group)) return;
    std::vector<NodePtr> files;
    for (const auto& child : group->children_) {
        if (child->isFile()) files.push_back(child);
    }
    for (const auto& file : files) remove(file);
}

void ServerTree::moveUp(const NodePtr& node) {
    Lock guard(lock_);
    auto [list, it] = placeLocked(node);
    if (list == nullptr || it == list->begin()) return;
    std::iter_swap(it, it - 1);
    selected_ = node;
    notify(TreeObserver::Change::Moved, node);
    notify(TreeObserver::Change::Selected, node);
}

void ServerTree::moveDown(const NodePtr& node) {
    Lock guard(lock_);
    auto [list, it] = placeLocked(node);
    if (list == nullptr) return;
    if (it + 1 != list->end()) std::iter_swap(it, it + 1);
    selected_ = node;
    notify(TreeObserver::Change::Moved, node);
    notify(TreeObserver::Change::Selected, node);
}

void ServerTree::setSkip(const NodePtr& group, int skip) {
    Lock guard(lock_);
    if (group == nullptr || !group->isGroup()) return;
    group->skip_ = skip;
    int icon = skip == 1 ? kIconGroupExpanded : kIconGroupCollapsed;
    group->icon_ = icon;
    group->expandedIcon_ = icon;
    notify(TreeObserver::Change::Changed, group);
}

void ServerTree::toggleSkip(const NodePtr& group) {
    Lock guard(lock_);
    if (group == nullptr) return;
    setSkip(group, group->skip_ == 1 ? 0 : 1);
}

void ServerTree::setCollapsed(const NodePtr& node, int collapsed) {
    Lock guard(lock_);
    if (node == nullptr || node->isFile()) return;
    node->collapsed_ = collapsed;
    notify(TreeObserver::Change::Changed, node);
}

bool ServerTree::smallIcons() const {
    Lock guard(lock_);
    return smallIcons_;
}

void ServerTree::toggleSmallIcons() {
    Lock guard(lock_);
    smallIcons_ = !smallIcons_;
    notify(TreeObserver::Change::IconSize, nullptr);
}

void ServerTree::notifyChanged(const NodePtr& node) {
    Lock guard(lock_);
    notify(TreeObserver::Change::Changed, node);
}

std::vector<ServerEntry> ServerTree::serverEntries() const {
    Lock guard(lock_);
    std::vector<ServerEntry> servers;
    for (const auto& server : servers_) {
        ServerEntry entry;
        entry.host = server->name();
        entry.login = server->login();
        entry.password = server->password();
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
    const bool showAll = config.UserInterface[kUiShowAllFiles] == 1;
    for (const auto& server : config.servers) {
        NodePtr serverNode =
            tree.addServer(server.host, server.login, server.password, config.LineCullAmount);
        for (const auto& group : server.groups) {
            NodePtr groupNode =
                tree.addGroup(group.name, serverNode, group.cullSize, group.nextArticle);
            if (groupNode == nullptr) continue;
            if (group.skip != 0) tree.setSkip(groupNode, 1);
            if (group.collapsed != 0) tree.setCollapsed(groupNode, 1);
            if (showAll) tree.addFiles(groupNode, listedNames(config, group.name));
        }
    }
    tree.select(tree.selected());
}

void deleteSelectedNode(ServerTree& tree, const Config& config) {
    NodePtr node = tree.selected();
    if (node == nullptr) return;
    if (node->isFile()) removeFile(fileNodePath(config, node));
    tree.remove(node);
}

void refreshGroup(ServerTree& tree, const Config& config, const NodePtr& group) {
    if (group == nullptr || !group->isGroup()) return;
    tree.removeFiles(group);
    tree.addFiles(group, listedNames(config, group->name()));
}

}  // namespace ql

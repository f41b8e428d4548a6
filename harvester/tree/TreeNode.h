#pragma once
// One node of the server tree: a server, a group under it, or a harvested
// file under a group. Nodes are shared: the tree holds its nodes, and the
// harvest engine holds the server and group it works on, so a node removed
// during a run stays valid until the engine lets go of it.
//
// Threads: text fields are read and written under the node's own lock;
// numbers are atomics. Structure (parent, children, order) belongs to the
// ServerTree and changes only under its lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ArticleNumber.h"

namespace ql {

enum class NodeKind : int { Server = 1, Group = 2, File = 3 };

// Icon identifiers (roles; the view maps them to images).
enum TreeIcon : int {
    kIconNone = 0,
    kIconGroupCollapsed = 10003,
    kIconGroupExpanded = 10004,
    kIconDrag = 10007,
    kIconOtherFile = 11100,
    kIconServer = 11101,
};

// The icon of a harvested file: the first extension of the table found
// anywhere in the name after its first character, ignoring case.
int iconForFileName(const std::string& name);

class ServerTree;

class TreeNode {
  public:
    TreeNode(NodeKind kind, std::string name);

    NodeKind kind() const { return kind_; }
    bool isServer() const { return kind_ == NodeKind::Server; }
    bool isGroup() const { return kind_ == NodeKind::Group; }
    bool isFile() const { return kind_ == NodeKind::File; }

    // Copies of the text fields (at most kMaxGroupName, kMaxLoginText and
    // kMaxLoginText characters of Config.h; a server's name is a host name
    // of the same length).
    std::string name() const;
    std::string login() const;
    std::string password() const;
    void setName(const std::string& name);
    void setLogin(const std::string& login);
    void setPassword(const std::string& password);

    // Servers: how many connections a run opens to it (1..50).
    int32_t connections() const { return connections_; }
    void setConnections(int32_t count);
    // Servers: COMPRESS DEFLATE asked for where the server offers it.
    bool compress() const { return compress_; }
    void setCompress(bool on) { compress_ = on; }

    int32_t cullSize() const { return cullSize_; }
    void setCullSize(int32_t kilobytes) { cullSize_ = kilobytes; }
    // Groups: the last article processed (negative counts back from the newest).
    ArticleNumber nextArticle() const { return nextArticle_; }
    void setNextArticle(ArticleNumber number) { nextArticle_ = number; }
    int skip() const { return skip_; }
    int collapsed() const { return collapsed_; }
    int icon() const { return icon_; }
    int expandedIcon() const { return expandedIcon_; }
    // Selected and drawn busy while its dialog is open.
    bool inUse() const { return inUse_; }
    // True once removed from the tree.
    bool removed() const { return removed_; }

    // The parent (server of a group, group of a file); null for a server.
    std::shared_ptr<TreeNode> parent() const;

  private:
    friend class ServerTree;

    const NodeKind kind_;
    mutable std::mutex textLock_;
    std::string name_;
    std::string login_;
    std::string password_;
    std::atomic<int32_t> cullSize_{0};
    std::atomic<int32_t> connections_{1};
    std::atomic<bool> compress_{false};
    std::atomic<ArticleNumber> nextArticle_{0};
    std::atomic<int> skip_{0};
    std::atomic<int> collapsed_{0};
    std::atomic<int> icon_{kIconNone};
    std::atomic<int> expandedIcon_{kIconNone};
    std::atomic<bool> inUse_{false};
    std::atomic<bool> removed_{false};

    // Under the tree's lock.
    std::weak_ptr<TreeNode> parent_;
    std::vector<std::shared_ptr<TreeNode>> children_;
    // The sibling that followed this node when it was removed, so that a walk
    // holding a removed node goes on where it would have.
    std::weak_ptr<TreeNode> removedNext_;
};

using NodePtr = std::shared_ptr<TreeNode>;

}  // namespace ql

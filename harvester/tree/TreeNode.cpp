#include "harvester/tree/TreeNode.h"

#include <algorithm>

#include "common/TextUtil.h"
#include "harvester/config/Config.h"

namespace ql {
namespace {

struct IconRule {
    const char* extension;
    int icon;
};

// Order matters: the first extension found wins.
constexpr IconRule kIconRules[] = {
    {".avi", 11001},  {".au", 11012},   {".bmp", 11002}, {".fli", 11003},  {".flc", 11003},
    {".gif", 11004},  {".jpg", 11000},  {".jpe", 11000}, {".jpeg", 11000}, {".mid", 11005},
    {".midi", 11005}, {".mp3", 11006},  {".mpg", 11007}, {".mpe", 11007},  {".mpeg", 11007},
    {".pcx", 11008},  {".tga", 11009},  {".tif", 11010}, {".tiff", 11010}, {".wav", 11011},
    {".htm", 11013},  {".html", 11013}, {".png", 11014},
};

std::string cut(const std::string& text, size_t length) {
    return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

int iconForFileName(const std::string& name) {
    if (name.empty()) return kIconNone;
    for (const auto& rule : kIconRules) {
        // Table order decides, not the place in the name: "a.jpg.gif" gets 11004 because .gif
        // comes before .jpg in the table. The search starts at offset 1, so a file named just
        // ".gif" ends as kIconOtherFile.
        if (findIgnoreCase(name, rule.extension, 1) != std::string_view::npos) return rule.icon;
    }
    return kIconOtherFile;
}

TreeNode::TreeNode(NodeKind kind, std::string name)
    : kind_(kind), name_(cut(name, kMaxGroupName)) {}

std::string TreeNode::name() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return name_;
}

std::string TreeNode::login() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return login_;
}

std::string TreeNode::password() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return password_;
}

void TreeNode::setName(const std::string& name) {
    std::lock_guard<std::mutex> guard(textLock_);
    name_ = cut(name, kMaxGroupName);
}

void TreeNode::setLogin(const std::string& login) {
    std::lock_guard<std::mutex> guard(textLock_);
    login_ = cut(login, kMaxLoginText);
}

void TreeNode::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(textLock_);
    password_ = cut(password, kMaxLoginText);
}

void TreeNode::setConnections(int32_t count) {
    connections_ = std::clamp(count, kMinConnections, kMaxConnections);
}

std::shared_ptr<TreeNode> TreeNode::parent() const {
    // Null when no parent was set or it has been destroyed; the link is weak because parents own
    // their children, and two owning links would keep both alive.
    return parent_.lock();
}

}  // namespace ql

/*
 * Builds the tree's icons once, each in a normal and a small form, and hands them out by id. The
 * constructor registers the resources first, because the paths made by load() lie in them, then
 * fills the map from kRoles. The skipped-group pair is kept apart since it has no id. Lookups
 * afterwards only read these members.
 */
#include "gui/main/TreeIconSet.h"

#include <QString>

#include "harvester/tree/TreeNode.h"

// The resource file is compiled into a static library; nothing references it
// by name, so it is registered here.
static void initTreeIconResources() {
    // The macro declares an external function, so it has to expand outside namespace ql; inside it
    // the name would not link.
    Q_INIT_RESOURCE(tree_icons);
}

namespace ql {
namespace {

struct Role {
    int id;
    const char* file;
};

constexpr Role kRoles[] = {
    {kIconServer, "server"},
    {kIconGroupCollapsed, "group-closed"},
    {kIconGroupExpanded, "group-open"},
    {kIconDrag, "drag"},
    {kIconOtherFile, "file-other"},
    {11000, "file-jpeg"},
    {11001, "file-avi"},
    {11002, "file-bmp"},
    {11003, "file-fli"},
    {11004, "file-gif"},
    {11005, "file-midi"},
    {11006, "file-mp3"},
    {11007, "file-mpeg"},
    {11008, "file-pcx"},
    {11009, "file-tga"},
    {11010, "file-tiff"},
    {11011, "file-wav"},
    {11012, "file-au"},
    {11013, "file-html"},
    {11014, "file-png"},
};

QIcon load(const char* size, const char* file) {
    // load("small", "drag") gives ":/tree/small/drag.svg".
    return QIcon(QStringLiteral(":/tree/%1/%2.svg").arg(QLatin1String(size), QLatin1String(file)));
}

}  // namespace

TreeIconSet::TreeIconSet() {
    initTreeIconResources();
    for (const auto& role : kRoles) {
        icons_[role.id] = Pair{load("normal", role.file), load("small", role.file)};
    }
    skipped_ = Pair{load("normal", "group-skipped"), load("small", "group-skipped")};
}

QIcon TreeIconSet::icon(int id, bool small) const {
    auto it = icons_.find(id);
    if (it == icons_.end()) return QIcon();
    return small ? it->second.small : it->second.normal;
}

QIcon TreeIconSet::skippedGroup(bool small) const {
    return small ? skipped_.small : skipped_.normal;
}

QIcon TreeIconSet::drag(bool small) const {
    return icon(kIconDrag, small);
}

// Ascending, since the map keeps its keys sorted.
std::vector<int> TreeIconSet::ids() const {
    std::vector<int> out;
    for (const auto& [id, pair] : icons_) out.push_back(id);
    return out;
}

}  // namespace ql

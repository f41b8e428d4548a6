#include "harvester/tree/TreeEditor.h"

#include "harvester/tree/ServerTree.h"

namespace ql {
namespace {

struct Apply {
    ServerTree& tree;

    NodePtr operator()(const AddServerNode& e) const {
        NodePtr server = tree.addServer(e.name, e.login, e.password, e.cullSize);
        if (server != nullptr) {
            server->setConnections(e.connections);
            server->setCompress(e.compress);
        }
        return server;
    }
    NodePtr operator()(const AddGroupNode& e) const {
        NodePtr group = tree.addGroup(e.name, e.server, e.cullSize, e.nextArticle);
        if (group == nullptr) return nullptr;
        if (e.skip != 0) tree.setSkip(group, 1);
        if (e.collapsed != 0) tree.setCollapsed(group, 1);
        if (!e.files.empty()) tree.addFiles(group, e.files);
        return group;
    }
    NodePtr operator()(const AddFileNode& e) const { return tree.addFile(e.name, e.group); }
    NodePtr operator()(const ReselectNode&) const {
        tree.select(tree.selected());
        return tree.selected();
    }
};

}  // namespace

NodePtr applyTreeEdit(ServerTree& tree, const TreeEdit& edit) {
    return std::visit(Apply{tree}, edit);
}

}  // namespace ql

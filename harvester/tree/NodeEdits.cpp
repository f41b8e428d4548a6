#include "harvester/tree/NodeEdits.h"

#include "harvester/forms/GroupText.h"

namespace ql {

NodePtr addServerNode(ServerTree& tree, const ServerFields& fields, int32_t lineCullAmount) {
    if (fields.host.empty()) return nullptr;
    NodePtr server = tree.addServer(fields.host, fields.login, fields.password, lineCullAmount);
    if (server != nullptr) {
        server->setConnections(fields.connections);
        server->setCompress(fields.compress);
    }
    return server;
}

void changeServerNode(ServerTree& tree, const NodePtr& server, const ServerFields& fields) {
    if (!server || !server->isServer()) return;
    if (!fields.host.empty() && fields.host != server->name()) server->setName(fields.host);
    server->setLogin(fields.login);
    server->setPassword(fields.password);
    server->setConnections(fields.connections);
    server->setCompress(fields.compress);
    tree.notifyChanged(server);
}

std::vector<NodePtr> addGroupNodes(ServerTree& tree, const NodePtr& server,
                                   const GroupFields& fields) {
    std::vector<NodePtr> added;
    if (!server || !server->isServer()) return added;
    for (const std::string& name : splitGroupText(fields.text)) {
        // addGroup answers null when the server has left the tree, so the result may hold fewer
        // nodes than the text has words.
        if (NodePtr group = tree.addGroup(name, server, fields.cullSize, fields.nextArticle)) {
            added.push_back(std::move(group));
        }
    }
    return added;
}

int32_t changeGroupNode(ServerTree& tree, const NodePtr& group, const GroupFields& fields) {
    // The cull size is handed back even without a group to change.
    if (!group || !group->isGroup()) return fields.cullSize;
    group->setCullSize(fields.cullSize);
    group->setNextArticle(fields.nextArticle);
    if (!fields.text.empty() && fields.text != group->name()) group->setName(fields.text);
    tree.notifyChanged(group);
    return fields.cullSize;
}

}  // namespace ql

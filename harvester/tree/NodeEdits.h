#pragma once
// What the server and group dialogs do to the tree once they have closed:
// the fields of the dialog in, nodes added or changed. The configuration
// file is updated at its next save.
//
// Threads: the main thread (the tree tells its observer, the view, there).

#include <cstdint>
#include <string>
#include <vector>

#include "harvester/tree/ServerTree.h"

namespace ql {

// The server dialog's buffers (at most kMaxHostName, kMaxLoginText and
// kMaxLoginText characters).
struct ServerFields {
    std::string host;
    std::string login;
    std::string password;
    int32_t connections = 1;
    bool compress = false;
};

// "~Add Host": with a host, a server node at the end of the tree with the
// login and password and cull size lineCullAmount; null without a host.
NodePtr addServerNode(ServerTree& tree, const ServerFields& fields, int32_t lineCullAmount);

// A changed server: a different, non-empty host renames the node (an empty
// one keeps the old name: a server without a name could never be reached);
// login, password, connections and compression are taken in any case.
void changeServerNode(ServerTree& tree, const NodePtr& server, const ServerFields& fields);

// The group dialog's buffers.
struct GroupFields {
    std::string text;  // one or several names separated by blanks
    int32_t cullSize = 0;
    ArticleNumber nextArticle = 0;
};

// "Add ~Group": a group node under server per word of the text, each with
// the cull size and next article of the fields. Returns the nodes added.
std::vector<NodePtr> addGroupNodes(ServerTree& tree, const NodePtr& server,
                                   const GroupFields& fields);

// A changed group: cull size and next article are taken; a non-empty text
// that differs from the name renames it. Returns the cull size, which
// becomes LineCullAmount.
int32_t changeGroupNode(ServerTree& tree, const NodePtr& group, const GroupFields& fields);

}  // namespace ql

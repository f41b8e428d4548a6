#pragma once
// The main window's tree of servers, groups and harvested files: a QTreeView
// over the ServerTreeModel, with the tree's popup menus, keys, drag out and
// the commands that act on nodes. The windows it opens (server and group
// dialogs, the MIME types dialog, opening a file, help) come in through
// hooks; an unset hook does nothing.
//
// Threads: the GUI thread only.

#include <QTreeView>

#include <functional>
#include <string>

#include "harvester/tree/TreeNode.h"

namespace ql {

class HarvestSession;
class ServerTreeModel;

class ServerTreeView : public QTreeView {
    Q_OBJECT

  public:
    explicit ServerTreeView(HarvestSession& session, QWidget* parent = nullptr);
    ~ServerTreeView() override;

    ServerTreeModel* treeModel() const { return model_; }

    struct Hooks {
        std::function<void()> addHost;                        // "~Add Host"
        std::function<void(const NodePtr& server)> addGroup;  // "Add ~Group"
        // Double click or Enter on a server or group node.
        std::function<void(const NodePtr& node)> editNode;
        // Double click or Enter on a file node: the file's full path.
        std::function<void(const std::string& path)> openFile;
        std::function<void()> mimeTypes;  // "~Mime Types"
        std::function<void(int panel)> help;
    };
    Hooks hooks;

  private:
    HarvestSession& session_;
    ServerTreeModel* model_ = nullptr;
};

}  // namespace ql

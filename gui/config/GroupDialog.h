#pragma once
// The group dialog "Group Configuration": the group text (one or several
// names separated by blanks), the cull size (digits only) and the next
// article (digits and a leading '-'). "List", only with a server, picks
// groups from the server's list ("Host News Groups"). "Ok" takes the
// fields into the buffers, unless a name is one the walk would pass over
// (groupNameProblem): then a message names it and the dialog stays open.
// "Cancel" leaves the buffers as they were.
//
// Threads: the GUI thread only.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/config/ConfigMessage.h"
#include "harvester/tree/NodeEdits.h"

class QLineEdit;
class QPushButton;

namespace ql {

class ServerTree;

class GroupDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kHelpPanel = 4000;

    // The dialog's buffers: the group fields and the login for the fetcher.
    struct Buffers {
        GroupFields fields;
        std::string login;
        std::string password;
    };

    // server: the server's name for "List"; empty disables "List".
    GroupDialog(Buffers& buffers, std::string server, QWidget* parent, HelpHook help = {});

    // "Add ~Group" on a server node: the new group nodes (none when
    // cancelled or the text is empty).
    static std::vector<NodePtr> addGroups(ServerTree& tree, const NodePtr& server, HelpHook help,
                                          QWidget* parent);
    // Double click or Enter on a group node (without "List"). Returns the
    // cull size the group now has, which the caller makes LineCullAmount.
    static int32_t editGroup(ServerTree& tree, const NodePtr& group, HelpHook help,
                             QWidget* parent);

    QLineEdit* groupField() const { return group_; }
    QLineEdit* cullField() const { return cull_; }
    QLineEdit* nextField() const { return next_; }
    QPushButton* listButton() const { return list_; }
    // "List" as the button does it.
    void pickGroups();

  public Q_SLOTS:
    void accept() override;

  private:
    Buffers& buffers_;
    std::string server_;
    HelpHook help_;
    QLineEdit* group_ = nullptr;
    QLineEdit* cull_ = nullptr;
    QLineEdit* next_ = nullptr;
    QPushButton* list_ = nullptr;
};

}  // namespace ql

#include "gui/config/GroupDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "common/ArticleNumber.h"
#include "common/TextUtil.h"
#include "gui/config/EntryFilter.h"
#include "gui/config/HostGroupsDialog.h"
#include "harvester/forms/GroupText.h"
#include "harvester/forms/NotebookRules.h"
#include "harvester/tree/ServerTree.h"
#include "newsgroup/GroupNameRules.h"

namespace ql {
namespace {

// A sign and the 19 digits of the largest article number.
constexpr int kNextArticleMax = 20;

// One set for the whole process, living until it ends, so both callers overwrite the fields and
// the login before they open the dialog.
GroupDialog::Buffers& processBuffers() {
    static GroupDialog::Buffers buffers;
    return buffers;
}

}  // namespace

GroupDialog::GroupDialog(Buffers& buffers, std::string server, QWidget* parent, HelpHook help)
    : QDialog(parent), buffers_(buffers), server_(std::move(server)), help_(std::move(help)) {
    setObjectName(QStringLiteral("dlg7001"));
    setWindowTitle(QStringLiteral("Group Configuration"));

    auto* groupLabel = new QLabel(QStringLiteral("&Group:"), this);
    group_ = new QLineEdit(this);
    group_->setObjectName(QStringLiteral("ctl7000"));
    group_->setMaxLength(static_cast<int>(kGroupTextMax));
    group_->setMinimumWidth(group_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    groupLabel->setBuddy(group_);
    list_ = new QPushButton(QStringLiteral("&List"), this);
    list_->setObjectName(QStringLiteral("ctl7002"));
    list_->setAutoDefault(false);
    list_->setEnabled(!server_.empty());
    auto* cullLabel = new QLabel(QStringLiteral("&Cull Size:"), this);
    cull_ = new QLineEdit(this);
    cull_->setObjectName(QStringLiteral("ctl7003"));
    cull_->setMaxLength(8);
    EntryFilter::attach(cull_, keepDigits);
    cullLabel->setBuddy(cull_);
    auto* nextLabel = new QLabel(QStringLiteral("&Next Article:"), this);
    next_ = new QLineEdit(this);
    next_->setObjectName(QStringLiteral("ctl7004"));
    next_->setMaxLength(kNextArticleMax);
    EntryFilter::attach(next_, keepSignedDigits);
    nextLabel->setBuddy(next_);
    const auto widthOf = [this](int characters) {
        return cull_->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('0'))) + 16;
    };
    cull_->setMaximumWidth(widthOf(9));
    next_->setMaximumWidth(widthOf(kNextArticleMax));

    auto* grid = new QGridLayout;
    grid->addWidget(groupLabel, 0, 0);
    grid->addWidget(group_, 0, 1, 1, 2);
    grid->addWidget(list_, 0, 3);
    grid->addWidget(cullLabel, 1, 0);
    grid->addWidget(cull_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("k bytes"), this), 1, 2);
    grid->addWidget(nextLabel, 2, 0);
    grid->addWidget(next_, 2, 1);
    grid->setColumnStretch(2, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(box, &QDialogButtonBox::accepted, this, &GroupDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &GroupDialog::reject);
    connect(list_, &QPushButton::clicked, this, &GroupDialog::pickGroups);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, [this] {
        if (help_) help_(kHelpPanel);
    });

    if (!buffers_.fields.text.empty())
        group_->setText(QString::fromStdString(buffers_.fields.text));
    next_->setText(QString::number(buffers_.fields.nextArticle));
    cull_->setText(QString::number(buffers_.fields.cullSize));
    group_->setFocus();
}

void GroupDialog::accept() {
    // A name the tree would cut is refused rather than cut without a word.
    const std::string overlong = overlongGroupName(group_->text().toStdString());
    if (!overlong.empty()) {
        showConfigMessage(this, QStringLiteral("A group name may have at most %1 characters; "
                                               "this one has %2:\n%3...")
                                    .arg(kMaxGroupName)
                                    .arg(overlong.size())
                                    .arg(QString::fromStdString(overlong.substr(0, 40))));
        group_->setFocus();
        return;
    }
    const std::string text = group_->text().left(static_cast<int>(kGroupTextMax)).toStdString();
    // A name the walk would pass over is refused here, where it can still be mended.
    for (const std::string& name : splitGroupText(text)) {
        const std::string problem = groupNameProblem(name);
        if (problem.empty()) continue;
        showConfigMessage(this,
                          QStringLiteral("The group name \"%1\" is refused: %2.")
                              .arg(QString::fromStdString(name), QString::fromStdString(problem)));
        group_->setFocus();
        return;
    }
    buffers_.fields.text = text;
    buffers_.fields.nextArticle = leadingArticleNumber(next_->text().toStdString());
    buffers_.fields.cullSize = leadingInt(cull_->text().toStdString());
    QDialog::accept();
}

// Replaces the group text with the names picked, rather than adding to it. The result of exec is
// not needed: a cancelled picker gives an empty list, and the text then stays.
void GroupDialog::pickGroups() {
    if (server_.empty()) return;
    std::vector<std::string> chosen;
    {
        HostGroupsDialog dialog(server_, buffers_.login, buffers_.password, this, help_);
        dialog.exec();
        chosen = dialog.chosen();
    }
    if (chosen.empty()) return;
    const ChosenGroupsText joined = chosenGroupsText(chosen);
    group_->setText(QString::fromStdString(joined.text));
    if (joined.cut) {
        showConfigMessage(
            this, QStringLiteral("Too many groups added at once.\nAdding %1.").arg(joined.taken));
    }
}

std::vector<NodePtr> GroupDialog::addGroups(ServerTree& tree, const NodePtr& server, HelpHook help,
                                            QWidget* parent) {
    if (!server || !server->isServer()) return {};
    Buffers& buffers = processBuffers();
    // Starts from an empty group text and article 0, with the server's own cull size as the
    // proposal; the login is for the picker behind "List".
    buffers.fields.text.clear();
    buffers.fields.nextArticle = 0;
    buffers.fields.cullSize = server->cullSize();
    buffers.login = server->login();
    buffers.password = server->password();
    {
        GroupDialog dialog(buffers, server->name(), parent, std::move(help));
        // Cancel ends here, before the tree is touched.
        if (dialog.exec() != QDialog::Accepted) return {};
    }
    return addGroupNodes(tree, server, buffers.fields);
}

// Applies the buffers whether the dialog ended with "Ok" or "Cancel". After "Cancel" they still
// hold what was copied from the node: with a cull size of 500 changed to 800 and cancelled,
// changeGroupNode gets 500.
int32_t GroupDialog::editGroup(ServerTree& tree, const NodePtr& group, HelpHook help,
                               QWidget* parent) {
    Buffers& buffers = processBuffers();
    // For a node that is no group the answer is the cull size the buffers hold from their last
    // use.
    if (!group || !group->isGroup()) return buffers.fields.cullSize;
    // The node stays marked while the dialog's event loop runs and until the change is made; no
    // return may come between this call and the one that clears the mark.
    tree.setInUse(group, true);
    buffers.fields = {group->name(), group->cullSize(), group->nextArticle()};
    // No server name is passed below, so "List" is disabled and no login is needed.
    buffers.login.clear();
    buffers.password.clear();
    {
        GroupDialog dialog(buffers, std::string(), parent, std::move(help));
        dialog.exec();
    }
    const int32_t cull = changeGroupNode(tree, group, buffers.fields);
    tree.setInUse(group, false);
    return cull;
}

}  // namespace ql

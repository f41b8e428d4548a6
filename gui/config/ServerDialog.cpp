#include "gui/config/ServerDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "gui/config/EntryFilter.h"
#include "harvester/config/Config.h"
#include "harvester/forms/NotebookRules.h"
#include "harvester/tree/ServerTree.h"
#include "platform/Beep.h"
#include "platform/ServerLookup.h"

namespace ql {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

}  // namespace

// One set of fields for the whole run, so the login and password last left here are offered again
// when a host is added.
ServerFields& ServerDialog::buffers() {
    static ServerFields fields;
    return fields;
}

ServerDialog::ServerDialog(ServerFields& buffers, QWidget* parent, HelpHook help)
    : QDialog(parent), buffers_(buffers), saved_(buffers), help_(std::move(help)) {
    setObjectName(QStringLiteral("dlg6000"));
    setWindowTitle(QStringLiteral("News Server Configuration"));

    auto* grid = new QGridLayout;
    auto* hostLabel = new QLabel(QStringLiteral("&Name or IP Address:"), this);
    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("ctl6001"));
    host_->setMaxLength(static_cast<int>(kMaxHostName));
    host_->setMinimumWidth(host_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 36);
    EntryFilter::attach(host_, withoutBlanks);
    // A port may follow the host; a first-time user is not told so anywhere else.
    host_->setPlaceholderText(QString::fromUtf8(kHostHint));
    host_->setToolTip(QString::fromUtf8(kHostTip));
    hostLabel->setBuddy(host_);
    lookup_ = new QPushButton(QStringLiteral("&Lookup"), this);
    lookup_->setObjectName(QStringLiteral("ctl6002"));
    lookup_->setAutoDefault(false);
    auto* loginLabel = new QLabel(QStringLiteral("Lo&gin:"), this);
    login_ = new QLineEdit(this);
    login_->setObjectName(QStringLiteral("ctl6005"));
    login_->setMaxLength(static_cast<int>(kMaxLoginText));
    loginLabel->setBuddy(login_);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("ctl6004"));
    password_->setMaxLength(static_cast<int>(kMaxLoginText));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(password_);
    grid->addWidget(hostLabel, 0, 0);
    grid->addWidget(host_, 0, 1);
    grid->addWidget(lookup_, 0, 2);
    addresses_ = new QLabel(this);
    addresses_->setObjectName(QStringLiteral("ctl6006"));
    addresses_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addresses_->setWordWrap(true);
    addresses_->hide();
    grid->addWidget(addresses_, 1, 1);
    grid->addWidget(loginLabel, 2, 0);
    grid->addWidget(login_, 2, 1);
    grid->addWidget(passwordLabel, 3, 0);
    grid->addWidget(password_, 3, 1);
    auto* connectionsLabel = new QLabel(QStringLiteral("&Connections:"), this);
    connections_ = new QSpinBox(this);
    connections_->setObjectName(QStringLiteral("ctl6007"));
    connections_->setRange(kMinConnections, kMaxConnections);
    connectionsLabel->setBuddy(connections_);
    grid->addWidget(connectionsLabel, 4, 0);
    grid->addWidget(connections_, 4, 1, Qt::AlignLeft);
    compress_ = new QCheckBox(QStringLiteral("Co&mpress"), this);
    compress_->setObjectName(QStringLiteral("ctl6008"));
    compress_->setToolTip(QStringLiteral(
        "COMPRESS DEFLATE where the server offers it: headers and text shrink to a third or "
        "less; yEnc bodies do not, and inflating them costs time"));
    grid->addWidget(compress_, 5, 1, Qt::AlignLeft);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(box, &QDialogButtonBox::accepted, this, &ServerDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &ServerDialog::reject);
    connect(lookup_, &QPushButton::clicked, this, &ServerDialog::lookup);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, [this] {
        if (help_) help_(kHelpPanel);
    });

    if (!buffers_.host.empty()) host_->setText(QString::fromStdString(buffers_.host));
    if (!buffers_.login.empty()) login_->setText(QString::fromStdString(buffers_.login));
    if (!buffers_.password.empty()) password_->setText(QString::fromStdString(buffers_.password));
    connections_->setValue(buffers_.connections);
    compress_->setChecked(buffers_.compress);
    host_->setFocus();
}

ServerDialog::~ServerDialog() {
    // The lookup thread uses this dialog, so the dialog has to outlive it; closing can therefore
    // wait for as long as the lookup takes.
    joinLookup();
}

void ServerDialog::joinLookup() {
    if (lookupThread_.joinable()) lookupThread_.join();
}

void ServerDialog::lookup() {
    const std::string text = host_->text().toStdString();
    buffers_.host = text;
    if (lookupKind(text) == LookupOutcome::Beep) {
        beep(100, 100);
        return;
    }
    if (lookupRunning_) return;
    joinLookup();
    lookupRunning_ = true;
    lookupThread_ = std::thread([this, text] {
        const LookupResult result = lookupServerName(text);
        // Queued to this dialog: dropped if it is gone (it joins this thread first).
        QMetaObject::invokeMethod(
            this,
            [this, outcome = static_cast<int>(result.outcome),
             name = QString::fromStdString(result.name.substr(0, kMaxHostName)),
             message = QString::fromStdString(result.message),
             addresses = QString::fromStdString(joined(result.addresses))] {
                lookupDone(outcome, name, message, addresses);
            },
            Qt::QueuedConnection);
    });
}

void ServerDialog::lookupDone(int outcome, const QString& name, const QString& message,
                              const QString& addresses) {
    lookupRunning_ = false;
    if (static_cast<LookupOutcome>(outcome) == LookupOutcome::Found) {
        buffers_.host = name.toStdString();
        host_->setText(name);
        addresses_->setText(QStringLiteral("Addresses: ") + addresses);
        addresses_->setVisible(!addresses.isEmpty());
    } else {
        addresses_->hide();
        showConfigMessage(this, message);
    }
}

void ServerDialog::accept() {
    // An empty host adds nothing and renames nothing.
    const std::string host = host_->text().toStdString();
    ServerName parsed;
    const ServerNameProblem problem =
        host.empty() ? ServerNameProblem::None : parseServerName(host, parsed);
    if (problem != ServerNameProblem::None) {
        showConfigMessage(this, QString::fromLatin1(serverNameProblemText(problem)));
        host_->setFocus();
        return;
    }
    buffers_.host = host_->text().toStdString();
    buffers_.login = login_->text().toStdString();
    buffers_.password = password_->text().toStdString();
    buffers_.connections = connections_->value();
    buffers_.compress = compress_->isChecked();
    QDialog::accept();
}

// Undoes what lookup wrote into the buffers. Escape and the window's close button end here too.
void ServerDialog::reject() {
    buffers_ = saved_;
    QDialog::reject();
}

NodePtr ServerDialog::addHost(ServerTree& tree, int32_t lineCullAmount, HelpHook help,
                              QWidget* parent) {
    ServerFields& fields = buffers();
    fields.host.clear();
    fields.connections = 1;
    fields.compress = false;
    {
        ServerDialog dialog(fields, parent, std::move(help));
        dialog.exec();
    }
    return addServerNode(tree, fields, lineCullAmount);
}

void ServerDialog::editServer(ServerTree& tree, const NodePtr& server, HelpHook help,
                              QWidget* parent) {
    if (!server || !server->isServer()) return;
    ServerFields& fields = buffers();
    tree.setInUse(server, true);
    fields = {server->name(), server->login(), server->password(), server->connections(),
              server->compress()};
    {
        ServerDialog dialog(fields, parent, std::move(help));
        dialog.exec();
    }
    tree.setInUse(server, false);
    changeServerNode(tree, server, fields);
}

}  // namespace ql

#pragma once
// The server dialog "News Server Configuration": host (blanks removed as
// typed; "host:port", "[v6]:port" and "nntps://" accepted, a malformed name
// refused at "Ok" with its reason) with "Lookup", login, masked password, the
// number of connections a run opens to the server and "Compress".
// It edits buffers that outlive it: "Ok" takes the fields, "Cancel" or
// closing restores what the buffers held when it opened. "Lookup" resolves
// on a thread of its own and shows the name found.
//
// Threads: the GUI thread; the lookup thread only hands its result back.

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <thread>

#include "gui/config/ConfigMessage.h"
#include "harvester/tree/NodeEdits.h"

class QLabel;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ql {

class ServerTree;

class ServerDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kHelpPanel = 3000;

    // buffers must outlive the dialog.
    ServerDialog(ServerFields& buffers, QWidget* parent, HelpHook help = {});
    ~ServerDialog() override;

    // The process's buffers: "~Add Host" keeps the login and password of the
    // dialog's last use.
    static ServerFields& buffers();

    // "~Add Host": the dialog with an empty host and one connection; with a host afterwards, a
    // server node at the end of the tree (cull size lineCullAmount). The new
    // node, or null.
    static NodePtr addHost(ServerTree& tree, int32_t lineCullAmount, HelpHook help,
                           QWidget* parent);
    // Double click or Enter on a server node: the dialog over the node's
    // fields, the node marked in use meanwhile; a new host renames it, login
    // and password are taken in any case.
    static void editServer(ServerTree& tree, const NodePtr& server, HelpHook help, QWidget* parent);

    QLineEdit* hostField() const { return host_; }
    // What the empty host field shows, and its tooltip.
    static constexpr const char* kHostHint = "news.example.com or news.example.com:119";
    static constexpr const char* kHostTip =
        "The news server's name or IP address; a port may follow it after a colon\n"
        "(host:port, 119 when none is given). An IPv6 address goes in brackets:\n"
        "[v6] or [v6]:port. nntps:// before any of them for TLS (port 563).";
    QLineEdit* loginField() const { return login_; }
    QLineEdit* passwordField() const { return password_; }
    QSpinBox* connectionsField() const { return connections_; }
    QCheckBox* compressField() const { return compress_; }
    // "Lookup" as the button does it; the result arrives later.
    void lookup();
    bool lookupRunning() const { return lookupRunning_; }

  public Q_SLOTS:
    void accept() override;
    void reject() override;

  private:
    void lookupDone(int outcome, const QString& name, const QString& message,
                    const QString& addresses);
    void joinLookup();

    ServerFields& buffers_;
    ServerFields saved_;
    HelpHook help_;
    QLineEdit* host_ = nullptr;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QSpinBox* connections_ = nullptr;
    QCheckBox* compress_ = nullptr;
    QPushButton* lookup_ = nullptr;
    QLabel* addresses_ = nullptr;  // what the last Lookup found
    std::thread lookupThread_;
    std::atomic<bool> lookupRunning_{false};
};

}  // namespace ql

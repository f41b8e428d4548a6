#pragma once
// A tree view over a fresh session in a temporary working directory, with
// the view's platform seams replaced: menus are recorded instead of shown
// (and an item chosen by its text), the desktop's "open" and the drag's end
// answer what the test says, message boxes and beeps are counted.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/main/ServerTreeModel.h"
#include "gui/main/ServerTreeView.h"
#include "harvester/config/Config.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestSession.h"
#include "tests/support/TestDir.h"

namespace ql::test {

// The window port of the tests: tree and settings edits and sends run on the
// GUI thread while the caller waits, as the Qt main window does them.
class TestWindowPort : public WindowPort {
  public:
    void attach(QObject* mainThreadObject, HarvestSession* session) {
        main_ = mainThreadObject;
        session_ = session;
    }
    void postEvent(PanelEvent) override {}
    void post(int message) override {
        QMetaObject::invokeMethod(
            main_, [this, message] { handle(message); }, Qt::QueuedConnection);
    }
    void send(int message) override {
        onGui([this, message] { handle(message); });
    }
    NodePtr editTree(ServerTree& tree, TreeEdit edit) override {
        NodePtr made;
        onGui([&] { made = applyTreeEdit(tree, edit); });
        return made;
    }
    void editSettings(SettingsOwner& owner, SettingsEdit edit) override {
        onGui([&] { owner.editSettings(edit); });
    }
    void beep(int, int) override {}
    void showMessageBox(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.push_back(text);
    }
    std::vector<std::string> boxes() {
        std::lock_guard<std::mutex> guard(lock_);
        return boxes_;
    }
    // The message that ended the last run (0: none yet).
    std::atomic<int> ended{0};

  private:
    void onGui(const std::function<void()>& op) {
        if (main_ == nullptr || QThread::currentThread() == main_->thread()) {
            op();
            return;
        }
        QMetaObject::invokeMethod(
            main_, [&op] { op(); }, Qt::BlockingQueuedConnection);
    }
    void handle(int message) {
        if (session_ == nullptr) return;
        const int end = session_->handleMessage(message);
        if (end != 0) ended = end;
    }

    QObject* main_ = nullptr;
    HarvestSession* session_ = nullptr;
    std::mutex lock_;
    std::vector<std::string> boxes_;
};

// A menu as the view would have shown it.
struct ShownMenu {
    QString name;       // "menu8005"
    QStringList items;  // texts; "-" a separator, "!" before a disabled item, "[x]"/"[ ]" checkable
    QString preselected;  // text of the preselected item
    QPoint globalPos;
};

class TreeFixture {
  public:
    TreeFixture() : oldCwd_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(dir.path()));
        config().OutputDir = dir.path() + "/out/";
        view = std::make_unique<ServerTreeView>(session);
        port.attach(view.get(), &session);
        realExecMenu = view->execMenu;
        view->execMenu = [this](QMenu& menu, const QPoint& pos, QAction* preselected) {
            return recordMenu(menu, pos, preselected);
        };
        view->openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return openAnswer;
        };
        view->execDrag = [this](QDrag& drag) { return dragAnswer(drag); };
        view->confirmDelete = [this](const QString& question) {
            questions << question;
            return confirmAnswer;
        };
        // The desktop's trash, for real, inside the test's directory.
        oldHome_ = qgetenv("HOME");
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", QByteArray::fromStdString(dir.path()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.path() + "/data"));
        QDir().mkpath(QString::fromStdString(dir.path() + "/data"));
        view->resize(320, 420);
    }
    ~TreeFixture() {
        view.reset();
        QDir::setCurrent(oldCwd_);
        qputenv("HOME", oldHome_);
        if (oldDataHome_.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldDataHome_);
    }

    Config& config() { return session.config(); }
    ServerTree& tree() { return session.tree(); }
    QModelIndex indexOf(const NodePtr& node) { return view->treeModel()->indexOf(node.get()); }
    // The node the view shows as its current item.
    TreeNode* current() { return ServerTreeModel::nodeOf(view->currentIndex()); }

    // Writes a file under the working directory, making its directories.
    void writeFile(const std::string& name, const std::string& content) {
        QDir().mkpath(QFileInfo(QString::fromStdString(dir.file(name))).path());
        dir.write(name, content);
    }

    // Opens the selected node's popup menu as Shift+F10 does and picks the item with this text.
    void choose(const QString& itemText) {
        chooseText = itemText;
        view->runCommand(8014);
        chooseText.clear();
    }

    TestDir dir;
    TestWindowPort port;
    HarvestSession session{&port};
    std::unique_ptr<ServerTreeView> view;

    std::vector<ShownMenu> menus;
    // The view's own way of showing a menu, for a test that opens a real one.
    std::function<QAction*(QMenu&, const QPoint&, QAction*)> realExecMenu;
    QString chooseText;
    std::vector<QUrl> opened;
    bool openAnswer = true;
    QStringList questions;  // what Delete asked
    bool confirmAnswer = true;
    std::function<Qt::DropAction(QDrag&)> dragAnswer = [](QDrag&) { return Qt::IgnoreAction; };

  private:
    QAction* recordMenu(QMenu& menu, const QPoint& pos, QAction* preselected) {
        ShownMenu shown;
        shown.name = menu.objectName();
        shown.globalPos = pos;
        shown.preselected = preselected != nullptr ? preselected->text() : QString();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                shown.items << "-";
                continue;
            }
            QString text = action->isEnabled() ? QString() : QStringLiteral("!");
            if (action->isCheckable()) text += action->isChecked() ? "[x]" : "[ ]";
            shown.items << text + action->text();
            if (action->text() == chooseText) chosen = action;
        }
        menus.push_back(shown);
        return chosen;
    }

    QString oldCwd_;
    QByteArray oldHome_;
    QByteArray oldDataHome_;
};

}  // namespace ql::test

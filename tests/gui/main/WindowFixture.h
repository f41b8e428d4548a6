#pragma once
// A main window over a session in a fresh working directory, as qlmain
// builds it: the Qt window port, the session, the window; message boxes and
// the close question recorded instead of shown. Pictures go under the build
// directory.

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ActivityLog.h"
#include "gui/main/MainWindow.h"
#include "gui/main/QtWindowPort.h"
#include "gui/main/ServerTreeView.h"
#include "gui/main/TrayIcon.h"
#include "harvester/run/HarvestSession.h"
#include "tests/support/TestDir.h"

namespace ql::test {

class WindowFixture {
  public:
    // settings: lines of the Config section after OutputDir, LogFile, LoggingEnabled;
    // servers: the rest of the file from NumServers on.
    explicit WindowFixture(const std::string& settings = "",
                           const std::string& servers = "    NumServers=0\n") {
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path()));
        QDir().mkpath(QStringLiteral("out"));
        QDir().mkpath(QStringLiteral("prog"));
        dir.write("groups", "Config\n    OutputDir=" + dir.path() + "/out/\n    LogFile=" +
                                dir.file("log") + "\n    LoggingEnabled=1\n" + settings + servers);
        port.setMessageBox([this](const QString& text) { boxes << text; });
        port.setTextObserver(
            [this](int message, const QString& text) { texts.emplace_back(message, text); });
        // Each window starts without the last session's size and place.
        QFile::remove(MainWindow::settingsFile());
        window = std::make_unique<MainWindow>(session, port, programDir());
        window->tray()->notify = [this](const QString&, const QString& text) {
            notifications << text;
        };
        window->treeView()->confirmDelete = [this](const QString&) { return deleteAnswer; };
        window->askExit = [this] {
            ++questions;
            return exitAnswer;
        };
    }
    ~WindowFixture() {
        // A run still going is stopped and waited for: its threads use the port.
        session.stop();
        waitFor([this] { return session.liveThreads() == 0; }, std::chrono::seconds(30));
        window.reset();
        QDir::setCurrent(oldCwd_);
    }

    QString programDir() const { return QString::fromStdString(dir.path()) + "/prog"; }
    std::string log() const {
        flushLog();
        return dir.read("log");
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    // start() and the scan's end.
    bool startLoaded() {
        window->start();
        return QTest::qWaitFor([this] { return window->goButton()->isEnabled(); }, 10000);
    }

    template <class T = QWidget>
    T* control(int id) const {
        return window->findChild<T*>(QStringLiteral("ctl%1").arg(id));
    }
    QString labelText(int id) const {
        auto* l = control<QLabel>(id);
        return l != nullptr ? l->text() : QStringLiteral("<none>");
    }
    // True when some text of the message was set so far.
    bool sawText(int message, const QString& text) const {
        for (const auto& t : texts) {
            if (t.first == message && t.second == text) return true;
        }
        return false;
    }

    // Saves a picture of the window under the build directory; its path.
    QString savePicture(const QString& name) {
        QDir().mkpath(QStringLiteral(QL_BINARY_DIR "/pictures"));
        const QString path = QStringLiteral(QL_BINARY_DIR "/pictures/") + name + ".png";
        QApplication::processEvents();
        // Rows of a burst still held back would come out unpainted.
        window->treeView()->paintHeldRows();
        window->grab().save(path);
        return path;
    }

    TestDir dir;
    QtWindowPort port;
    HarvestSession session{&port};
    std::unique_ptr<MainWindow> window;
    QStringList boxes;
    QStringList notifications;  // the desktop notifications at runs' ends
    bool deleteAnswer = true;   // to "Remove ... from the tree?"
    std::vector<std::pair<int, QString>> texts;
    int questions = 0;
    bool exitAnswer = true;

  private:
    QString oldCwd_;
};

}  // namespace ql::test

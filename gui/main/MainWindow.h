#pragma once
// The harvester's main window (dialog 5000): the status panel on the left,
// the tree of servers, groups and harvested files on the right. It runs a
// HarvestSession: start-up in its order, the four states of the Go button,
// Go and Stop, the end and save messages, unattended mode, the help, the
// configuration notebook, minimize and restore, and the close.
//
// States of button 5001: Loading (disabled, "Go !") until the harvested-files
// scan has finished; Idle (enabled, "Go !" at first, "Go!" after a run);
// Running (enabled, "Stop"); Stopping (disabled, "Go!").
//
// The window holds the working directory's harvest lock from start() on.
// While another harvest holds it, the window says so (its line in the
// Subject field and the activity log) and stays in Loading, retrying every
// second; once the other has ended it goes on as if the scan had just ended.
//
// Threads: the GUI thread only; the harvest threads reach it through the
// QtWindowPort, whose message handler it sets. The session and the port
// must outlive the window.

#include <QKeySequence>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "harvester/config/Config.h"
#include "harvester/launch/MimeTable.h"
#include "harvester/run/HarvestLock.h"

class QMessageBox;
class QPushButton;
class QTimer;

namespace ql {

class HarvestSession;
class HelpWindow;
class QtWindowPort;
class ServerTreeView;
class StatusPanel;
class LogWindow;
class TrayIcon;

class MainWindow : public QWidget {
    Q_OBJECT

  public:
    enum class RunPhase { loading, idle, running, stopping };

    // "Go !" with no server in the tree: nothing would run.
    static constexpr const char* kNoServerYet =
        "There is no news server to harvest yet.\n"
        "Add one first: right-click the tree (or press Shift+F10) and choose \"Add Host\".";

    MainWindow(HarvestSession& session, QtWindowPort& port, const QString& programDir,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up from reading the configuration on: shows the window centred,
    // reads "groups", starts the scan thread, writes the start banner, and
    // creates the help instance. Call once.
    void start(const std::string& configFile = "groups");

    // An output folder for a configuration that names none (a start from the
    // desktop's menu): made and written into the settings by start().
    QString firstOutputDir;

    // The configuration notebook, run modally on a copy of the settings;
    // true when the user closed it with changes taken (they are then applied).
    std::function<bool(Config& config)> openNotebook;
    // The close question "Exit Quarlen ?"; true for Yes. Replaceable for tests.
    std::function<bool()> askExit;
    // The box askExit shows; during a run it says that the harvest ends with the program.
    std::unique_ptr<QMessageBox> exitQuestion();
    static constexpr const char* kHarvestRunning =
        "A harvest is running: it ends when Quarlen exits.";

    StatusPanel* panel() const { return panel_; }
    ServerTreeView* treeView() const { return tree_; }
    QPushButton* goButton() const;
    HelpWindow* helpWindow() const { return help_.get(); }
    TrayIcon* tray() const { return tray_; }
    // The activity log's window, made when first shown.
    LogWindow* logWindow() const { return logWindow_; }
    // The window's keys, shown in the buttons' tooltips.
    static QKeySequence goKeys();
    static QKeySequence configKeys();
    static QKeySequence quitKeys();
    static QKeySequence logKeys();
    // Where the window's size and place and the notebook's page are kept between sessions.
    static QString settingsFile();
    RunPhase phase() const;
    // The tree's size when the window was first shown: it never gets smaller.
    QSize initialTreeSize() const { return initialTreeSize_; }

  public slots:
    // Command 5001: Go when no run is active, otherwise Stop.
    void goOrStop();
    // Command 5003: help panel 1500.
    void showHelp();
    void showHelpPanel(int panel);
    // Command 5002: the notebook, then its settings applied.
    void openConfiguration();
    // Ctrl+L: the activity log's window, following the log file in force.
    void showLog();
    // Shift+F12.
    void toggleTransmissionTrace();
    // A later start of the program asked for the window.
    void raiseWindow();

  signals:
    // The harvested-files scan has finished its first pass.
    void loaded();
    // A run has ended (UM_RUN_DONE or UM_RUN_STOPPED).
    void runEnded(int message);
    // The close was accepted; the window is about to go (still drawn).
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void connectWindows();
    void handleMessage(int message);
    void scanFinished();
    // Idle once the scan is done and the lock is held; true when it is.
    bool readyWhenLocked();
    void retryLock();
    void applyIconSize();
    void centreOnScreen();
    bool unattended();
    void tell(const char* text);
    void restoreLayout();
    void saveLayout();
    int fileCount() const;
    void showProgress();
    void runStarted();

    HarvestSession& session_;
    QtWindowPort& port_;
    QString programDir_;
    StatusPanel* panel_ = nullptr;
    ServerTreeView* tree_ = nullptr;
    std::unique_ptr<HelpWindow> help_;
    MimeTable mimes_;
    std::thread scan_;
    std::atomic<bool> scanning_{false};
    bool scanDone_ = false;
    HarvestLock lock_;
    QTimer* lockRetry_ = nullptr;
    bool anyRun_ = false;
    bool closeDisabled_ = false;
    bool minimized_ = false;
    bool shownOnce_ = false;
    QSize initialTreeSize_;
    TrayIcon* tray_ = nullptr;
    LogWindow* logWindow_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    int filesAtStart_ = 0;
};

}  // namespace ql

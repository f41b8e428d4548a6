/*
 * Builds the main window and runs a HarvestSession from it. start() reads the configuration, tries
 * for the harvest lock and scans the harvested files on a thread of its own; readyWhenLocked()
 * enables the Go button once the scan is over and the lock is held. goOrStop() then starts or
 * stops a run, whose end comes back through the port to handleMessage(), which makes the button
 * usable again. The button's enabled state is itself part of the state: phase() and goOrStop()
 * read it, so it must change in step with the session's run flags.
 */
#include "gui/main/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/ActivityLog.h"
#include "gui/app/MessageBox.h"
#include "gui/app/ScreenFit.h"
#include "gui/config/ConfigMessage.h"
#include "gui/config/ConfigNotebook.h"
#include "gui/config/GroupDialog.h"
#include "gui/config/ServerDialog.h"
#include "gui/launch/DesktopOpener.h"
#include "gui/launch/MimeTypesDialog.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/LogWindow.h"
#include "gui/main/QtWindowPort.h"
#include "gui/main/ServerTreeView.h"
#include "gui/main/StatusPanel.h"
#include "gui/main/TrayIcon.h"
#include "gui/main/TreeIconSet.h"
#include "harvester/config/ConfigFile.h"
#include "harvester/launch/OpenHarvestedFile.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/run/SessionLog.h"
#include "harvester/tree/TreeMenu.h"
#include "platform/DataFiles.h"

namespace ql {
namespace {

constexpr int kHelpPanel = 1500;
constexpr int kTreeMinimumWidth = 160;
constexpr int kTreeFirstWidth = 300;
constexpr int kLockRetryMs = 1000;
constexpr int kSubjectControl = 3002;
constexpr int kProgressTickMs = 1000;

// The directory part of a file name ("" for the working directory).
std::string directoryOf(const std::string& file) {
    // The slash is kept: "/news/groups" gives "/news/" and "/groups" gives "/".
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The panel scrolls only where the screen is too small to show it whole: it
// asks for all of its size, which a plain scroll area would cap.
class PanelArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        // The frame takes its width on both sides, so the panel's own hint grows by twice that.
        const int f = 2 * frameWidth();
        return widget() != nullptr ? widget()->sizeHint() + QSize(f, f) : QScrollArea::sizeHint();
    }
    // Lets the layout shrink the area below the panel's size; without it a small screen could not
    // hold the window.
    QSize minimumSizeHint() const override { return QSize(120, 120); }
};

}  // namespace

MainWindow::MainWindow(HarvestSession& session, QtWindowPort& port, const QString& programDir,
                       QWidget* parent)
    : QWidget(parent), session_(session), port_(port), programDir_(programDir) {
    setObjectName(QStringLiteral("dlg5000"));
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    setWindowIcon(QIcon(StatusPanel::builtInLogo(QSize(64, 64), 1.0)));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    // Made without a parent: setWidget() below hands the panel to the scroll area, which then owns
    // it.
    panel_ = new StatusPanel;
    auto* panelArea = new PanelArea;
    panelArea->setFrameShape(QFrame::NoFrame);
    panelArea->setWidgetResizable(true);
    panelArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    panelArea->setWidget(panel_);
    panelArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(panelArea, 0);
    tree_ = new ServerTreeView(session_);
    tree_->setObjectName(QStringLiteral("ctl100"));
    tree_->setMinimumWidth(kTreeMinimumWidth);
    row->addWidget(tree_, 1);
    tree_->hooks.help = [this](int panel) { showHelpPanel(panel); };
    connectWindows();

    // Loading: "Go !" stays disabled until the scan's first pass is done.
    goButton()->setEnabled(false);
    connect(goButton(), &QPushButton::clicked, this, &MainWindow::goOrStop);
    connect(panel_->helpButton(), &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(panel_->configButton(), &QPushButton::clicked, this, &MainWindow::openConfiguration);
    auto* trace = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F12), this);
    connect(trace, &QShortcut::activated, this, &MainWindow::toggleTransmissionTrace);
    // The tree's keys belong to the whole window: they work wherever the focus is.
    const std::pair<QKeySequence, int> treeKeys[] = {
        {QKeySequence(Qt::Key_Delete), kCmdDelete},
        {QKeySequence(Qt::SHIFT | Qt::Key_Up), kCmdMoveUp},
        {QKeySequence(Qt::SHIFT | Qt::Key_Down), kCmdMoveDown},
        {QKeySequence(Qt::SHIFT | Qt::Key_F10), kCmdPopupMenu},
    };
    for (const auto& [keys, command] : treeKeys) {
        // The init capture copies the id into the lambda; before C++20 a structured binding cannot
        // be captured by its name alone.
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this, command = command] { tree_->runCommand(command); });
    }
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &MainWindow::showHelp);
    connect(new QShortcut(QKeySequence(Qt::Key_Insert), this), &QShortcut::activated, this,
            [this] { tree_->runCommand(kCmdAddHost); });
    // goOrStop() looks at the running flag before it looks at the button, so the key tests the
    // button first: pressed while loading or while a stop is pending, it does nothing, just like
    // the disabled button. The tray's entry does the same.
    connect(new QShortcut(goKeys(), this), &QShortcut::activated, this, [this] {
        if (goButton()->isEnabled()) goOrStop();
    });
    connect(new QShortcut(configKeys(), this), &QShortcut::activated, this,
            &MainWindow::openConfiguration);
    connect(new QShortcut(quitKeys(), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(logKeys(), this), &QShortcut::activated, this, &MainWindow::showLog);
    const auto keys = [](const QKeySequence& k) { return k.toString(QKeySequence::NativeText); };
    goButton()->setToolTip(QStringLiteral("Start or stop the harvest (%1)").arg(keys(goKeys())));
    panel_->configButton()->setToolTip(
        QStringLiteral("The configuration (%1)").arg(keys(configKeys())));
    panel_->helpButton()->setToolTip(QStringLiteral("Help (F1); the activity log (%1); quit (%2)")
                                         .arg(keys(logKeys()), keys(quitKeys())));

    tray_ = new TrayIcon(this);
    tray_->goOrStop = [this] {
        if (goButton()->isEnabled()) goOrStop();
    };
    tray_->showWindow = [this] { raiseWindow(); };
    // The window is brought up first, so that the exit question does not appear over a minimized
    // or hidden window.
    tray_->quit = [this] {
        raiseWindow();
        close();
    };
    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, &MainWindow::showProgress);
    setTabOrder(tree_, goButton());
    setTabOrder(goButton(), panel_->helpButton());
    setTabOrder(panel_->helpButton(), panel_->configButton());

    // The box is a temporary owned by this expression: it lives until exec() has returned and is
    // then deleted.
    askExit = [this] { return exitQuestion()->exec() == QMessageBox::Yes; };

    // The port is connected last, because handleMessage() uses the button, the tray and the timer
    // made above.
    port_.setTarget(this);
    port_.setMessageHandler([this](int message) { handleMessage(message); });
}

// The windows the tree and the "Config" button open, and opening a file.
void MainWindow::connectWindows() {
    // Copied into each hook below, since the hooks are called long after this function has
    // returned.
    const HelpHook help = [this](int panel) { showHelpPanel(panel); };
    tree_->hooks.addHost = [this, help] {
        ServerDialog::addHost(session_.tree(), session_.config().LineCullAmount, help, this);
    };
    tree_->hooks.addGroup = [this, help](const NodePtr& server) {
        GroupDialog::addGroups(session_.tree(), server, help, this);
    };
    tree_->hooks.editNode = [this, help](const NodePtr& node) {
        if (node->isServer()) {
            ServerDialog::editServer(session_.tree(), node, help, this);
        } else if (node->isGroup()) {
            // The dialog returns a line cull amount, which is stored in the configuration; addHost
            // above passes it on to the next new server.
            const int32_t cull = GroupDialog::editGroup(session_.tree(), node, help, this);
            session_.updateConfig([cull](Config& c) { c.LineCullAmount = cull; });
        }
    };
    tree_->hooks.openFile = [this](const std::string& path) {
        openHarvestedFile(
            mimes_, path,
            desktopLaunchEnvironment(session_.config().LogSpawn,
                                     [this](const std::string& text) { tell(text.c_str()); }));
    };
    tree_->hooks.mimeTypes = [this, help] {
        // The dialog edits mimes_ itself, not a copy, so the openFile hook uses the changed
        // commands from then on.
        MimeTypesDialog dialog(mimes_, this,
                               [this](int id) { return tree_->icons().icon(id, true); });
        dialog.help = help;
        dialog.tell = [this](const QString& text) { tell(text.toUtf8().constData()); };
        dialog.exec();
    };
    openNotebook = [this, help](Config& config) { return ConfigNotebook::run(config, this, help); };
    // This handler is set outside the window and captures this, so the destructor has to clear it.
    setConfigMessageHandler(
        [this](QWidget*, const QString& text) { tell(text.toUtf8().constData()); });
}

// Events are processed during the wait because the scan needs this thread for its tree changes:
// blocking in join() at once could leave each thread waiting for the other. The port keeps its
// target and handler until the scan has ended.
MainWindow::~MainWindow() {
    setConfigMessageHandler(nullptr);
    // The scan thread's tree changes run here: let it finish before the tree's view goes.
    while (scanning_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Still joinable when scanFinished() has not run yet; destroying a joinable std::thread would
    // end the program.
    if (scan_.joinable()) scan_.join();
    port_.setMessageHandler(nullptr);
    port_.setTarget(nullptr);
}

QPushButton* MainWindow::goButton() const {
    return panel_->goButton();
}

// The order of the tests matters. The button is disabled while stopping as well as while loading,
// so the session's flags are asked first and a disabled button means loading only when neither is
// set.
MainWindow::RunPhase MainWindow::phase() const {
    const RunState& state = session_.state();
    if (state.running) return RunPhase::running;
    if (state.stopping != 0) return RunPhase::stopping;
    if (!goButton()->isEnabled()) return RunPhase::loading;
    return RunPhase::idle;
}

void MainWindow::start(const std::string& configFile) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // All it asks for (adjustSize() would stop at two thirds of the screen),
    // the tree at its first width; centreOnScreen() bounds it by the screen.
    resize(sizeHint() + QSize(std::max(0, kTreeFirstWidth - tree_->sizeHint().width()), 0));
    layout()->activate();  // the logo's width decides its file
    // The panel keeps its size; only the tree (and, on a small screen, the
    // panel's scrolled view) follows the window.
    panel_->setMaximumSize(panel_->sizeHint());
    panel_->loadLogo(programDir_);
    // Centring gives the default place; restoreLayout() comes after it so that a stored geometry
    // wins.
    centreOnScreen();
    restoreLayout();
    show();
    fitToScreen(this);

    session_.readConfiguration(configFile);  // and the loop settings
    // Applies only when a folder was offered and the configuration names none. mkpath() also
    // succeeds for a folder that already exists; if it fails, the setting stays empty.
    if (!firstOutputDir.isEmpty() && session_.config().OutputDir.empty() &&
        QDir().mkpath(firstOutputDir)) {
        std::string folder = firstOutputDir.toStdString();
        // "/home/me/news" becomes "/home/me/news/". back() is valid here because firstOutputDir
        // was tested for being empty.
        if (folder.back() != '/') folder += '/';
        session_.updateConfig([&folder](Config& c) { c.OutputDir = folder; });
    }
    {
        // A file without log settings (the first start) still logs by the defaults.
        std::lock_guard<std::recursive_mutex> guard(session_.control().configLock());
        followLogSettings(session_.config());
    }
    // The lock belongs to the directory of the configuration file: for "groups" that is "", the
    // working directory. The log settings are applied before this, so the busy line is written
    // under them.
    lock_.setDirectory(directoryOf(configFile));
    // Not getting the lock does not end the start: readyWhenLocked() tries again after the scan.
    if (!lock_.take()) writeLog("%s", lock_.busyLine().c_str());
    // Set before the thread exists. Set after it, a quick scan could have cleared the flag
    // already, and the destructor would then wait forever.
    scanning_ = true;
    scan_ = std::thread([this] {
        // Runs on the scan thread. scanFinished() is queued to the GUI thread, since it touches
        // widgets and joins this very thread, which a thread cannot do to itself.
        session_.scanHarvestedFiles(true);
        QMetaObject::invokeMethod(
            this, [this] { scanFinished(); }, Qt::QueuedConnection);
        // Cleared last: until then the destructor keeps the window alive for the call queued
        // above.
        scanning_ = false;
    });
    // The user's own copy of the table, once there is one, before the installed table.
    const QString userMimes = MimeTypesDialog::userTablePath();
    mimes_.load(QFileInfo::exists(userMimes) ? userMimes.toStdString()
                                             : dataFilePathFor(programDir_.toStdString(), "mimes"));
    writeStartBanner(session_.config());  // the option dump; the log is closed after it
    tree_->setFocus();
    QApplication::restoreOverrideCursor();
    help_ = HelpWindow::create(HelpWindow::helpFileIn(programDir_), this);
    applyIconSize();
}

void MainWindow::centreOnScreen() {
    QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (shown == nullptr) return;
    const QRect desktop = shown->availableGeometry();
    // Bounded before it is centred, or a window larger than the screen would get a negative
    // offset. In a 1920x1040 area at 0,0 a 900x600 window goes to (1920 - 900) / 2 = 510 and (1040
    // - 600) / 2 = 220.
    resize(size().boundedTo(desktop.size()));
    move(desktop.x() + (desktop.width() - width()) / 2,
         desktop.y() + (desktop.height() - height()) / 2);
}

QKeySequence MainWindow::goKeys() {
    return QKeySequence(Qt::CTRL | Qt::Key_G);
}

QKeySequence MainWindow::configKeys() {
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

QKeySequence MainWindow::quitKeys() {
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

QKeySequence MainWindow::logKeys() {
    return QKeySequence(Qt::CTRL | Qt::Key_L);
}

void MainWindow::showLog() {
    // Made once and kept as a child of this window; closing it only hides it, so the next call
    // finds its text.
    if (logWindow_ == nullptr) logWindow_ = new LogWindow(this);
    QString path;
    {
        // The lock covers just the copying of the file name, not the reading and showing of the
        // log.
        std::lock_guard<std::recursive_mutex> guard(session_.control().configLock());
        const Config& c = session_.config();
        if (c.LoggingEnabled != 0) path = QString::fromStdString(c.LogFile);
    }
    // An empty path stays empty, because follow() takes it to mean that logging is off.
    if (!path.isEmpty()) path = QFileInfo(path).absoluteFilePath();
    logWindow_->follow(path);
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

QString MainWindow::settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quarlen/qlmain.conf");
}

// The size and place of the last session, where they still fit the screen.
void MainWindow::restoreLayout() {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const int page = settings.value(QStringLiteral("notebook/page"), 0).toInt();
    // 0 stands for no remembered page: the stored page is used only if none has been remembered
    // since the program started.
    if (page > 0 && ConfigNotebook::rememberedPage() == 0) ConfigNotebook::setRememberedPage(page);
}

void MainWindow::saveLayout() {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    if (ConfigNotebook::rememberedPage() > 0)
        settings.setValue(QStringLiteral("notebook/page"), ConfigNotebook::rememberedPage());
}

// Runs once, on the GUI thread, when the scan thread has nothing left to do but clear its flag, so
// the join is short.
void MainWindow::scanFinished() {
    if (scan_.joinable()) scan_.join();
    scanDone_ = true;
    const bool ready = readyWhenLocked();
    // Emitted whether or not the lock was obtained: it reports the end of the scan, not that a run
    // can start.
    emit loaded();
    if (ready) return;
    // qobject_cast yields null for a control that is not a label, and the line is then not shown.
    if (auto* label = qobject_cast<QLabel*>(port_.control(kSubjectControl)))
        label->setText(QString::fromStdString(lock_.busyLine()));
    // The only place that makes this timer; retryLock() is called by nothing else and so can use
    // lockRetry_ untested.
    lockRetry_ = new QTimer(this);
    connect(lockRetry_, &QTimer::timeout, this, &MainWindow::retryLock);
    lockRetry_->start(kLockRetryMs);
}

// Called after the scan and then by each retry. It counts on take() answering true again when
// start() already got the lock. In unattended mode the run starts from a zero timer, after the
// caller has finished, so loaded() is emitted before goOrStop() runs.
bool MainWindow::readyWhenLocked() {
    if (!scanDone_ || !lock_.take()) return false;
    goButton()->setEnabled(true);
    // Unattended: the run starts by itself, as if "Go !" had been pressed.
    if (unattended()) QTimer::singleShot(0, this, &MainWindow::goOrStop);
    return true;
}

void MainWindow::retryLock() {
    if (!readyWhenLocked()) return;
    lockRetry_->stop();
    // Wipes the busy line that scanFinished() put there.
    if (auto* label = qobject_cast<QLabel*>(port_.control(kSubjectControl)))
        label->setText(QStringLiteral(" "));
}

// Serves the button, its key, the tray and the unattended start, and decides by the run state what
// the press means.
void MainWindow::goOrStop() {
    RunState& state = session_.state();
    if (state.running) {
        // This only asks for the stop. The button stays disabled until handleMessage() receives
        // the end of the run, so a second stop or an early start is not possible from it.
        session_.stop();
        goButton()->setText(QStringLiteral("Go!"));
        goButton()->setEnabled(false);
        return;
    }
    if (!goButton()->isEnabled()) return;  // loading or stopping
    // In unattended mode the message is left out and go() decides what happens without a server.
    if (session_.tree().serverCount() == 0 && !unattended()) {
        tell(kNoServerYet);
        return;
    }
    // With any other result no run has begun, and the button keeps its text and state.
    if (session_.go() == kGoStarted) {
        anyRun_ = true;
        goButton()->setText(QStringLiteral("Stop"));
        runStarted();
    }
}

void MainWindow::runStarted() {
    // The base for the counts shown: with 120 files here and 127 later, the tray says "7 files".
    filesAtStart_ = fileCount();
    tray_->setRunning(true);
    showProgress();
    progressTimer_->start(kProgressTickMs);
}

// The file nodes in the tree: what a run has harvested shows as their growth.
int MainWindow::fileCount() const {
    const ServerTree& tree = session_.tree();
    int files = 0;
    for (NodePtr server = tree.firstServer(); server != nullptr; server = tree.nextServer(server)) {
        for (NodePtr group = tree.firstGroup(server); group != nullptr;
             group = tree.nextGroup(group)) {
            // Only a group's direct children are counted; servers and groups themselves add
            // nothing.
            files += tree.childCount(group.get());
        }
    }
    return files;
}

// The tray's tooltip; the window's title names the group (the port sets it).
void MainWindow::showProgress() {
    if (!tray_->running()) return;
    // Files can also leave the tree during a run: going from 120 to 115 shows 0, not -5.
    const int files = std::max(0, fileCount() - filesAtStart_);
    tray_->setProgress(files == 1 ? QStringLiteral("1 file")
                                  : QStringLiteral("%1 files").arg(files));
}

// The session handles the message first. Its answer is 0 unless the message ended a run, and then
// it is UM_RUN_DONE or UM_RUN_STOPPED; the rest of this method is for that case only.
void MainWindow::handleMessage(int message) {
    const int ended = session_.handleMessage(message);
    if (ended == 0) return;
    goButton()->setText(QStringLiteral("Go!"));
    goButton()->setEnabled(true);
    progressTimer_->stop();
    const int files = std::max(0, fileCount() - filesAtStart_);
    tray_->setRunning(false);
    tray_->notify(QString::fromUtf8(kProgramTitle),
                  TrayIcon::endText(files, ended == UM_RUN_STOPPED,
                                    static_cast<int>(session_.serverFailures().size())));
    // Sent after the button is enabled again, so a slot may start the next run. The unattended
    // close waits for a zero timer, which lets this handler and the slots return first.
    emit runEnded(ended);
    if (unattended()) QTimer::singleShot(0, this, &QWidget::close);
}

// Builds the box without showing it. The caller owns it and may delete it before the window, its
// Qt parent, is gone.
std::unique_ptr<QMessageBox> MainWindow::exitQuestion() {
    auto box = std::make_unique<MessageBox>(QMessageBox::Question, QString::fromUtf8(kProgramTitle),
                                            QStringLiteral("Exit Quarlen ?"),
                                            QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::Yes);
    if (session_.state().running) box->setInformativeText(QString::fromUtf8(kHarvestRunning));
    return box;
}

void MainWindow::showHelp() {
    showHelpPanel(kHelpPanel);
}

void MainWindow::showHelpPanel(int panel) {
    // Null when the help file could not be read, before start() has created it, and after an
    // accepted close.
    if (help_ == nullptr) {
        tell("Help file not found!");
        return;
    }
    help_->showPanel(panel);
}

void MainWindow::openConfiguration() {
    if (!openNotebook) return;
    // The notebook works on this copy. The lock is released before the notebook opens, so other
    // users of the settings do not wait while it is on the screen.
    Config edited;
    {
        std::lock_guard<std::recursive_mutex> guard(session_.control().configLock());
        edited = session_.config();
    }
    // The notebook runs an event loop of its own, in which the tray could still ask for a close;
    // closeEvent() refuses while this is set.
    closeDisabled_ = true;
    const bool taken = openNotebook(edited);
    closeDisabled_ = false;
    if (taken) {
        session_.updateConfig([&edited](Config& config) { config = edited; });
        followLogSettings(edited);
        // The log file may have been changed or switched off; showLog() points the open window at
        // the one now in force.
        if (logWindow_ != nullptr && logWindow_->isVisible()) showLog();
    }
    // From here on the steps run even if the notebook was cancelled; they then apply, log and save
    // the settings as they were.
    applyIconSize();
    session_.applyLoopSettings();
    logOptions(session_.config());
    port_.post(UM_SAVE_CONFIG);
}

void MainWindow::toggleTransmissionTrace() {
    session_.toggleTransmissionTrace();
}

void MainWindow::raiseWindow() {
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::applyIconSize() {
    const bool small = session_.config().UserInterface[kUiSmallIcons] != 0;
    // The tree can only be toggled, so the states are compared first: toggling without need would
    // give the size not asked for.
    if (session_.tree().smallIcons() != small) session_.tree().toggleSmallIcons();
}

bool MainWindow::unattended() {
    return session_.config().UserInterface[kUiUnattended] != 0;
}

void MainWindow::tell(const char* text) {
    // Passed as an argument and not as the format, so a percent sign in a path or message is shown
    // as it is.
    showMessage(&port_, session_.config(), "%s", text);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The tests stop at the first that settles it: no question appears while the notebook is open
    // or in unattended mode, and an empty askExit counts as yes.
    if (closeDisabled_ || (!unattended() && askExit && !askExit())) {
        event->ignore();
        return;
    }
    session_.saveConfiguration();  // only once the tree has been loaded
    saveLayout();
    writeClosingLines();
    emit closing();
    help_.reset();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    // The same event also reports maximizing and restoring from it; the comparison lets only a
    // real change of the minimized state through.
    if (event->type() == QEvent::WindowStateChange && isMinimized() != minimized_) {
        minimized_ = isMinimized();
        RunState& state = session_.state();
        // A toggle, so it must run exactly once for each change; the minimized_ test above ensures
        // that.
        state.minimized = state.minimized != 0 ? 0 : 1;
        tree_->setVisible(!minimized_);
        panel_->setRunControlsHidden(minimized_);
    }
    QWidget::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again when the window returns after being hidden; only the first one
    // records the size.
    if (shownOnce_) return;
    shownOnce_ = true;
    // Resizing grows the tree alone; the window may get smaller than it
    // first is (a small screen), the panel then scrolls.
    initialTreeSize_ = tree_->size();
}

}  // namespace ql

// qlmain: the harvester's main window. One per user: a second start raises
// the first window and exits 0. Command-line arguments are not used.
//
// Environment: QL_WINDOW_PICTURE=FILE saves a picture of the window to FILE
// as it closes (the demo shows it when there is no display).
// QL_DESKTOP_START=1 (the desktop entry sets it): work in the program's own
// folder rather than the directory the menu started it in (DesktopStart.h).

#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "common/ActivityLog.h"
#include "gui/app/DesktopStart.h"
#include "gui/app/QtStartup.h"
#include "gui/main/MainWindow.h"
#include "gui/main/QtWindowPort.h"
#include "gui/main/ServerTreeView.h"
#include "gui/main/SingleInstance.h"
#include "harvester/run/HarvestSession.h"
#include "platform/Beep.h"

namespace {

// Every beep, a harvest thread's (the NNTP client's) or the GUI's, sounds
// on the GUI thread through the window port.
std::atomic<ql::QtWindowPort*> g_port{nullptr};

void portBeep(int hz, int ms) {
    if (ql::QtWindowPort* port = g_port.load()) port->beep(hz, ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // No log file is named yet: the line goes nowhere.
        ql::writeLog(
            "WARNING: Command line arguments are obsolete!\nPlease use the \"User Interface\" "
            "options of the Configuration Panel");
    }
    if (!ql::windowSystemAvailable()) {
        std::fprintf(stderr, "qlmain: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
        return 2;
    }
    QtMessageHandler previous = qInstallMessageHandler(ql::exitOnFatalMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // Qt set the C locale from the environment; numbers in texts and files stay "C".
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Quarlen"));
    QApplication::setApplicationVersion(QStringLiteral("1.7"));

    ql::SingleInstance instance;
    if (instance.start() == ql::SingleInstance::second) return 0;
    const QString programDir = QCoreApplication::applicationDirPath();
    const bool fromDesktop = ql::DesktopStart::requested();
    if (fromDesktop) {
        QString error;
        if (!ql::DesktopStart::enter(&error)) {
            std::fprintf(stderr, "qlmain: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
    }

    // Harvest threads left running at the close may still call the port and
    // the session: both live until the process ends.
    auto* port = new ql::QtWindowPort;
    g_port = port;
    ql::setBeepHandler(portBeep);
    auto* session = new ql::HarvestSession(port);
    auto* window = new ql::MainWindow(*session, *port, programDir);
    QObject::connect(&instance, &ql::SingleInstance::raiseRequested, window,
                     &ql::MainWindow::raiseWindow);
    const QString picture = qEnvironmentVariable("QL_WINDOW_PICTURE");
    if (!picture.isEmpty()) {
        QObject::connect(window, &ql::MainWindow::closing, window, [window, picture] {
            window->treeView()->paintHeldRows();
            window->grab().save(picture);
        });
    }
    if (fromDesktop) window->firstOutputDir = ql::DesktopStart::outputFolder();
    window->start();
    const int status = QApplication::exec();
    if (session->liveThreads() != 0) {
        ql::flushLog();
        std::fflush(nullptr);
        _exit(status);
    }
    delete window;
    delete session;
    ql::setBeepHandler(nullptr);
    g_port = nullptr;
    delete port;
    return status;
}

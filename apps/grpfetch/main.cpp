// grpfetch SERVER[:PORT] [USER PASSWORD]: downloads the server's group list
// into the file named SERVER[:PORT] in the working directory. The login may
// come in QL_NNTP_USER and QL_NNTP_PASS instead, out of other users' sight.

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fetcher/FetchArguments.h"
#include "gui/fetcher/FetchMessageBox.h"
#include "gui/fetcher/FetchStatusWindow.h"
#include "newsgroup/GroupListFile.h"
#include "platform/Beep.h"

namespace {

// Qt aborts the process when it finds no display; we exit with 2 instead.
bool windowSystemAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// A display that is named but cannot be opened, or a platform plugin that
// cannot be loaded, ends in a fatal Qt message: exit 2 instead of aborting.
void exitOnFatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (!windowSystemAvailable()) {
        std::fprintf(stderr, "grpfetch: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
        return 2;
    }
    // Taken before QApplication, which would take a password such as
    // "-reverse" for one of its own options.
    std::vector<std::string> args(argv + 1, argv + argc);
    QtMessageHandler previous = qInstallMessageHandler(exitOnFatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // Qt set the C locale from the environment; numbers in files stay "C".
    std::setlocale(LC_NUMERIC, "C");
    ql::setBeepHandler([](int, int) { QApplication::beep(); });

    std::optional<ql::FetchArguments> parsed =
        ql::parseFetchArguments(args, std::getenv("QL_NNTP_USER"), std::getenv("QL_NNTP_PASS"));
    if (!parsed) {
        ql::showFetchMessage(QStringLiteral("Give server as argument"));
        return 2;
    }
    const std::string listPath = ql::groupListFileName(parsed->server);
    ql::FetchStatusWindow window(std::move(*parsed), listPath);
    window.exec();
    return 0;
}

// grpfetch SERVER[:PORT] [USER PASSWORD]: downloads the server's group list
// into the file named SERVER[:PORT] in the working directory. The login may
// come in QL_NNTP_USER and QL_NNTP_PASS instead, out of other users' sight.
// Exit status 0 when the list was written or nothing was new, 1 when the
// fetch failed or was stopped, 2 for a usage error (a malformed server name
// among them) or no display.

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fetcher/FetchArguments.h"
#include "gui/app/QtStartup.h"
#include "gui/fetcher/FetchMessageBox.h"
#include "gui/fetcher/FetchStatusWindow.h"
#include "newsgroup/GroupListFile.h"
#include "platform/Beep.h"
#include "platform/ServerName.h"

namespace {

constexpr const char* kUsage =
    "usage: grpfetch SERVER[:PORT] [USER PASSWORD]\n"
    "Downloads the list of newsgroups of the news server SERVER into the file\n"
    "named SERVER[:PORT] in the working directory (the full list the first time,\n"
    "the groups created since the file's date later). A server name\n"
    "nntps://HOST[:PORT] is reached over TLS; an IPv6 address goes in brackets,\n"
    "[::1] or [::1]:119. The login may come in QL_NNTP_USER and QL_NNTP_PASS\n"
    "instead of the command line.\n"
    "Exit status: 0 written or nothing new, 1 failed, 2 usage error or no display.\n";

}  // namespace

int main(int argc, char** argv) {
    // A first argument that is an option is never a server's name.
    if (argc > 1 && argv[1][0] == '-') {
        const std::string option = argv[1];
        const bool help = option == "--help" || option == "-h";
        std::fputs(kUsage, help ? stdout : stderr);
        if (!help) std::fprintf(stderr, "grpfetch: unknown option %s\n", option.c_str());
        return help ? 0 : 2;
    }
    if (!ql::windowSystemAvailable()) {
        std::fprintf(stderr, "grpfetch: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
        return 2;
    }
    // Taken before QApplication, which would take a password such as
    // "-reverse" for one of its own options.
    std::vector<std::string> args(argv + 1, argv + argc);
    QtMessageHandler previous = qInstallMessageHandler(ql::exitOnFatalMessage);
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
    ql::ServerName name;
    if (const ql::ServerNameProblem problem = ql::parseServerName(parsed->server, name);
        problem != ql::ServerNameProblem::None) {
        ql::showFetchMessage(QString::fromStdString(
            "\"" + parsed->server +
            "\" is not a server name: " + ql::serverNameProblemText(problem)));
        return 2;
    }
    const std::string listPath = ql::groupListFileName(parsed->server);
    ql::FetchStatusWindow window(std::move(*parsed), listPath);
    window.exec();
    // 1 tells the harvester's "Refresh" that the fetch failed (its message shown).
    const ql::FetchOutcome outcome = window.outcome();
    return outcome == ql::FetchOutcome::Written || outcome == ql::FetchOutcome::NothingNew ? 0 : 1;
}

// qlharvest: one unattended harvest in the working directory, as the
// harvester's window runs it in unattended mode, with its progress on the
// terminal.
//
//   qlharvest [--trace] [--serial]
//   qlharvest SUBCOMMAND ...   (shows or edits "groups"; see --help)
//
// Exit status: 0 after UM_RUN_DONE, 1 after UM_RUN_STOPPED (Ctrl-C, a limit,
// a full disk), 2 for a usage error, a configuration without servers or an
// unusable output directory, 3 when a server could not be reached or refused
// the login (the other servers are still harvested), 4 when a group was given
// up part-way because its connection was lost on one article again and again
// (the rest of the group waits for the next run), and 2 as well when another
// harvest holds the working directory's lock.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/qlharvest/ConfigCommands.h"
#include "apps/qlharvest/TerminalProgress.h"
#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/port/HeadlessWindowPort.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/GroupRules.h"
#include "harvester/run/HarvestLock.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/run/SessionLog.h"

namespace {

constexpr const char* kUsage =
    "usage: qlharvest [--trace] [--serial]\n"
    "       qlharvest servers\n"
    "       qlharvest add-server HOST [--login USER] [--connections N] [--compress]\n"
    "       qlharvest remove-server HOST\n"
    "       qlharvest add-group HOST GROUP... [--next N] [--cull KB]\n"
    "       qlharvest remove-group HOST GROUP...\n"
    "       qlharvest skip HOST GROUP | unskip HOST GROUP\n"
    "       qlharvest set KEY VALUE\n"
    "       qlharvest set Connections N --server HOST\n"
    "       qlharvest set Compress 0|1 --server HOST\n"
    "Harvests the servers and groups of the configuration file \"groups\" in the\n"
    "working directory. Ctrl-C stops the run. --trace writes the transmission\n"
    "trace \"txrx_log\". --serial sends each command only after the reply of the one\n"
    "before (no commands in flight, nothing overlapped), to measure what that costs.\n"
    "The subcommands show and change \"groups\" instead: servers lists the servers,\n"
    "their connections, compression, groups, next article and skip flag. HOST is\n"
    "host[:port] or, for an IPv6 address, [v6] or [v6]:port, any of them after\n"
    "nntps:// for TLS (port 563 by default). add-server takes the password from\n"
    "QL_NNTP_PASS or asks for it on the terminal, never from the command line;\n"
    "--connections N (1..50, default 1) is how many connections a harvest opens to\n"
    "the server at once, changed later with set Connections N --server HOST;\n"
    "--compress asks the server for COMPRESS DEFLATE where it offers it (off by\n"
    "default: headers and text shrink, yEnc bodies do not), changed later with\n"
    "set Compress 0|1 --server HOST. set takes PriorityClass (1 normal, 2 idle),\n"
    "PriorityValue (-31..31), BandwidthLimit (bytes/s), FilterFile, FilterEnabled,\n"
    "FastNameFilterEnabled, UserInterface (UNATTENDED,ALLFILES,SMALLICONS,LOOPS,WAIT),\n"
    "LogFile, LoggingEnabled, LogSpawn, PartsDir, MaxPartAge, MaxNumParts,\n"
    "MaxPartLines, MultipartEnabled, MultipartFullStop (0..2), PostProcessCommand,\n"
    "PostProcessingEnabled, OutputDir, MaxDownloadSize (MB), LineCullAmount,\n"
    "HeaderCacheSize; flags are 0 or 1, directories must be writable. An error\n"
    "exits 2 and leaves the file unchanged.\n"
    "One harvest runs per working directory (the lock file \"harvest.lock\"): while\n"
    "qlmain or another qlharvest holds it, a harvest and every subcommand that\n"
    "changes \"groups\" print \"another Quarlen harvest is running in DIR (process N)\"\n"
    "and exit 2, since the running harvest rewrites \"groups\" at its end.\n"
    "Exit status: 0 run done, 1 run stopped (Ctrl-C, a limit, a full disk), 2 usage\n"
    "or configuration error, 3 a server could not be reached or refused the login,\n"
    "4 a group was given up part-way (its connection lost again and again on one\n"
    "article; the next run goes on from there).\n";

// Message boxes become lines on standard error (unattended mode in the
// configuration still silences them, as it does the window's).
class TerminalPort : public ql::HeadlessWindowPort {
  public:
    void showMessageBox(const std::string& text) override {
        ql::HeadlessWindowPort::showMessageBox(text);
        std::fprintf(stderr, "qlharvest: %s\n", text.c_str());
    }
};

// Arguments: 0 to harvest, or the exit status (usage printed).
int parseArguments(int argc, char** argv, bool& trace) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(argv[i], "--serial") == 0) {
            // Read by each group thread; set before any thread starts.
            setenv("QL_SERIAL_FETCH", "1", 1);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        } else {
            std::fprintf(stderr, "qlharvest: unknown argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return 0;
}

// Ctrl-C and termination are taken by the main thread alone, as "Stop".
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for the run's end, pressing "Stop" on Ctrl-C; returns the end message.
int waitForEnd(ql::HarvestSession& session, const std::atomic<int>& ended, const sigset_t& signals,
               ql::TerminalProgress& progress) {
    timespec slice{0, 10 * 1000 * 1000};
    while (ended == 0) {
        progress.tick();
        int sig = sigtimedwait(&signals, nullptr, &slice);
        if (sig == SIGINT || sig == SIGTERM) {
            progress.finish();
            std::fputs("qlharvest: stopping\n", stderr);
            session.stop();
        }
    }
    return ended;
}

// Closing the window in unattended mode: save, then the closing lines.
void closeSession(ql::HarvestSession& session) {
    session.saveConfiguration();
    ql::writeClosingLines();
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = ql::runConfigCommand(argc, argv); status >= 0) return status;
    bool trace = false;
    if (int rc = parseArguments(argc, argv, trace); rc != 0) return rc < 0 ? 0 : rc;
    const sigset_t signals = blockStopSignals();
    // Held until the process ends: threads left behind may still write until then.
    static auto* lock = new ql::HarvestLock();
    if (!lock->take()) {
        std::fprintf(stderr, "%s\n", lock->busyLine().c_str());
        return 2;
    }

    // Abandoned threads may outlive main: what they read lives until the
    // process ends (static, so that the leak check sees it reachable).
    static auto* port = new TerminalPort;
    static auto* session = new ql::HarvestSession(port);
    for (const std::string& warning : session->readConfiguration(ql::kConfigFileName)) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    // The run logs these as it passes over the groups; cron sees them here.
    for (const ql::ServerEntry& server : session->config().servers) {
        for (const ql::GroupEntry& group : server.groups) {
            const std::string warning = ql::groupNameWarning(server.host, group.name);
            if (group.skip == 0 && !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        }
    }
    ql::writeStartBanner(session->config());
    if (trace) session->toggleTransmissionTrace();  // as Shift+F12: on, and said so

    static std::atomic<int> ended{0};
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    static auto* progress = new ql::TerminalProgress(stdout, terminal);
    // The steps plain lines print are not merged into later ones.
    if (!terminal) port->setKeptKinds(ql::TerminalProgress::plainLineKinds());
    port->setEventListener([](const ql::PanelEvent& event) { progress->onEvent(event); });
    port->setMessageHandler([](int message) {
        if (int end = session->handleMessage(message); end != 0) ended = end;
    });

    session->scanHarvestedFiles();
    if (session->tree().serverCount() == 0) {
        std::fprintf(stderr, "qlharvest: no server in the configuration file \"%s\"\n",
                     ql::kConfigFileName);
        return 2;
    }
    if (session->checkOutputDirectory() != 0) {
        std::fprintf(stderr, "%s\n", ql::kOutputDirProblem);
        return 2;
    }
    if (session->go() != ql::kGoStarted) {
        std::fputs("Unable to start processing thread\n", stderr);
        return 2;
    }
    waitForEnd(*session, ended, signals, *progress);
    port->setEventListener(nullptr);
    progress->finish();
    closeSession(*session);

    int code = ended == ql::UM_RUN_DONE ? 0 : 1;
    std::fprintf(stdout, "qlharvest: %s\n", code == 0 ? "run done" : "run stopped");
    int givenUp = 0;
    for (const ql::ServerFailure& failure : session->serverFailures()) {
        if (!failure.group.empty()) {
            std::fprintf(stderr, "qlharvest: group %s on %s given up part-way\n",
                         failure.group.c_str(), failure.server.c_str());
            givenUp = 4;
            continue;
        }
        std::fprintf(stderr, "qlharvest: server %s %s\n", failure.server.c_str(),
                     failure.loginRefused ? "refused the login" : "could not be reached");
        if (code == 0) code = 3;
    }
    if (code == 0) code = givenUp;
    // Let the run's threads finish their last steps; abandoned ones are left behind.
    for (int i = 0; i < 200 && session->liveThreads() != 0; ++i) usleep(10 * 1000);
    ql::flushLog();
    std::fflush(nullptr);
    if (session->liveThreads() != 0) _exit(code);
    delete progress;
    return code;
}

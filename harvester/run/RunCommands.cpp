#include "harvester/run/RunCommands.h"

#include <system_error>
#include <thread>

#include "common/ActivityLog.h"
#include "harvester/config/ConfigFile.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "harvester/run/ServerWalk.h"
#include "harvester/tree/ServerTree.h"

namespace ql {
namespace {

constexpr int kStopWatchChecks = 40;
constexpr int64_t kStopWatchStepMs = 500;

/* The stop watch: up to 40 checks 500 ms apart. It is satisfied as soon as
 * the run is going again, a new server thread exists, or the stopped run has
 * reported its end. Otherwise the stopped server thread is abandoned (its
 * connections shut down, every later write of it refused) and the window
 * gets UM_RUN_STOPPED in its place. */
void StopWatchThread(RunControl* control) {
    LiveThread live;
    RunState& state = runState();
    for (int i = 0; i < kStopWatchChecks; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(kStopWatchStepMs)));
        if (state.running || state.serverThread != 0 || state.stoppingThread == 0 ||
            state.stopping == 0) {
            return;
        }
    }
    std::shared_ptr<HarvestRun> run = findRun(state.stoppingThread);
    if (run == nullptr) {
        // Ended between the last check and now: its own end message is on its way.
        return;
    }
    if (!run->abandon()) return;  // it reported its end meanwhile
    state.stopping = 0;
    state.stoppingThread = 0;
    if (control->window != nullptr) control->window->post(UM_RUN_STOPPED);
}

}  // namespace

int goCommand(RunControl& control) {
    RunState& state = runState();
    if (state.running) return kGoAlreadyRunning;
    int rc = checkOutputDir(*control.config);
    if (rc == 1) {
        writeLog("Problem with Configured Output Path, does it exist? allow long filenames?");
        showMessage(control.window, *control.config,
                    "There is a problem with the Configured Output Path.\n Does it exist?\n "
                    "Allow long filenames?");
        return kGoBadOutputDir;
    }
    if (rc != 0) return kGoBadOutputDir;
    control.takeGotoGroup();
    // The flag is up before the thread looks at it.
    state.running = true;
    std::shared_ptr<HarvestRun> run = startDownloadThread(control);
    if (run == nullptr) {
        state.running = false;
        showMessage(control.window, *control.config, "Unable to start processing thread");
        return kGoNotStarted;
    }
    state.serverThread = run->id;
    return kGoStarted;
}

void stopCommand(RunControl& control) {
    RunState& state = runState();
    if (!state.running) return;
    bool watching = true;
    try {
        std::thread(StopWatchThread, &control).detach();
    } catch (const std::system_error&) {
        watching = false;
    }
    state.stoppingThread = state.serverThread.load();
    state.running = false;
    state.serverThread = 0;
    state.stopping = 1;
    (void)watching;
}

void runEnded(RunControl& control, int message) {
    RunState& state = runState();
    state.running = false;
    state.serverThread = 0;
    state.stoppingThread = 0;
    state.stopping = 0;
    if (message == UM_RUN_DONE) saveConfiguration(control);
}

bool saveConfiguration(RunControl& control, const std::string& fileName) {
    if (runState().configNotLoaded != 0) return false;
    return writeConfig(*control.config, fileName, control.tree->serverEntries());
}

}  // namespace ql

#include "harvester/run/HarvestSession.h"

#include <system_error>
#include <thread>

#include "common/ActivityLog.h"
#include "harvester/config/ConfigFile.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/ServerWalk.h"
#include "platform/Clock.h"

namespace ql {
namespace {

constexpr int kStopWatchChecks = 40;
constexpr int64_t kStopWatchStepMs = 500;
// Real time, not scaled: Stop ends a run within a second also when a thread
// waits in a receive for a server that sends nothing.
constexpr int64_t kWakeAfterMs = 500;

/* The stop watch: up to 40 checks 500 ms apart. It is satisfied as soon as
 * the run is going again, a new server thread exists, or the stopped run has
 * reported its end. Half a second after Stop it shuts the run's connections
 * down, which ends a receive that would otherwise block (the run then ends
 * by itself). A run still not ended after the checks is abandoned (every
 * later write of it refused) and the window gets UM_RUN_STOPPED in its place. */
void StopWatchThread(std::shared_ptr<RunControl> control, std::shared_ptr<HarvestRun> run) {
    LiveThread live(*control);
    RunState& state = control->state;
    const int64_t start = monotonicMillis();
    bool woken = false;
    for (int i = 0; i < kStopWatchChecks; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(state.scaledMs(kStopWatchStepMs)));
        if (state.running || state.serverThread != 0 || state.stoppingThread == 0 ||
            state.stopping == 0) {
            return;
        }
        if (!woken && run != nullptr && monotonicMillis() - start >= kWakeAfterMs &&
            state.stoppingThread == run->id) {
            run->wake();
            woken = true;
        }
    }
    if (run == nullptr || state.stoppingThread != run->id) return;
    if (!run->abandon()) return;  // it reported its end meanwhile
    state.stopping = 0;
    state.stoppingThread = 0;
    if (control->window != nullptr) control->window->post(UM_RUN_STOPPED);
}

}  // namespace

HarvestSession::HarvestSession(WindowPort* window) : control_(std::make_shared<RunControl>()) {
    control_->window = window;
}

HarvestSession::~HarvestSession() {
    stop();
    control_->setCurrentRun(nullptr);
    control_->flushPartsStores();
}

std::vector<std::string> HarvestSession::readConfiguration(const std::string& fileName) {
    std::vector<std::string> warnings;
    {
        std::lock_guard<std::recursive_mutex> guard(control_->configLock());
        warnings = readConfig(config(), fileName);
    }
    control_->publishSettings();
    applyLoopSettings();
    return warnings;
}

void HarvestSession::applyLoopSettings() {
    std::lock_guard<std::recursive_mutex> guard(control_->configLock());
    ql::applyLoopSettings(state(), config().UserInterface[kUiLoopCount],
                          config().UserInterface[kUiLoopWaitSeconds]);
}

void HarvestSession::scanHarvestedFiles(bool throughWindow) {
    std::shared_ptr<const Config> settings;
    {
        std::lock_guard<std::recursive_mutex> guard(control_->configLock());
        settings = std::make_shared<const Config>(config());
    }
    if (throughWindow && window() != nullptr) {
        ql::scanHarvestedFiles(tree(), *settings, *window());
    } else {
        ql::scanHarvestedFiles(tree(), *settings);
    }
    state().configNotLoaded = 0;
}

int HarvestSession::checkOutputDirectory() {
    std::lock_guard<std::recursive_mutex> guard(control_->configLock());
    if (checkOutputDir(config()) == 0) return 0;
    writeLog("Problem with Configured Output Path, does it exist? allow long filenames?");
    return 1;
}

int HarvestSession::go() {
    RunState& runState = state();
    if (runState.running) return kGoAlreadyRunning;
    if (checkOutputDirectory() != 0) {
        tell(kOutputDirProblem);
        return kGoBadOutputDir;
    }
    control_->publishSettings();
    control_->takeGotoGroup();
    control_->clearServerFailures();
    // The flag is up before the thread looks at it.
    runState.running = true;
    std::shared_ptr<HarvestRun> run = startServerThread(control_);
    if (run == nullptr) {
        runState.running = false;
        tell("Unable to start processing thread");
        return kGoNotStarted;
    }
    runState.serverThread = run->id;
    return kGoStarted;
}

void HarvestSession::stop() {
    RunState& runState = state();
    if (!runState.running) return;
    try {
        std::thread(StopWatchThread, control_, control_->currentRun()).detach();
    } catch (const std::system_error&) {
        // Without a watch a stuck server thread is never replaced; the run still stops.
    }
    runState.stoppingThread = runState.serverThread.load();
    runState.running = false;
    runState.serverThread = 0;
    runState.stopping = 1;
}

void HarvestSession::goTo(const NodePtr& node) {
    if (!state().running || node == nullptr || !node->isGroup()) return;
    control_->setGotoGroup(node);
}

void HarvestSession::toggleTransmissionTrace() {
    if (state().traceFile().empty()) {
        tell("Transmission log enabled");
        state().setTraceFile("txrx_log");
    } else {
        tell("Transmission log disabled");
        state().setTraceFile(std::string());
    }
}

// The window is never called under the settings lock: its own lock is taken
// before the settings lock when a harvest thread's save reaches the main thread.
void HarvestSession::tell(const char* text) {
    Config unattended;
    {
        std::lock_guard<std::recursive_mutex> guard(control_->configLock());
        unattended.UserInterface = config().UserInterface;
    }
    showMessage(window(), unattended, "%s", text);
}

int HarvestSession::handleMessage(int message) {
    if (message == UM_SAVE_CONFIG) {
        saveConfiguration();
        return 0;
    }
    if (message == UM_RUN_DONE || message == UM_RUN_STOPPED) {
        runEnded(message);
        return message;
    }
    return 0;
}

void HarvestSession::runEnded(int message) {
    RunState& runState = state();
    runState.running = false;
    runState.serverThread = 0;
    runState.stoppingThread = 0;
    runState.stopping = 0;
    control_->setCurrentRun(nullptr);
    control_->flushPartsStores();
    if (message == UM_RUN_DONE) saveConfiguration();
}

bool HarvestSession::saveConfiguration(const std::string& fileName) {
    if (state().configNotLoaded != 0) return false;
    std::lock_guard<std::recursive_mutex> guard(control_->configLock());
    bool written = writeConfig(config(), fileName, tree().serverEntries());
    control_->publishSettings();
    return written;
}

}  // namespace ql

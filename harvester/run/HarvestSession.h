#pragma once
// What a program runs: the settings, the tree, the run state and control,
// and the main window's part of a run ("Go !", "Stop", "~Go To", the
// transmission trace, the end and save messages). qlmain, qlharvest and the
// tests build one session each, the same way.
//
// Threads: every call comes from the thread that plays the main thread (the
// GUI thread; headless, the program's main thread or the port's handler).
// The session must outlive its runs' threads unless they were abandoned;
// what abandoned threads read lives on in the shared RunControl.

#include <memory>
#include <string>
#include <vector>

#include "harvester/run/RunControl.h"

namespace ql {

// The configuration file's name in the working directory.
inline constexpr const char* kConfigFileName = "groups";

enum GoResult : int {
    kGoStarted = 0,
    kGoBadOutputDir = 1,  // logged and shown; nothing started
    kGoNotStarted = 2,    // the thread could not be created ("Unable to start processing thread")
    kGoAlreadyRunning = 3,
};

// What the user is told when the output directory cannot take files.
inline constexpr const char* kOutputDirProblem =
    "There is a problem with the Configured Output Path.\n Does it exist?\n Allow long filenames?";

class HarvestSession {
  public:
    // window may be null (no messages, no boxes); it must outlive the session.
    explicit HarvestSession(WindowPort* window);
    ~HarvestSession();
    HarvestSession(const HarvestSession&) = delete;
    HarvestSession& operator=(const HarvestSession&) = delete;

    // The master settings: change them freely while no run is active, and
    // through updateConfig while one may be.
    Config& config() { return control_->config(); }
    void updateConfig(const std::function<void(Config&)>& f) { control_->updateConfig(f); }
    ServerTree& tree() { return control_->tree; }
    RunState& state() { return control_->state; }
    RunControl& control() { return *control_; }
    WindowPort* window() const { return control_->window; }

    // Start-up: readConfig of fileName, then the loop settings. The warnings
    // of a damaged file (already in the activity log), empty for a sound one.
    std::vector<std::string> readConfiguration(const std::string& fileName = kConfigFileName);
    // The harvested-files scan into the tree; the configuration counts as loaded after it.
    // throughWindow: called from a scan thread of its own, the tree changes run
    // on the main thread through the window port (which must be set).
    void scanHarvestedFiles(bool throughWindow = false);
    // Loop settings from the settings' UserInterface fields.
    void applyLoopSettings();

    // The output-directory test of "Go !": 0 when usable; otherwise 1, with
    // the problem logged (the caller shows kOutputDirProblem).
    int checkOutputDirectory();
    // "Go !": tests the output directory, publishes the settings, clears the
    // go-to group, starts the server thread and sets the run flag.
    int go();
    // "Stop": starts the stop watch, hands the server thread to it and clears
    // the run flag. Nothing happens when no run is active.
    void stop();
    // "~Go To" on a node: only while the run flag is set and the node is a group.
    void goTo(const NodePtr& node);
    // Shift+F12: switches the transmission trace ("txrx_log") on or off and says so.
    void toggleTransmissionTrace();

    // The main window's handling of a message without text: UM_SAVE_CONFIG
    // saves; UM_RUN_DONE and UM_RUN_STOPPED end the run (after UM_RUN_DONE
    // the configuration is saved). Returns the message when it ended a run, else 0.
    int handleMessage(int message);
    // UM_SAVE_CONFIG: writes fileName from the settings and the tree, once
    // the tree has finished loading; before that the request is ignored. True when written.
    bool saveConfiguration(const std::string& fileName = kConfigFileName);

    // The servers the last run could not use (unreachable or login refused).
    std::vector<ServerFailure> serverFailures() const { return control_->serverFailures(); }

    // Harvest threads of this session still alive, abandoned ones included.
    int liveThreads() const { return control_->liveThreads(); }

  private:
    void runEnded(int message);
    // A message box through the window (none in unattended mode).
    void tell(const char* text);

    std::shared_ptr<RunControl> control_;
};

}  // namespace ql

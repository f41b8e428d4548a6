#pragma once
// Starting and stopping a run as the main window does it, and the main
// window's part of the run's end messages, for every front end (the Qt main
// window and qlharvest). Called on the main thread (qlharvest: its main
// thread or the port's handler).

#include <string>

namespace ql {

class RunControl;
struct Config;

// The configuration file's name in the working directory.
inline constexpr const char* kConfigFileName = "groups";

enum GoResult : int {
    kGoStarted = 0,
    kGoBadOutputDir = 1,  // logged and shown; nothing started
    kGoNotStarted = 2,    // the thread could not be created ("Unable to start processing thread")
    kGoAlreadyRunning = 3,
};

// "Go !": tests the output directory, fills the record (go-to group none),
// starts the download thread, records its id and sets the run flag.
// control.window, control.tree and control.config must be set.
int goCommand(RunControl& control);

// "Stop": starts the stop watch, hands the server thread to it and clears the
// run flag. Nothing happens when no run is active.
void stopCommand(RunControl& control);

// UM_RUN_DONE / UM_RUN_STOPPED on the main thread: the run variables are
// cleared; after UM_RUN_DONE the configuration is saved as UM_SAVE_CONFIG does.
void runEnded(RunControl& control, int message);

// UM_SAVE_CONFIG: writes "groups" from the Config and the tree, once the tree
// has finished loading; before that the request is ignored. True when written.
bool saveConfiguration(RunControl& control, const std::string& fileName = kConfigFileName);

}  // namespace ql

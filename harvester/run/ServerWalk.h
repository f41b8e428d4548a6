#pragma once
// The server thread of one harvest run: walks the servers of the tree in
// display order, connects and logs in to each, runs and supervises one group
// thread per group, carries out switches to another group, loops as the loop
// settings say, and ends by sending UM_RUN_DONE (run flag still set) or
// UM_RUN_STOPPED.

#include <memory>

namespace ql {

class HarvestRun;
class RunControl;

// Starts the thread detached with a new run, made the control's current run,
// and returns it (its id is the server thread id), or null when the thread
// could not be created.
std::shared_ptr<HarvestRun> startServerThread(const std::shared_ptr<RunControl>& control);

}  // namespace ql

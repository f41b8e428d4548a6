#pragma once
// The record a harvest run starts with, read by the download thread and each
// group thread, and the small main-window commands of a run that are not
// windows themselves.
//
// Threads: the pointers are set before the run starts and not changed during
// it. The go-to group is written by the main thread and taken by the server
// thread; it has its own lock.

#include <atomic>
#include <mutex>

#include "harvester/tree/TreeNode.h"

namespace ql {

class ServerTree;
class WindowPort;
struct Config;

class RunControl {
  public:
    WindowPort* window = nullptr;
    ServerTree* tree = nullptr;
    Config* config = nullptr;

    void setGotoGroup(const NodePtr& group);
    // Takes the go-to group and clears it; null when none is set.
    NodePtr takeGotoGroup();
    bool hasGotoGroup() const { return hasGoto_; }

  private:
    mutable std::mutex lock_;
    NodePtr gotoGroup_;
    std::atomic<bool> hasGoto_{false};
};

// "~Go To" on a node: only while the run flag is set and the node is a group.
void goToCommand(RunControl& control, const NodePtr& node);

// Shift+F12: switches the transmission trace ("txrx_log") on or off and says so.
void toggleTransmissionTrace(const Config& config);

}  // namespace ql

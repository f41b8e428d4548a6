#include "harvester/run/RunControl.h"

#include "harvester/port/WindowPort.h"
#include "harvester/run/RunState.h"

namespace ql {

void RunControl::setGotoGroup(const NodePtr& group) {
    std::lock_guard<std::mutex> guard(lock_);
    gotoGroup_ = group;
    hasGoto_ = group != nullptr;
}

NodePtr RunControl::takeGotoGroup() {
    std::lock_guard<std::mutex> guard(lock_);
    NodePtr group = std::move(gotoGroup_);
    gotoGroup_ = nullptr;
    hasGoto_ = false;
    return group;
}

void goToCommand(RunControl& control, const NodePtr& node) {
    if (!runState().running || node == nullptr || !node->isGroup()) return;
    control.setGotoGroup(node);
}

void toggleTransmissionTrace(const Config& config) {
    RunState& state = runState();
    if (state.traceFile().empty()) {
        showMessage(state.mainWindow.load(), config, "Transmission log enabled");
        state.setTraceFile("txrx_log");
    } else {
        showMessage(state.mainWindow.load(), config, "Transmission log disabled");
        state.setTraceFile(std::string());
    }
}

}  // namespace ql

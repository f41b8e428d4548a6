#include "harvester/run/ConnectAttempts.h"

#include "common/InterruptibleWait.h"
#include "harvester/run/RunState.h"

namespace ql {

bool ConnectAttempts::wait() {
    bool going = interruptibleWait(state_.scaledMs(pauseMs_), &state_.running);
    if (pause_ == Pause::doubling)
        pauseMs_ = pauseMs_ * 2 > kMaxPauseMs ? kMaxPauseMs : pauseMs_ * 2;
    return going;
}

}  // namespace ql

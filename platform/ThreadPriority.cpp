#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace ql {

int niceForDelta(int delta) {
    return delta >= 0 ? 0 : std::min(19, -delta);
}

bool setCurrentThreadPriority(int priorityClass, int delta) {
    if (priorityClass == 1) {
        // On Linux a thread id given to setpriority changes that thread only.
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceForDelta(delta)) == 0;
    }
    sched_param param{};
    param.sched_priority = 0;
    return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0;
}

}  // namespace ql

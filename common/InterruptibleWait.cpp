/*
 * Polls the flag against a deadline fixed at the start, so late wake-ups do not add up.
 */
#include "common/InterruptibleWait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ql {

bool interruptibleWait(int64_t milliseconds, const std::atomic<bool>* running) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        if (running != nullptr && !running->load()) return false;
        auto now = Clock::now();
        if (now >= end) return true;
        // A wait of 250 ms sleeps about 100, 100 and 50 ms.
        auto slice = std::min<Clock::duration>(end - now, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(slice);
    }
}

}  // namespace ql

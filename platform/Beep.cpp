/*
 * Passes beeps on to one process-wide handler pointer, kept in an atomic.
 */
#include "platform/Beep.h"

#include <atomic>

namespace ql {
namespace {

std::atomic<BeepHandler> g_handler{nullptr};

}  // namespace

void beep(int hz, int ms) {
    // One load, so the pointer tested is the pointer called.
    BeepHandler h = g_handler.load();
    if (h != nullptr) h(hz, ms);
}

BeepHandler setBeepHandler(BeepHandler handler) {
    return g_handler.exchange(handler);
}

}  // namespace ql

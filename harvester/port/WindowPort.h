#pragma once
// The one bridge from the harvest threads to the main window. Three kinds of
// call: post an event of the panel (asynchronous; the event travels by value
// and says what happened, PanelFormatter gives its texts), send a message and
// wait until the main thread has handled it, and run a tree operation on the
// main thread and wait for it. The Qt main window implements it with queued
// and blocking-queued invocations; the headless implementation records.
//
// Threads: every call may come from any thread. An implementation must not
// call back into the caller's locks; runOnMain may nest (an operation that
// itself runs another on the main thread).

#include <functional>
#include <string>

#include "harvester/port/PanelEvents.h"

namespace ql {

struct Config;

class WindowPort {
  public:
    virtual ~WindowPort() = default;

    // Shows what happened in the panel or the title. Never waits.
    virtual void postEvent(PanelEvent event) = 0;
    // Posts a message without text (UM_SAVE_CONFIG from the group thread,
    // UM_RUN_STOPPED from the stop watch). Never waits.
    virtual void post(int message) = 0;
    // Sends a message without text (UM_RUN_DONE, UM_RUN_STOPPED, UM_SAVE_CONFIG)
    // and returns once the main thread has handled it.
    virtual void send(int message) = 0;
    // Runs op on the main thread and returns once it has run.
    virtual void runOnMain(const std::function<void()>& op) = 0;
    // The message box of showMessage; called only when not in unattended mode.
    virtual void showMessageBox(const std::string& text) = 0;
};

// The harvester's message box: formats (at most 1023 characters) and, unless
// unattended mode is on, shows the text through window. Without a window
// nothing happens.
void showMessage(WindowPort* window, const Config& config, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ql

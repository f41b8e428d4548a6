#pragma once
// The one bridge from the harvest threads to the main window; every crossing
// is a named, typed operation, and nothing of the caller (no closure) goes
// over. Post an event of the panel (asynchronous; the event travels by value
// and says what happened, PanelFormatter gives its texts); post or send a
// message (a send waits until the main thread has handled it); run a named
// tree edit or settings edit on the main thread and wait for it; beep. The
// Qt main window implements it with queued and blocking-queued invocations
// (a call already on the main thread runs at once); the headless
// implementation carries everything out at once.
//
// Threads: every call may come from any thread. A caller holds none of its
// own locks across a call that waits (send, editTree, editSettings), since
// the main thread may need them; an implementation calls back into nothing
// of the caller but the tree or the settings owner it was handed.

#include <string>

#include "harvester/config/SettingsOwner.h"
#include "harvester/port/PanelEvents.h"
#include "harvester/tree/TreeEditor.h"

namespace ql {

struct Config;

class WindowPort : public TreeEditor {
  public:
    // Shows what happened in the panel or the title. Never waits.
    virtual void postEvent(PanelEvent event) = 0;
    // Posts a message without text (UM_SAVE_CONFIG from the group thread,
    // UM_RUN_STOPPED from the stop watch). Never waits.
    virtual void post(int message) = 0;
    // Sends a message without text (UM_RUN_DONE, UM_RUN_STOPPED, UM_SAVE_CONFIG)
    // and returns once the main thread has handled it.
    virtual void send(int message) = 0;
    // editTree (of TreeEditor) runs the edit on the main thread, where the
    // tree's view lives, and returns once it has run.

    // Runs owner.editSettings(edit) on the main thread and returns once it has run.
    virtual void editSettings(SettingsOwner& owner, SettingsEdit edit) = 0;
    // The beep of the sounds table (hz, ms), on the main thread. Never waits.
    virtual void beep(int hz, int ms) = 0;
    // The message box of showMessage; called only when not in unattended mode.
    virtual void showMessageBox(const std::string& text) = 0;
    // The kinds of panel event (panelKind and articlePhaseKind bits) of
    // which every one is to come, none merged into a later one of the same
    // control: all of them for a port that records every event. Lock-free.
    virtual uint32_t keptKinds() const { return 0; }
};

// The harvester's message box: formats (at most 1023 characters) and, unless
// unattended mode is on, shows the text through window. Without a window
// nothing happens.
void showMessage(WindowPort* window, const Config& config, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ql

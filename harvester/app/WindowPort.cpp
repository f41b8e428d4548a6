/*
 * Formats a printf-style message and shows it on the main window, or drops it when the run is
 * unattended or no window is set.
 */
#include "harvester/app/WindowPort.h"

#include <cstdarg>
#include <cstdio>

#include "harvester/app/RunState.h"
#include "harvester/config/Config.h"

namespace ql {

void showMessage(const Config& config, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (config.UserInterface[kUiUnattended] != 0) return;
    WindowPort* window = runState().mainWindow.load();
    if (window != nullptr) window->showMessageBox(text);
}

}  // namespace ql

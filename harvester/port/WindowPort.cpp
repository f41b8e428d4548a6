/*
 * Formats a printf-style message into a local buffer and passes it to the window's message box.
 */
#include "harvester/port/WindowPort.h"

#include <cstdarg>
#include <cstdio>

#include "harvester/config/Config.h"

namespace ql {

void showMessage(WindowPort* window, const Config& config, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit and still null-terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (config.UserInterface[kUiUnattended] != 0) return;
    if (window != nullptr) window->showMessageBox(text);
}

}  // namespace ql

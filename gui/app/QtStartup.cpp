/*
 * Checks the environment for a named display, and turns a fatal Qt message into exit status 2.
 */
#include "gui/app/QtStartup.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

#include "common/ActivityLog.h"

namespace ql {

bool windowSystemAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

void exitOnFatalMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        flushLog();
        // _Exit runs no exit handlers or static destructors, so the log is flushed just before.
        std::_Exit(2);
    }
}

}  // namespace ql

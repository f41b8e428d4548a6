#pragma once
// The start of a Qt program without a crash where there is no display: Qt
// aborts the process when it finds none; our programs exit with 2 instead.
//
// Threads: the main thread, before and around the QApplication's creation.

#include <QtGlobal>

namespace ql {

// True when a window system is named (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY).
bool windowSystemAvailable();

// A message handler for the QApplication's creation: a display that is named
// but cannot be opened, or a platform plugin that cannot be loaded, ends in a
// fatal Qt message, which then ends the process with status 2.
void exitOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace ql

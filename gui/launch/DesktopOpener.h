#pragma once
// The desktop's side of opening a harvested file: its default action for a
// path (QDesktopServices with a file URL), and the launch environment the
// core's openHarvestedFile is given in the GUI.
//
// Threads: the GUI thread only.

#include <functional>
#include <string>

#include "harvester/launch/OpenHarvestedFile.h"

namespace ql {

// Asks the desktop to open path (a file or a folder) with its default
// application; false when it could not.
bool openWithDesktop(const std::string& path);

// openWithDesktop, the given showMessage (the main window's, silent in
// unattended mode) and LogSpawn.
LaunchEnvironment desktopLaunchEnvironment(int logSpawn,
                                           std::function<void(const std::string&)> showMessage);

}  // namespace ql

#pragma once
// Where qlmain keeps its files. Started from the desktop's menu, whose entry
// sets QL_DESKTOP_START=1, the directory the menu hands over (usually the
// home folder) is no place for "groups", the logs and the harvest: qlmain
// works in a folder of its own, $XDG_DATA_HOME/quarlen (made on the first
// start), and a configuration without an output folder gets
// ~/Downloads/Quarlen (the desktop's download folder). Started from a
// terminal, it works in the directory it was started in.
//
// Threads: the GUI thread, before the window starts.

#include <QString>

namespace ql {

class DesktopStart {
  public:
    static constexpr const char* kVariable = "QL_DESKTOP_START";

    // True when the desktop entry started the program.
    static bool requested();
    // The program's own working folder, and the first output folder.
    static QString workFolder();
    static QString outputFolder();
    // Makes the work folder and enters it; false (error says why) when it cannot.
    static bool enter(QString* error);
};

}  // namespace ql

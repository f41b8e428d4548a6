#pragma once
// Opening a harvested file with the program the MIME types table names for
// it, or with the desktop's default action. No text of the file's name ever
// reaches a shell parser: the command's argument text is split into words as
// a shell would split it, "%1" becomes one argument holding the path, and
// the program is started directly. Nothing waits for the started program.
//
// Threads: the GUI thread (the table is the GUI's).

#include <functional>
#include <string>

namespace ql {

class MimeTable;

// What the core cannot do itself: the desktop and the message box.
struct LaunchEnvironment {
    // Asks the desktop to open the absolute path with its default action;
    // false when the desktop could not. Unset: the desktop is unavailable.
    std::function<bool(const std::string& absolutePath)> openWithDesktop;
    // showMessage of the main window (silent in unattended mode). May be unset.
    std::function<void(const std::string& text)> showMessage;
    int logSpawn = 0;  // Config's LogSpawn: log each start
};

enum class LaunchResult {
    Started,         // a program was started directly
    StartFailed,     // the program could not be started (nothing reported)
    RanScript,       // a ".cmd" program was run through /bin/sh
    DesktopOpened,   // the desktop's default action
    DesktopFailed,   // "Unable to open object" was shown
    NothingToStart,  // a command without a blank or without "%1"
};

constexpr const char* kUnableToOpenObject = "Unable to open object";

/*
 * path is the file's full path (OutputDir, the group name, "/", the file
 * name); a relative one is taken against the working directory. The file
 * name (the part after the last "/") chooses the command:
 * - none, or an empty one: the desktop opens the absolute path; when it
 *   cannot, "Unable to open object" is shown;
 * - otherwise the command is split at its first blank into the program word
 *   and the argument text; without a blank, or without "%1" in the argument
 *   text, nothing starts;
 * - the program is findProgram of the word, or the word as written; when
 *   that is no executable file (the viewer is not installed), a log line
 *   says so and the desktop opens the file instead; when it cannot, a
 *   message names the file and the program;
 * - the argument words get the absolute path in place of the first "%1";
 * - a program path holding ".cmd" (any case, after its first character) is
 *   a script run detached by /bin/sh with the words as its parameters
 *   (logged "Launching CMD"); any other program is started with startProgram.
 */
LaunchResult openHarvestedFile(const MimeTable& table, const std::string& path,
                               const LaunchEnvironment& env);

}  // namespace ql

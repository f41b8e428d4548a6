#include "harvester/launch/OpenHarvestedFile.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/launch/MimeTable.h"
#include "harvester/launch/ShellWords.h"
#include "platform/Process.h"

namespace ql {
namespace {

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string buf(4096, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return path;
    // Cut at the terminating NUL, or the slash and path would be appended after all 4096 bytes.
    buf.resize(std::strlen(buf.c_str()));
    return buf + "/" + path;
}

// The argument text as the log lines show it: the path in place of the
// first "%1", in double quotes when the file name holds a blank.
std::string shownArguments(const std::string& args, const std::string& path,
                           const std::string& fileName) {
    // Relies on "%1" being in args, which the caller checks first; "-q %1" with "/d/a b.jpg" gives
    // -q "/d/a b.jpg".
    size_t at = args.find("%1");
    std::string shown = fileName.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
    return args.substr(0, at) + shown + args.substr(at + 2);
}

// A script is read by /bin/sh and need not be executable.
bool installed(const std::string& path, bool script) {
    return path.find('/') != std::string::npos && ::access(path.c_str(), script ? R_OK : X_OK) == 0;
}

// The viewer the table names is not installed: the desktop's default
// application opens the file instead, and only when that fails too is the
// user told, in words of this system (the program's name without ".exe").
LaunchResult openMissingViewer(const std::string& word, const std::string& fullPath,
                               const std::string& fileName, const LaunchEnvironment& env) {
    writeLog("Program \"%s\" not found, opening \"%s\" with the desktop's default application",
             word.c_str(), fullPath.c_str());
    if (env.openWithDesktop && env.openWithDesktop(fullPath)) return LaunchResult::DesktopOpened;
    if (env.showMessage) {
        env.showMessage(formatBounded(
            2048,
            "Can not open \"%s\": the program \"%s\" is not installed, and the desktop has no "
            "application for this file either.",
            fileName.c_str(), word.c_str()));
    }
    return LaunchResult::DesktopFailed;
}

}  // namespace

LaunchResult openHarvestedFile(const MimeTable& table, const std::string& path,
                               const LaunchEnvironment& env) {
    size_t slash = path.rfind('/');
    std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string fullPath = absolute(path);

    std::optional<std::string> command = table.commandFor(fileName);
    if (!command || trim(*command).empty()) {
        if (env.openWithDesktop && env.openWithDesktop(fullPath))
            return LaunchResult::DesktopOpened;
        if (env.showMessage) env.showMessage(kUnableToOpenObject);
        return LaunchResult::DesktopFailed;
    }

    size_t blank = command->find(' ');
    if (blank == std::string::npos) return LaunchResult::NothingToStart;
    std::string word = command->substr(0, blank);
    std::string args = command->substr(blank + 1);
    if (args.find("%1") == std::string::npos) return LaunchResult::NothingToStart;

    std::string program = findProgram(word);
    if (program.empty()) program = word;
    const bool script = findIgnoreCase(program, ".cmd", 1) != std::string::npos;
    if (!installed(program, script)) return openMissingViewer(word, fullPath, fileName, env);
    std::vector<std::string> words = splitShellWordsWith(args, fullPath);
    std::string shown = shownArguments(args, fullPath, fileName);

    if (script) {
        if (env.logSpawn) writeLog("Launching CMD \"%s %s\"", program.c_str(), shown.c_str());
        std::vector<std::string> argv{"/bin/sh", program};
        argv.insert(argv.end(), words.begin(), words.end());
        return runDetachedArgv(argv) ? LaunchResult::RanScript : LaunchResult::StartFailed;
    }
    return startProgram(program, words, env.logSpawn, shown) != 0 ? LaunchResult::Started
                                                                  : LaunchResult::StartFailed;
}

}  // namespace ql

/*
 * Builds the ordered list of data directories and picks the first one that holds a wanted file.
 * The For variants do the work from a given program directory; the others pass in
 * programDirectory(). The list is made afresh on every call and the disk is probed again for each
 * lookup, so a file added later is found.
 */
#include "platform/DataFiles.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/Process.h"

#ifndef QL_INSTALL_DATADIR
#define QL_INSTALL_DATADIR "/usr/local/share/quarlen"
#endif
#ifndef QL_BIN_TO_DATADIR
#define QL_BIN_TO_DATADIR "../share/quarlen"
#endif

namespace ql {
namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::vector<std::string> dataDirectoriesFor(const std::string& programDir) {
    std::vector<std::string> dirs;
    auto add = [&dirs](const std::string& d) {
        // Compared as text: /usr/local/bin/../share/quarlen and /usr/local/share/quarlen would
        // both stay in the list.
        if (!d.empty() && std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    };
    add(programDir);
    if (!programDir.empty()) add(joinPath(programDir, QL_BIN_TO_DATADIR));
    add(QL_INSTALL_DATADIR);
    return dirs;
}

std::vector<std::string> dataDirectories() {
    return dataDirectoriesFor(programDirectory());
}

std::string dataFilePathFor(const std::string& programDir, const std::string& name) {
    for (const std::string& dir : dataDirectoriesFor(programDir)) {
        std::string candidate = joinPath(dir, name);
        if (fileExists(candidate) && !isDirectory(candidate)) return candidate;
    }
    return joinPath(programDir, name);
}

std::string dataFilePath(const std::string& name) {
    return dataFilePathFor(programDirectory(), name);
}

}  // namespace ql

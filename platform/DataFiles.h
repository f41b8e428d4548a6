#pragma once
// Where the programs find their own data files ("mimes", "ql.hlp", the
// bitmaps): the program directory first, as the harvester always looked,
// then the installed data directory, found from the program directory
// (PREFIX/bin -> PREFIX/share/quarlen, so that an installed tree may be
// moved), then the data directory the build was configured for.

#include <string>
#include <vector>

namespace ql {

// The directories searched, in order, without duplicates.
std::vector<std::string> dataDirectories();
// The directories searched for a program directory of programDir (testable
// without moving the executable).
std::vector<std::string> dataDirectoriesFor(const std::string& programDir);

// The first existing dataDirectories()/name; when there is none, the
// program directory's name (so that a message or a later save names the
// place where the harvester expects the file).
std::string dataFilePath(const std::string& name);
std::string dataFilePathFor(const std::string& programDir, const std::string& name);

}  // namespace ql

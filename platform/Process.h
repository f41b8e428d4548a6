#pragma once
// Starting other programs. Nothing here ever waits for a started program;
// every child is reaped by a small watcher thread, so none remains a zombie.
// Only posix_spawn is used, which is safe in a multi-threaded process.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql {

// The full path of the program called name, or empty. A name holding '/' is
// not searched for (empty: the caller uses it as written). Searches the
// working directory, then each directory of PATH, for a plain file of
// exactly that name. When not found and the name holds none of ".EXE",
// ".exe", ".CMD", ".cmd", the name followed by ".exe", then by ".cmd", is
// searched the same way. Each failed search logs
// "DosSearchPath() returned %d looking for %s on %s".
std::string findProgram(const std::string& name);

// The directory of the running executable (no trailing '/'), where the MIME
// types table, the help file and grpfetch lie; empty when unknown.
std::string programDirectory();

// Starts path with args (args exclude the program itself) as a separate
// process in the working directory, without a shell, and does not wait.
// When logSpawn is set, logs "Launching program", "options are" and "dir is"
// lines. Returns the child's process id, or 0 when the start failed.
long startProgram(const std::string& path, const std::vector<std::string>& args, int logSpawn);
// The same; the "options are" line shows shownOptions (the argument text the
// words were split from, quotes included) instead of the words joined by blanks.
long startProgram(const std::string& path, const std::vector<std::string>& args, int logSpawn,
                  std::string_view shownOptions);

// Runs the user's own command line through /bin/sh, detached, with each of
// positional appended as a quoted positional parameter:
//   /bin/sh -c 'USERCOMMAND "$1" "$2"' sh POS1 POS2
// so that no positional value (article-derived text) is ever parsed by the
// shell. Returns true when the shell was started; false for an empty command.
bool runDetachedShell(const std::string& userCommand, const std::vector<std::string>& positional);

// Told a started program's exit status (-1 when it ended by a signal), on
// the thread that reaped it: whoever owns a window must carry it over.
using ExitHandler = std::function<void(int status)>;

// Starts argv[0] (searched along PATH when it holds no '/') with argv,
// detached and without a shell; extraEnv entries are added to (or replace
// those of) the inherited environment. onExit, when set, is called once the
// program has ended. Returns true when the program started.
bool runDetachedArgv(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv = {},
                     const ExitHandler& onExit = {});

// Detached means: a new session, standard streams on /dev/null, no file
// descriptors of ours inherited, default signal handling, never waited for.

}  // namespace ql

/*
 * Finds programs and starts them detached from this process. startProgram, runDetachedShell and
 * runDetachedArgv each prepare an argument vector and go through spawn, which resets signals and
 * descriptors for the child and hands its pid to reapLater. There a background thread waits for
 * the child and passes the exit code to the handler, if one was given. Starting therefore does not
 * wait for the program to end, and success means only that it was started.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"

extern char** environ;

namespace ql {
namespace {

bool isPlainFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string currentDirectory() {
    std::string buf(4096, '\0');
    // ERANGE means the buffer was too small: 4096 bytes become 8192, and so on. Any other failure,
    // such as a deleted working directory, gives an empty string.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// One search along the working directory and PATH; logs the failure.
std::string searchPath(const std::string& name) {
    std::string cwd = currentDirectory();
    if (!cwd.empty() && isPlainFile(cwd + "/" + name)) return cwd + "/" + name;
    const char* env = std::getenv("PATH");
    std::string_view path = env != nullptr ? env : "";
    // Without PATH the loop is skipped. With it the loop ends at the entry that has no colon after
    // it, so a PATH that is set but empty makes one round.
    while (!path.empty() || env != nullptr) {
        size_t colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        // An empty PATH entry means the working directory, searched already.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + name;
            if (isPlainFile(candidate)) {
                // A relative PATH entry is anchored: "bin" under working directory /w gives
                // /w/bin/ and the name.
                if (candidate[0] != '/' && !cwd.empty()) candidate = cwd + "/" + candidate;
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    writeLog("DosSearchPath() returned %d looking for %s on %s", ENOENT, name.c_str(), "PATH");
    return {};
}

// The argv/envp arrays of a spawn, built before spawning.
std::vector<char*> cArray(std::vector<std::string>& strings) {
    // The pointers lead into strings, which must stay alive and unchanged until the spawn call
    // returns. The closing null is the end mark the exec family expects.
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [key, value] : extra) {
            // The '=' check keeps key "LANG" from also dropping "LANGUAGE=de"; only an entry
            // starting "LANG=" is replaced.
            if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
                entry[key.size()] == '=')
                replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

// Waits for the child in the background so that it never stays a zombie.
void reapLater(pid_t pid, const ExitHandler& onExit) {
    // Captured by value, since the detached thread may outlive this call. onExit runs on that
    // thread, so state it shares with others needs locking.
    auto reap = [pid, onExit] {
        int status = 0;
        pid_t got = 0;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (!onExit) return;
        // A child ended by a signal has no exit code and is reported as -1, as is a failed wait.
        if (got == pid && WIFEXITED(status)) {
            onExit(WEXITSTATUS(status));
        } else {
            onExit(-1);
        }
    };
    // When the thread cannot be created, onExit is never called.
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until we exit; the start itself succeeded.
    }
}

// Spawns argv with envp (null: ours). detached: a new session with the
// standard streams on /dev/null. Returns the pid, or 0.
pid_t spawn(const std::string& program, std::vector<std::string> argv,
            const std::vector<std::string>* env, bool detached, bool searchPathForProgram,
            const ExitHandler& onExit = {}) {
    std::vector<char*> cargv = cArray(argv);
    std::vector<std::string> envCopy;
    std::vector<char*> cenv;
    if (env != nullptr) {
        envCopy = *env;
        cenv = cArray(envCopy);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // Blocked and ignored signals pass through exec, so without these flags the program would
    // start with those of the calling thread.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE ignored here must not be ignored there
    // A new session takes the child off our terminal, so Ctrl-C there does not reach it. File
    // actions run in the order added: streams 0 to 2 are opened first, then everything from 3 up
    // is closed.
    if (detached) {
        flags |= POSIX_SPAWN_SETSID;
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Sockets and files opened without O_CLOEXEC elsewhere stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    char** envp = env != nullptr ? cenv.data() : environ;
    int rc = searchPathForProgram
                 ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, cargv.data(), envp)
                 : ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // glibc reports a failed exec here and has then reaped the child itself.
    if (rc != 0) return 0;
    reapLater(pid, onExit);
    return pid;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

std::string programDirectory() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts silently; a result that fills the buffer may be cut, so
    // it counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    size_t slash = buf.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : buf.substr(0, slash);
}

std::string findProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    std::string found = searchPath(name);
    if (!found.empty()) return found;
    // "view" is tried as "view", "view.exe", then "view.cmd". A name containing one of these
    // extensions anywhere gets no second try. Each failed search writes its own log line.
    for (const char* ext : {".EXE", ".exe", ".CMD", ".cmd"}) {
        if (name.find(ext) != std::string::npos) return {};
    }
    found = searchPath(name + ".exe");
    return found.empty() ? searchPath(name + ".cmd") : found;
}

long startProgram(const std::string& path, const std::vector<std::string>& args, int logSpawn) {
    return startProgram(path, args, logSpawn, joined(args));
}

long startProgram(const std::string& path, const std::vector<std::string>& args, int logSpawn,
                  std::string_view shownOptions) {
    std::string dir = currentDirectory();
    if (dir.empty()) writeLog("Unknown error in DosQueryCurrentDir()");
    if (logSpawn) {
        writeLog("Launching program \"%s\"", path.c_str());
        writeLog("options are \"%.*s\"", static_cast<int>(shownOptions.size()),
                 shownOptions.data());
        writeLog("dir is      \"%s\"", dir.c_str());
    }
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    // A path without a slash is looked up along PATH by posix_spawnp; any other is used as it
    // stands. The result is the pid, or 0 when the start failed.
    return static_cast<long>(
        spawn(path, std::move(argv), nullptr, true, path.find('/') == std::string::npos));
}

bool runDetachedShell(const std::string& userCommand, const std::vector<std::string>& positional) {
    // Without a command the first parameter would become the program.
    if (trim(userCommand).empty()) return false;
    std::string script = userCommand;
    for (size_t i = 1; i <= positional.size(); ++i) {
        // A command show with two parameters becomes show "$1" "$2". The values travel as
        // arguments and are not parsed as shell text. From the tenth on braces are needed, since
        // $10 reads as $1 followed by 0.
        script += i < 10 ? " \"$" + std::to_string(i) + "\"" : " \"${" + std::to_string(i) + "}\"";
    }
    // The last "sh" becomes $0, so that the first positional lands in $1.
    std::vector<std::string> argv{"sh", "-c", script, "sh"};
    argv.insert(argv.end(), positional.begin(), positional.end());
    return spawn("/bin/sh", std::move(argv), nullptr, true, false) != 0;
}

bool runDetachedArgv(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const ExitHandler& onExit) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<std::string> env;
    if (!extraEnv.empty()) env = environmentWith(extraEnv);
    return spawn(argv[0], argv, extraEnv.empty() ? nullptr : &env, true,
                 argv[0].find('/') == std::string::npos, onExit) != 0;
}

}  // namespace ql

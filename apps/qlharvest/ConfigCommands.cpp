/*
 * Runs the qlharvest subcommands that list or edit the configuration: the file is read into a
 * Config, one command is applied to it in memory, and the result is written back. runConfigCommand
 * is the entry point; it takes the lock, calls apply and turns a thrown CommandError into one line
 * on standard error. Since fail throws from whatever depth finds a problem, a command that fails
 * halfway through leaves the file as it was. apply splits its arguments with words, finds servers
 * and groups by reference inside the Config and changes them in place. The general keys of "set"
 * go through the table in settings, where each key is paired with the function that checks and
 * stores its value.
 */
#include "apps/qlharvest/ConfigCommands.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ArticleNumber.h"
#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"
#include "harvester/forms/NotebookRules.h"
#include "harvester/run/HarvestLock.h"
#include "harvester/run/HarvestSession.h"
#include "newsgroup/GroupNameRules.h"
#include "platform/ServerName.h"

namespace ql {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;
// Bounds --next on both sides: -kArticleMax is used as the low end, so a value and its negation
// both fit in 64 bits.
constexpr ArticleNumber kArticleMax = INT64_MAX;

// Thrown inside this file only: the message of the one error line.
struct CommandError {
    // Complete text without the "qlharvest: " prefix, which runConfigCommand adds when printing.
    std::string message;
};

// Being noreturn lets existingGroup and apply end in a call to it without a return statement after
// it.
[[noreturn]] void fail(std::string message) {
    throw CommandError{std::move(message)};
}

// Strips blanks at both ends and keeps inner ones, so a value such as " a b " becomes "a b"; a
// text of blanks only becomes empty.
std::string trimmed(std::string_view v) {
    while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
    return std::string(v);
}

// True also for control characters and DEL, not just the space. The cast to unsigned char matters:
// where char is signed, the bytes of a UTF-8 letter would be negative and count as blanks.
bool hasBlankOrComma(std::string_view v) {
    return std::any_of(v.begin(), v.end(), [](char c) {
        return c == ',' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
}

// A decimal number of at most `digits` digits (a leading '-' when negative
// is allowed), as the notebook's digits-only fields take them.
int64_t number(const std::string& key, const std::string& v, size_t digits, int64_t low,
               int64_t high) {
    std::string_view d = v;
    // The sign is accepted only where the range reaches below zero, and it does not count towards
    // the digit limit: with two digits allowed, "-31" passes.
    bool negative = low < 0 && !d.empty() && d[0] == '-';
    if (negative) d.remove_prefix(1);
    int64_t n = 0;
    // The digits-only test comes before the conversion because from_chars would stop quietly at
    // the "x" of "12x", and would take the second sign of "--5". What from_chars can still refuse
    // is a number too large for 64 bits, such as nineteen nines, which gets the same message.
    if (d.empty() || d.size() > digits ||
        !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::from_chars(d.data(), d.data() + d.size(), n).ec != std::errc())
        fail(key + ": \"" + v + "\" is not a number of at most " + std::to_string(digits) +
             " digits");
    if (negative) n = -n;
    // The range is tested after the sign is put back, so low and high apply to the signed value.
    if (n < low || n > high)
        fail(key + ": " + v + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    return n;
}

// The limit is counted in bytes, so a UTF-8 letter outside ASCII uses up more than one; a text of
// exactly max bytes passes.
std::string text(const std::string& key, const std::string& v, size_t max) {
    if (v.size() > max) fail(key + ": longer than " + std::to_string(max) + " characters");
    return v;
}

// The notebook's directory test: a trailing '/', then a file created there
// and deleted again. The completed path, or an error naming `what`.
std::string usableDirectory(const std::string& path, const std::string& what) {
    if (path.empty()) fail(what + " is not a valid directory: the path is empty");
    // The slash is added only when missing: "/data/parts" is returned as "/data/parts/", and
    // "/data/parts/" stays as it is. Callers store this completed form, while the error message
    // shows the path as given.
    std::string dir = path.back() == '/' ? path : path + "/";
    std::string probe = dir + "QL_tmp.$$$";
    // Creating a file tests in one step that the directory exists and that this user may write in
    // it.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(what + " is not a valid directory: " + path);
    ::close(fd);
    ::unlink(probe.c_str());
    return dir;
}

// The settings `set` takes, each with the notebook's checks.
using Setter = std::function<void(Config&, const std::string& key, const std::string& value)>;

// Takes a pointer to a member rather than to a variable, so one table built once can serve
// whichever Config is passed in later.
Setter flag(int32_t Config::*field) {
    return [field](Config& c, const std::string& key, const std::string& v) {
        c.*field = static_cast<int32_t>(number(key, v, 1, 0, 1));
    };
}

// Derives the upper bound from the digit count: 4 digits give 10000 - 1 = 9999 and 6 give 999999.
// The count must stay at 9 or below for the result to fit the int32_t field.
Setter digits(int32_t Config::*field, size_t count) {
    return [field, count](Config& c, const std::string& key, const std::string& v) {
        int64_t high = 1;
        for (size_t i = 0; i < count; ++i) high *= 10;
        c.*field = static_cast<int32_t>(number(key, v, count, 0, high - 1));
    };
}

// A text longer than max is refused, not cut; an empty value is accepted and clears the setting.
Setter textField(std::string Config::*field, size_t max) {
    return [field, max](Config& c, const std::string& key, const std::string& v) {
        c.*field = text(key, v, max);
    };
}

// Built on the first call and shared afterwards. apply compares the keys without regard to case
// but passes the table's spelling to the setter, so error messages show the key as written here.
const std::vector<std::pair<std::string, Setter>>& settings() {
    static const std::vector<std::pair<std::string, Setter>> table = {
        {"PriorityClass",
         [](Config& c, const std::string& key, const std::string& v) {
             c.PriorityClass = static_cast<int32_t>(number(key, v, 1, 1, 2));
         }},
        {"PriorityValue",
         [](Config& c, const std::string& key, const std::string& v) {
             c.PriorityValue = static_cast<int32_t>(number(key, v, 2, -31, 31));
         }},
        {"BandwidthLimit",
         [](Config& c, const std::string& key, const std::string& v) {
             // Read as a whole number although the field is a double, so "1.5" is refused.
             c.BandwidthLimit = static_cast<double>(
                 number(key, v, kBandwidthDigits, kBandwidthMin, kBandwidthMax));
         }},
        {"FilterFile", textField(&Config::FilterFile, 255)},
        {"FilterEnabled", flag(&Config::FilterEnabled)},
        {"FastNameFilterEnabled", flag(&Config::FastNameFilterEnabled)},
        {"UserInterface",
         [](Config& c, const std::string& key, const std::string& v) {
             // Splits at the commas and trims each piece: "1,0,1,5,30" gives three switches, then
             // 5 and 30. Empty pieces are kept, so "1,,1,5,30" still counts five parts and then
             // fails in number on the empty one.
             std::vector<std::string> parts;
             size_t from = 0;
             for (size_t comma; (comma = v.find(',', from)) != std::string::npos; from = comma + 1)
                 parts.push_back(trimmed(std::string_view(v).substr(from, comma - from)));
             parts.push_back(trimmed(std::string_view(v).substr(from)));
             if (parts.size() != 5)
                 fail(key + ": five values UNATTENDED,ALLFILES,SMALLICONS,LOOPS,WAIT expected");
             // The first three parts are limited to 0 or 1, the last two to 0 through 9999. A bad
             // later part throws after earlier ones were stored, which is harmless because that
             // Config is then dropped unwritten.
             for (size_t i = 0; i < 5; ++i)
                 c.UserInterface[i] = static_cast<int32_t>(
                     i < 3 ? number(key, parts[i], 1, 0, 1) : number(key, parts[i], 4, 0, 9999));
         }},
        {"LogFile",
         [](Config& c, const std::string& key, const std::string& v) {
             std::string path = text(key, v, 1024);
             // The file is tried only while logging is on; otherwise the path is stored untested.
             // Opening for append leaves an existing log's contents alone, and a missing file is
             // created empty and stays.
             if (c.LoggingEnabled != 0 && !path.empty()) {
                 int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                 if (fd < 0) fail("Can not append to requested log file " + path);
                 ::close(fd);
             }
             c.LogFile = path;
         }},
        {"LoggingEnabled", flag(&Config::LoggingEnabled)},
        {"LogSpawn", flag(&Config::LogSpawn)},
        {"PartsDir",
         [](Config& c, const std::string& key, const std::string& v) {
             std::string path = text(key, v, 1024);
             // Tested and given its trailing slash only while multipart handling is on. With it
             // off the path is stored as typed, and the MultipartEnabled setter makes up for that
             // when it is switched on.
             c.PartsDir = c.MultipartEnabled != 0 ? usableDirectory(path, "Part path") : path;
         }},
        {"MaxPartAge", digits(&Config::MaxPartAge, 4)},
        {"MaxNumParts", digits(&Config::MaxNumParts, 4)},
        {"MaxPartLines", digits(&Config::MaxPartLines, 6)},
        {"MultipartEnabled",
         [](Config& c, const std::string& key, const std::string& v) {
             int32_t on = static_cast<int32_t>(number(key, v, 1, 0, 1));
             // Switching on tests the directory already stored, so a usable PartsDir has to be set
             // first. The test precedes the assignment below, and switching off needs no
             // directory.
             if (on != 0) c.PartsDir = usableDirectory(c.PartsDir, "Part path");
             c.MultipartEnabled = on;
         }},
        {"MultipartFullStop",
         [](Config& c, const std::string& key, const std::string& v) {
             c.MultipartFullStop = static_cast<int32_t>(number(key, v, 1, 0, 2));
         }},
        {"PostProcessCommand", textField(&Config::PostProcessCommand, 1024)},
        {"PostProcessingEnabled", flag(&Config::PostProcessingEnabled)},
        {"OutputDir",
         [](Config& c, const std::string& key, const std::string& v) {
             c.OutputDir = usableDirectory(text(key, v, 1024), "Output path");
         }},
        {"MaxDownloadSize", digits(&Config::MaxDownloadSize, 6)},
        {"LineCullAmount", digits(&Config::LineCullAmount, 6)},
        {"HeaderCacheSize", digits(&Config::HeaderCacheSize, 6)},
    };
    return table;
}

// Returns the name as typed; the parsed form serves only to judge it.
std::string checkedHost(const std::string& host) {
    ServerName parsed;
    const ServerNameProblem problem = parseServerName(host, parsed);
    if (problem != ServerNameProblem::None || host.size() > kMaxHostName) {
        std::string why = problem != ServerNameProblem::None ? serverNameProblemText(problem)
                                                             : "it is longer than 255 characters";
        // Lowers the first letter because the reason continues a sentence after the colon.
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        fail("\"" + host + "\" is not a server name: " + why);
    }
    return host;
}

// Host names match without regard to case. The pointer leads into c.servers, so it is valid only
// until a server is added or removed.
ServerEntry* findServer(Config& c, const std::string& host) {
    for (ServerEntry& s : c.servers)
        if (equalsIgnoreCase(s.host, host)) return &s;
    return nullptr;
}

ServerEntry& existingServer(Config& c, const std::string& host) {
    ServerEntry* s = findServer(c, host);
    if (s == nullptr) fail("no server \"" + host + "\" in \"groups\"");
    return *s;
}

GroupEntry& existingGroup(ServerEntry& s, const std::string& group) {
    for (GroupEntry& g : s.groups)
        if (g.name == group) return g;
    fail("no group \"" + group + "\" on server \"" + s.host + "\"");
}

// QL_NNTP_PASS, or a line read from the terminal with its echo off.
std::string password(const std::string& user, const std::string& host) {
    // An empty variable counts as unset and leads on to the prompt.
    if (const char* env = std::getenv("QL_NNTP_PASS"); env != nullptr && *env != '\0') return env;
    // Without a terminal the command fails instead of taking a line of piped input as the
    // password.
    if (isatty(STDIN_FILENO) == 0)
        fail("no password: set QL_NNTP_PASS or run add-server on a terminal");
    // The prompt goes to standard error, so it still shows when standard output is redirected.
    std::fprintf(stderr, "Password for %s on %s: ", user.c_str(), host.c_str());
    std::fflush(stderr);
    termios saved{};
    bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still shows the line end, so the cursor moves on after Enter. When
        // the settings could not be read, neither flag was changed and the newline is printed by
        // hand below.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    // Restored before the result is looked at, since fail would otherwise leave the terminal with
    // its echo off.
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!restore) std::fputc('\n', stderr);
    if (!got) fail("no password given");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int32_t connectionCount(const std::string& key, const std::string& v) {
    return static_cast<int32_t>(number(key, v, 2, kMinConnections, kMaxConnections));
}

// Builds all rows as text first, because the column widths depend on the longest cell, the
// headings included.
void printServers(const Config& c) {
    constexpr size_t kColumns = 7;
    std::vector<std::vector<std::string>> rows = {
        {"SERVER", "LOGIN", "CONN", "COMPRESS", "GROUP", "NEXT", "SKIP"}};
    for (const ServerEntry& s : c.servers) {
        std::string login = s.login.empty() ? "-" : s.login;
        std::string conn = std::to_string(s.connections);
        std::string compress = s.compress ? "yes" : "no";
        // A server without groups still gets one row, with dashes in the group columns; otherwise
        // it would not be listed at all.
        if (s.groups.empty()) rows.push_back({s.host, login, conn, compress, "-", "-", "-"});
        for (const GroupEntry& g : s.groups)
            rows.push_back({s.host, login, conn, compress, g.name, std::to_string(g.nextArticle),
                            g.skip != 0 ? "yes" : "no"});
    }
    std::vector<size_t> width(kColumns, 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], r[i].size());
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < kColumns; ++i) {
            line += r[i];
            // Pads to the column width plus a gap of two: under a 16-character host, "SERVER" is
            // followed by 16 - 6 + 2 = 12 blanks. The width is the maximum over the same rows, so
            // the subtraction cannot wrap below zero.
            if (i + 1 < kColumns) line += std::string(width[i] - r[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// Splits the arguments after the subcommand into plain words and the values
// of the options named in `options`; the options named in `flags` take no
// value (given with an empty one).
std::vector<std::string> words(int argc, char** argv, const std::vector<std::string>& options,
                               std::vector<std::pair<std::string, std::string>>& given,
                               const std::vector<std::string>& flags = {}) {
    std::vector<std::string> plain;
    // Starts at 2 because argv[1] is the subcommand.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // A minus followed by a digit makes a plain word, so "set PriorityValue -5" works without
        // quoting. A lone "-" is plain too.
        if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && a[1] >= '0' && a[1] <= '9')) {
            if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
                given.emplace_back(a, "");
                continue;
            }
            if (std::find(options.begin(), options.end(), a) == options.end())
                fail("unknown option \"" + a + "\"");
            if (i + 1 >= argc) fail("missing value after " + a);
            // The next argument is taken as the value whatever it looks like, which lets "--next
            // -100" through. Repeated options are kept in order, and in apply the last one wins.
            given.emplace_back(a, argv[++i]);
        } else {
            plain.push_back(a);
        }
    }
    return plain;
}

void expectCount(const std::vector<std::string>& w, size_t low, size_t high, const char* usage) {
    if (w.size() < low || w.size() > high) fail(std::string("usage: qlharvest ") + usage);
}

// Returns true when the file is to be written.
bool apply(const std::string& command, int argc, char** argv, Config& c) {
    std::vector<std::pair<std::string, std::string>> opts;
    if (command == "servers") {
        expectCount(words(argc, argv, {}, opts), 0, 0, "servers");
        printServers(c);
        return false;
    }
    if (command == "add-server") {
        auto w = words(argc, argv, {"--login", "--connections"}, opts, {"--compress"});
        expectCount(w, 1, 1, "add-server HOST [--login USER] [--connections N] [--compress]");
        ServerEntry s;
        s.host = checkedHost(w[0]);
        // Compared without regard to case, so the same host in other letters is refused as well.
        if (findServer(c, s.host) != nullptr) fail("server \"" + s.host + "\" is already there");
        for (auto& [option, value] : opts) {
            if (option == "--login") {
                s.login = value;
            } else if (option == "--compress") {
                s.compress = true;
            } else {
                s.connections = connectionCount(option, value);
            }
        }
        // The password is asked for last, once host, options and login have passed, so nobody
        // types one for a command that is going to fail. Without a login none is asked for.
        if (!s.login.empty()) {
            if (s.login.size() > kMaxLoginText || hasBlankOrComma(s.login))
                fail("--login: at most " + std::to_string(kMaxLoginText) +
                     " characters, no blank or comma");
            s.password = password(s.login, s.host);
            if (s.password.empty() || s.password.size() > kMaxLoginText)
                fail("the password must have 1 to " + std::to_string(kMaxLoginText) +
                     " characters");
        }
        c.servers.push_back(std::move(s));
        return true;
    }
    if (command == "remove-server") {
        auto w = words(argc, argv, {}, opts);
        expectCount(w, 1, 1, "remove-server HOST");
        ServerEntry& s = existingServer(c, w[0]);
        // The reference is turned back into an index by subtracting the start of the vector's
        // storage, which holds because existingServer returned an element of this same vector.
        c.servers.erase(c.servers.begin() + (&s - c.servers.data()));
        return true;
    }
    if (command == "add-group") {
        auto w = words(argc, argv, {"--next", "--cull"}, opts);
        expectCount(w, 2, 100000, "add-group HOST GROUP... [--next N] [--cull KB]");
        ServerEntry& s = existingServer(c, w[0]);
        // Collects the options once; each group named on the line then starts as a copy of it.
        GroupEntry proto;
        for (auto& [option, value] : opts) {
            if (option == "--next") {
                // 19 digits are enough for the largest 64-bit value, 9223372036854775807; larger
                // 19-digit numbers are refused by number.
                proto.nextArticle = number(option, value, 19, -kArticleMax, kArticleMax);
            } else {
                proto.cullSize = static_cast<int32_t>(number(option, value, 9, 0, 999999999));
            }
        }
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i].size() > kMaxGroupName || hasBlankOrComma(w[i]))
                fail("\"" + w[i] + "\" is not a group name");
            if (std::string problem = groupNameProblem(w[i]); !problem.empty())
                fail("\"" + w[i] + "\" is not a group name: " + problem);
            // Groups added earlier in this loop are already in the list, so naming one twice on
            // the line fails too, and then none of them is written.
            if (std::any_of(s.groups.begin(), s.groups.end(),
                            [&](const GroupEntry& g) { return g.name == w[i]; }))
                fail("group \"" + w[i] + "\" is already on server \"" + s.host + "\"");
            GroupEntry g = proto;
            g.name = w[i];
            s.groups.push_back(g);
        }
        return true;
    }
    if (command == "remove-group") {
        auto w = words(argc, argv, {}, opts);
        expectCount(w, 2, 100000, "remove-group HOST GROUP...");
        ServerEntry& s = existingServer(c, w[0]);
        for (size_t i = 1; i < w.size(); ++i) {
            // Looked up afresh for each name, because the erase moves the later groups. A name
            // given twice fails the second time, and nothing is removed from the file.
            GroupEntry& g = existingGroup(s, w[i]);
            s.groups.erase(s.groups.begin() + (&g - s.groups.data()));
        }
        return true;
    }
    if (command == "skip" || command == "unskip") {
        auto w = words(argc, argv, {}, opts);
        expectCount(w, 2, 2, "skip HOST GROUP | unskip HOST GROUP");
        existingGroup(existingServer(c, w[0]), w[1]).skip = command == "skip" ? 1 : 0;
        return true;
    }
    // set
    auto w = words(argc, argv, {"--server"}, opts);
    expectCount(w, 2, 2,
                "set KEY VALUE | set Connections N --server HOST | set Compress 0|1 --server HOST");
    // The settings of a server rather than of the whole file.
    if (equalsIgnoreCase(w[0], "Connections")) {
        if (opts.empty())
            fail("Connections is a server's setting: set Connections N --server HOST");
        int32_t n = connectionCount("Connections", trimmed(w[1]));
        // words let only --server through, so the last entry is the last --server given.
        existingServer(c, opts.back().second).connections = n;
        return true;
    }
    if (equalsIgnoreCase(w[0], "Compress")) {
        if (opts.empty()) fail("Compress is a server's setting: set Compress 0|1 --server HOST");
        const bool on = number("Compress", trimmed(w[1]), 1, 0, 1) == 1;
        existingServer(c, opts.back().second).compress = on;
        return true;
    }
    // Refused rather than ignored, so that a setting of the whole file is not mistaken for one
    // server's.
    if (!opts.empty()) fail("--server goes only with Connections or Compress");
    for (const auto& [key, setter] : settings()) {
        if (equalsIgnoreCase(key, w[0])) {
            setter(c, key, trimmed(w[1]));
            return true;
        }
    }
    fail("unknown key \"" + w[0] + "\" (qlharvest --help lists the keys)");
}

}  // namespace

// Returns -1 when the arguments name none of these commands, leaving them to the caller; otherwise
// the result is an exit status.
int runConfigCommand(int argc, char** argv) {
    static const char* const kCommands[] = {"servers",   "add-server",   "remove-server",
                                            "add-group", "remove-group", "skip",
                                            "unskip",    "set"};
    if (argc < 2) return -1;
    const std::string command = argv[1];
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
        return -1;
    // A running harvest writes "groups" again at its end: a change made
    // meanwhile would be lost, so none is made while one holds the lock.
    HarvestLock lock;
    // "servers" only reads, so it works during a harvest. The lock object is declared outside the
    // try block and so outlives the write below.
    if (command != "servers" && !lock.take()) {
        std::fprintf(stderr, "%s\n", lock.busyLine().c_str());
        return kExitError;
    }
    try {
        Config config;
        // Said as a run says them: a malformed server name, a damaged line.
        for (const std::string& warning : readConfig(config, kConfigFileName))
            std::fprintf(stderr, "%s\n", warning.c_str());
        // False means there is nothing to write, so listing the servers leaves the file untouched.
        if (!apply(command, argc, argv, config)) return kExitOk;
        if (!writeConfig(config, kConfigFileName, config.servers))
            fail(std::string("can not write \"") + kConfigFileName + "\"");
        return kExitOk;
    } catch (const CommandError& e) {
        std::fprintf(stderr, "qlharvest: %s\n", e.message.c_str());
        return kExitError;
    }
}

}  // namespace ql

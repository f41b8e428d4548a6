#include "harvester/config/ConfigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/config/ConfigKeys.h"
#include "platform/FileSystem.h"
#include "platform/ServerName.h"

namespace ql {
namespace {

constexpr size_t kMaxLine = 1023;
constexpr size_t kMaxValue = 512;

// The Name line's second delimiter: the text form, and the bytes that some
// files carry instead of it.
constexpr std::string_view kDelimiterText = "|^8d03v91ilncb025!@#$`~";
constexpr char kDelimiterBytesArray[] = {
    '\x9F', '\x9B', '\x97', '\x24', '\x09', '\x95', '\x62', '\x21', '\x24', '\x39', '\x38', '\x32',
    '\x29', '\x92', '\x69', '\x43', '\x16', '\x82', '\x56', '\x87', '\x03', '\x92', '\x4D'};
constexpr std::string_view kDelimiterBytes(kDelimiterBytesArray, sizeof kDelimiterBytesArray);

// Lines of the file as the reader sees them: comment and empty lines
// skipped, whitespace trimmed. A line longer than the reader's buffer is cut
// rather than split, so that its rest never turns into a line of its own.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        if (hasPushedBack_) {
            hasPushedBack_ = false;
            std::swap(number_, pushedNumber_);
            return pushedBack_;
        }
        while (pos_ < text_.size()) {
            const char* start = text_.data() + pos_;
            const void* nl = std::memchr(start, '\n', text_.size() - pos_);
            size_t len = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start)
                                       : text_.size() - pos_;
            pos_ += len + 1;
            ++counted_;
            std::string_view line(start, std::min(len, kMaxLine));
            if (line.empty() || line[0] == '#') continue;
            line = trim(line);
            if (line.empty()) continue;
            number_ = counted_;
            if (len > kMaxLine) damage(line, "line longer than 1023 characters, cut");
            return line;
        }
        return std::nullopt;
    }

    // The next call of next() returns line again.
    void pushBack(std::string_view line) {
        pushedBack_ = line;
        hasPushedBack_ = true;
        pushedNumber_ = number_;
    }

    // Notes that the line last returned was skipped or not taken whole.
    void damage(std::string_view line, const char* what) { damage(number_, line, what); }
    void damage(long number, std::string_view line, const char* what) {
        if (warnings.size() < kMaxWarnings) {
            warnings.push_back(format("Warning: \"%s\" line %ld: %s: \"%s\"", fileName_.c_str(),
                                      number, what, shown(line).c_str()));
        }
        damaged = true;
    }

    // Lines the reading never came to (it ended before the end of the file).
    void notRead() {
        std::optional<std::string_view> line = next();
        if (!line) return;
        long first = number_;
        long more = 0;
        std::string_view firstLine = *line;
        while (next()) ++more;
        std::string what = more == 0 ? std::string("not read")
                                     : format("not read, nor the %ld lines after it", more);
        damage(first, firstLine, what.c_str());
    }

    void setFileName(const std::string& name) { fileName_ = name; }

    std::vector<std::string> warnings;
    bool damaged = false;

  private:
    static constexpr size_t kMaxWarnings = 20;

    // At most 60 characters, bytes outside printable ASCII as "\xNN".
    static std::string shown(std::string_view line) {
        std::string out;
        for (char ch : line.substr(0, 60)) {
            unsigned char u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u >= 0x7f || ch == '\\') {
                out += format("\\x%02x", u);
            } else {
                out += ch;
            }
        }
        if (line.size() > 60) out += "...";
        return out;
    }

    std::string_view text_;
    size_t pos_ = 0;
    long counted_ = 0;  // lines of the file so far
    long number_ = 0;   // the number of the line last returned
    std::string_view pushedBack_;
    long pushedNumber_ = 0;
    bool hasPushedBack_ = false;
    std::string fileName_;
};

// The three fields of a Name value, uncut.
void splitNameFields(std::string_view value, std::string_view& h, std::string_view& l,
                     std::string_view& p);

void addTrailingSlash(std::string& dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
}

GroupEntry parseGroup(LineReader& in, std::string_view line, std::string_view value) {
    GroupEntry g;
    size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        in.damage(line, "group line without a comma, its name lost");
        return g;  // no fields at all: not even a name
    }
    if (comma > kMaxGroupName) in.damage(line, "group name longer than 255 characters, cut");
    g.name.assign(value.substr(0, comma).substr(0, kMaxGroupName));
    for (int field = 1; field <= 4 && comma != std::string_view::npos; ++field) {
        value.remove_prefix(comma + 1);
        comma = value.find(',');
        std::string_view text = value.substr(0, std::min(comma, value.size()));
        char first = text.empty() ? '\0' : text[0];
        switch (field) {
            case 1:
                g.nextArticle = leadingArticleNumber(text);
                break;
            case 2:
                g.cullSize = leadingInt(text);
                break;
            case 3:
                g.collapsed = (first == 'C' || first == 'c') ? 1 : 0;
                break;
            default:
                g.skip = (first == 'S' || first == 's') ? 1 : 0;
                break;
        }
    }
    return g;
}

// The line that ends a server's lines early is lost, except a "Server" line:
// that one begins the next block, and losing it would lose every later server.
void keepIfServer(LineReader& in, std::string_view line) {
    if (line == "Server") in.pushBack(line);
}

// Reads one server's Name, optional Connections and Compress, and NumGroups
// lines and its group lines.
ServerEntry readServer(LineReader& in) {
    ServerEntry server;
    long numGroups = 0;
    bool haveName = false, haveCount = false;
    for (int i = 0; i < 4 && !(haveName && haveCount); ++i) {
        auto line = in.next();
        if (!line) break;
        size_t eq = line->find('=');
        std::string_view key = line->substr(0, eq);
        if (eq == std::string_view::npos ||
            (key != "Name" && key != "NumGroups" && key != "Connections" && key != "Compress")) {
            // A line that ends the block is lost (a "Server" line is kept);
            // the lines after it are reported as not read.
            if (*line != "Server") in.damage(*line, "not a Name or NumGroups line, skipped");
            keepIfServer(in, *line);
            break;
        }
        std::string_view value = line->substr(eq + 1);
        if (key == "Connections") {
            long n = leadingLong(value);
            if (n < kMinConnections || n > kMaxConnections) {
                in.damage(*line, "connections outside 1..50, the nearest taken");
                n = n < kMinConnections ? kMinConnections : kMaxConnections;
            }
            server.connections = static_cast<int32_t>(n);
        } else if (key == "Compress") {
            const std::string_view flag = trim(value);
            if (flag != "0" && flag != "1") in.damage(*line, "compress neither 0 nor 1, off taken");
            server.compress = flag == "1";
        } else if (key == "Name") {
            haveName = true;
            splitNameValue(value, server.host, server.login, server.password);
            std::string_view h, l, p;
            splitNameFields(value, h, l, p);
            if (h.size() > kMaxHostName || l.size() > kMaxLoginText || p.size() > kMaxLoginText) {
                in.damage(*line, "name, login or password too long, cut");
            }
            // Kept as written, for the user to mend: no connection can be made to it.
            ServerName parsed;
            if (const ServerNameProblem problem = parseServerName(server.host, parsed);
                !server.host.empty() && problem != ServerNameProblem::None) {
                const std::string what = format("not a server name (%s), kept as written",
                                                serverNameProblemText(problem));
                in.damage(*line, what.c_str());
            }
        } else {
            haveCount = true;
            numGroups = leadingLong(value);
            if (numGroups < 0) in.damage(*line, "negative number of groups");
        }
    }
    for (long i = 0; i < numGroups; ++i) {
        auto line = in.next();
        if (!line) break;
        size_t eq = line->find('=');
        if (eq == std::string_view::npos) {
            if (*line != "Server") in.damage(*line, "group line without \"=\", skipped");
            keepIfServer(in, *line);
            break;
        }
        server.groups.push_back(parseGroup(in, *line, line->substr(eq + 1)));
    }
    return server;
}

// An optional sign and a digit after optional blanks: what leadingInt reads as a number.
bool startsWithNumber(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    return i < value.size() && value[i] >= '0' && value[i] <= '9';
}

void appendLine(std::string& out, const std::string& line) {
    out += line;
    out += '\n';
}

}  // namespace

void splitNameValue(std::string_view value, std::string& host, std::string& login,
                    std::string& password) {
    std::string_view h, l, p;
    splitNameFields(value, h, l, p);
    host.assign(h.substr(0, kMaxHostName));
    login.assign(l.substr(0, kMaxLoginText));
    password.assign(p.substr(0, kMaxLoginText));
}

namespace {

void splitNameFields(std::string_view value, std::string_view& h, std::string_view& l,
                     std::string_view& p) {
    std::string_view delimiter = ",";
    if (value.find(kDelimiterText) != std::string_view::npos) {
        delimiter = kDelimiterText;
    } else if (value.find(kDelimiterBytes) != std::string_view::npos) {
        delimiter = kDelimiterBytes;
    }
    h = value;
    l = p = std::string_view();
    size_t first = value.find(delimiter);
    if (first != std::string_view::npos) {
        h = value.substr(0, first);
        l = value.substr(first + delimiter.size());
        size_t second = l.find(delimiter);
        if (second != std::string_view::npos) {
            p = l.substr(second + delimiter.size());
            l = l.substr(0, second);
        }
    }
}

}  // namespace

/*
 * Damage. The reading itself is the tolerant one above; beside it the reader
 * notes every line it skips or cannot take whole (an unknown key, a cut line
 * or value, a number that is not one, a group without a name) and, once it
 * has stopped, the lines it never came to. A damaged file is copied to
 * "<file>.bad" before anything can overwrite it, and each note is logged
 * once the log's own settings have been read.
 */
std::vector<std::string> readConfig(Config& c, const std::string& fileName) {
    c.fileName = fileName.substr(0, kMaxConfigPath);
    std::string text;
    if (!readWholeFile(fileName, text)) return {};
    c.servers.clear();
    LineReader in(text);
    in.setFileName(fileName);
    if (std::optional<std::string_view> first = in.next(); first && *first != "Config") {
        in.damage(*first, "not the \"Config\" line, skipped");
    }

    std::optional<std::string_view> line;
    while ((line = in.next())) {
        if (line->substr(0, 6) == "Server") break;
        size_t eq = line->find('=');
        if (eq == std::string_view::npos) break;
        // An unknown key is skipped: ending the section there would lose
        // every server at the next save.
        std::string_view value = line->substr(eq + 1);
        const ConfigKey* key = findConfigKey(line->substr(0, eq));
        if (key == nullptr) {
            in.damage(*line, "unknown setting, skipped");
            continue;
        }
        if (value.size() > kMaxValue) in.damage(*line, "value longer than 512 characters, cut");
        if ((key->kind == ConfigKey::Kind::Int || key->kind == ConfigKey::Kind::TimeStamp) &&
            !startsWithNumber(value)) {
            in.damage(*line, "not a number, read as 0");
        }
        setConfigValue(c, *key, value.substr(0, kMaxValue));
        if (key->name == "SocksServer") c.socksFromEnvironment.clear();
    }
    addTrailingSlash(c.OutputDir);
    addTrailingSlash(c.PartsDir);
    addTrailingSlash(c.NetscapeDir);

    bool complete = true;
    for (int32_t i = 0; i < c.NumServers; ++i) {
        if (i > 0) line = in.next();
        if (!line || *line != "Server") {
            c.NumServers = i;
            complete = false;
            break;
        }
        c.servers.push_back(readServer(in));
    }
    if (line && complete && c.NumServers <= 0) {
        in.pushBack(*line);  // the line that ended the section was never used
    } else if (line && !complete) {
        in.pushBack(*line);
    }
    in.notRead();
    if (in.damaged) {
        std::string bad = fileName + ".bad";
        bool kept = writeFileAtomically(bad, text, 0600);
        in.warnings.push_back(kept ? format("Warning: the original of \"%s\" is kept as \"%s\"",
                                            fileName.c_str(), bad.c_str())
                                   : format("Warning: the original of \"%s\" could not be kept "
                                            "as \"%s\"",
                                            fileName.c_str(), bad.c_str()));
        for (const std::string& w : in.warnings) writeLog("%s", w.c_str());
    }
    return in.warnings;
}

bool writeConfig(Config& c, const std::string& fileName, const std::vector<ServerEntry>& servers) {
    c.fileName = fileName.substr(0, kMaxConfigPath);
    c.TimeStamp = static_cast<uint32_t>(std::time(nullptr));
    c.NumServers = static_cast<int32_t>(servers.size());

    const bool fromEnvironment =
        !c.socksFromEnvironment.empty() && c.SocksServer == c.socksFromEnvironment;
    std::string out = "#\n# Abandon all hope, Ye who edit here\n#\n\nConfig\n";
    for (const ConfigKey& key : configKeys()) {
        if (key.inFile == ConfigKey::InFile::ReadOnly) continue;
        std::string value = key.inFile == ConfigKey::InFile::Zero ? "0" : configValueText(c, key);
        if (fromEnvironment && (key.name == "SocksServer" || key.name == "SocksEnabled")) {
            value = key.name == "SocksServer" ? "" : "0";
        }
        appendLine(out, format("    %.*s=%s", static_cast<int>(key.name.size()), key.name.data(),
                               value.c_str()));
    }

    for (const ServerEntry& s : servers) {
        out += "\nServer\n";
        if (!s.login.empty() && !s.password.empty()) {
            appendLine(out, format("    Name=%s,%s,%s", s.host.c_str(), s.login.c_str(),
                                   s.password.c_str()));
        } else {
            appendLine(out, format("    Name=%s", s.host.c_str()));
        }
        // Only a server with more than one connection has the line, so that a
        // file without any is written back byte for byte.
        if (s.connections != 1) {
            appendLine(out, format("    Connections=%ld", static_cast<long>(s.connections)));
        }
        // The same for compression, off unless asked for.
        if (s.compress) appendLine(out, "    Compress=1");
        appendLine(out, format("    NumGroups=%ld", static_cast<long>(s.groups.size())));
        for (const GroupEntry& g : s.groups) {
            appendLine(out,
                       format("    Group=%s,%" PRId64 ",%ldk,%s,%s", g.name.c_str(), g.nextArticle,
                              static_cast<long>(g.cullSize), g.collapsed ? "Collapsed" : "Expanded",
                              g.skip ? "Skip" : "Include"));
        }
    }
    // The file holds server passwords: owner only.
    return writeFileAtomically(fileName, out, 0600);
}

int checkOutputDir(const Config& c) {
    // Pasted like the group directories are (OutputDir + group), so it tests
    // where the harvest will write.
    std::string probe = c.OutputDir + "quarlen_test.abc";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

void followLogSettings(const Config& c) {
    setLogFile(c.LogFile.c_str());
    setLogEnabled(c.LoggingEnabled);
}

void logOptions(const Config& c) {
    writeLog("Options:");
    for (const ConfigKey* key : dumpedConfigKeys()) {
        std::string value = configValueText(c, *key);
        writeLog("    %.*s=%s", static_cast<int>(key->name.size()), key->name.data(),
                 value.c_str());
    }
}

}  // namespace ql

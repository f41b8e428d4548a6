#include "harvester/launch/MimeTable.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/TextUtil.h"

namespace ql {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line of at most 1023 characters (its line feed included, as
// the table's reader always counted it). The rest of a longer line is read
// and dropped, so that it never turns into an entry of its own.
bool readLine(std::FILE* f, std::string& line) {
    char buf[1024];
    if (std::fgets(buf, sizeof buf, f) == nullptr) return false;
    line.assign(buf);
    if (line.size() == sizeof buf - 1 && line.back() != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// type, extensions and command of one line, or false when the line is no entry.
bool parseLine(std::string_view line, MimeTable::Entry& out) {
    if (line.size() < 4 || line[0] == '#') return false;
    size_t end = line.find('\r');
    if (end == std::string_view::npos) end = line.find('\n');
    line = trim(line.substr(0, end));
    size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    out.type = std::string(line.substr(0, first));
    out.extensions = std::string(line.substr(first + 1, second - first - 1));
    toUpperAscii(out.extensions);
    out.command = std::string(line.substr(second + 1));
    return true;
}

}  // namespace

bool MimeTable::load(const std::string& path) {
    path_ = path;
    entries_.clear();
    File f(std::fopen(path.c_str(), "r"));
    if (!f) return false;
    std::string line;
    Entry entry;
    while (readLine(f.get(), line)) {
        if (parseLine(line, entry)) entries_.push_back(entry);
    }
    return entries_.size() > 1;
}

bool MimeTable::save() const {
    File f(std::fopen(path_.c_str(), "w"));
    if (!f) return false;
    bool ok = std::fputs(kHeader, f.get()) >= 0;
    for (const Entry& e : entries_) {
        ok = ok && std::fprintf(f.get(), "%s %s %s\n", e.type.c_str(), e.extensions.c_str(),
                                e.command.c_str()) >= 0;
    }
    return std::fclose(f.release()) == 0 && ok;
}

bool MimeTable::saveAs(const std::string& path) {
    std::string kept = path;
    std::swap(path_, kept);
    if (save()) return true;
    std::swap(path_, kept);
    return false;
}

bool MimeTable::reload() {
    std::string path = path_;
    return load(path);
}

/*
 * The extensions text is searched for inside the name, not compared with its
 * ending: ".JP" matches a.jpg and a.jpeg alike, and the first entry in file
 * order wins. An occurrence at the name's first character does not count, so
 * a file called ".jpg" is no JPEG. The text holds no blank, but is split at
 * blanks all the same: each piece counts on its own.
 */
std::optional<std::string> MimeTable::commandFor(const std::string& name) const {
    const Entry* fallback = nullptr;
    for (const Entry& e : entries_) {
        if (equalsIgnoreCase(e.type, "Default")) fallback = &e;
        std::string_view rest = e.extensions;
        while (!rest.empty()) {
            size_t blank = rest.find(' ');
            std::string_view piece = rest.substr(0, blank);
            if (!piece.empty() && findIgnoreCase(name, piece, 1) != std::string_view::npos)
                return e.command;
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    }
    if (fallback != nullptr) return fallback->command;
    return std::nullopt;
}

std::optional<size_t> MimeTable::entryForExtension(const std::string& text) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].extensions.find(text) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::optional<std::string> MimeTable::type(size_t i) const {
    if (i >= entries_.size()) return std::nullopt;
    return entries_[i].type;
}

std::optional<std::string> MimeTable::extensions(size_t i) const {
    if (i >= entries_.size()) return std::nullopt;
    return entries_[i].extensions;
}

std::optional<std::string> MimeTable::command(size_t i) const {
    if (i >= entries_.size()) return std::nullopt;
    return entries_[i].command;
}

bool MimeTable::setCommand(size_t i, const std::string& command) {
    if (i >= entries_.size()) return false;
    entries_[i].command = command;
    return true;
}

}  // namespace ql

#include "nntp/Capabilities.h"

#include "common/TextUtil.h"

namespace ql {
namespace {

// The first word of text and what follows it, blanks (space or tab) skipped.
std::string_view nextWord(std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    size_t end = start;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

}  // namespace

void Capabilities::addLine(std::string_view line) {
    if (lines_.size() >= kMaxLines) return;
    line = beforeLineEnd(line);
    if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
    std::string normal;
    for (std::string_view word = nextWord(line); !word.empty(); word = nextWord(line)) {
        if (!normal.empty()) normal += ' ';
        normal += word;
    }
    if (normal.empty()) return;
    toUpperAscii(normal);
    lines_.push_back(std::move(normal));
}

bool Capabilities::has(std::string_view label) const {
    for (const std::string& line : lines_) {
        std::string_view rest = line;
        if (equalsIgnoreCase(nextWord(rest), label)) return true;
    }
    return false;
}

bool Capabilities::has(std::string_view label, std::string_view argument) const {
    for (const std::string& line : lines_) {
        std::string_view rest = line;
        if (!equalsIgnoreCase(nextWord(rest), label)) continue;
        for (std::string_view word = nextWord(rest); !word.empty(); word = nextWord(rest)) {
            if (equalsIgnoreCase(word, argument)) return true;
        }
    }
    return false;
}

}  // namespace ql

/*
 * Splits argument text into words in one pass from left to right. Quoted and unquoted pieces that
 * touch build up the same word, which ends only at an unquoted separator or at the end of the
 * text. Substitution wraps that pass: the marker is swapped for a single character before the
 * split and the value goes in after it, so quotes, blanks and backslashes in the value are never
 * interpreted.
 */
#include "harvester/launch/ShellWords.h"

namespace ql {
namespace {

// The placeholder stands in for the first "%1" while the text is split; a
// NUL never occurs in a command read from a text file or a line edit.
constexpr char kPlaceholder = '\0';

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (isSeparator(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        // Set before quotes are examined, so that '' yields an empty word; a test for an empty
        // string would lose it.
        inWord = true;
        if (c == '\\') {
            // A backslash that ends the text adds nothing; i then passes the size by one, which
            // the loop test tolerates.
            if (i + 1 < text.size() && text[i + 1] != '\n') word += text[i + 1];
            i += 2;
        } else if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            // The size stands in for the missing quote: for 'ab, close is 3 and the length 3 - 0 -
            // 1 = 2.
            if (close == std::string_view::npos) close = text.size();
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\') {
                        word += next;
                        i += 2;
                        continue;
                    }
                    if (next == '\n') {
                        i += 2;
                        continue;
                    }
                }
                // Other backslashes stay, so "a\b" keeps all three characters.
                word += text[i++];
            }
            ++i;
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::vector<std::string> splitShellWords(std::string_view text) {
    return split(text);
}

std::vector<std::string> splitShellWordsWith(std::string_view text, std::string_view value,
                                             bool* placed) {
    size_t at = text.find("%1");
    if (placed != nullptr) *placed = at != std::string_view::npos;
    if (at == std::string_view::npos) return split(text);
    std::string marked(text);
    marked.replace(at, 2, 1, kPlaceholder);
    std::vector<std::string> words = split(marked);
    // With text -f %1 and value a b, the words are -f and a b.
    for (std::string& w : words) {
        size_t p = w.find(kPlaceholder);
        if (p != std::string::npos) {
            w.replace(p, 1, value);
            break;
        }
    }
    return words;
}

}  // namespace ql

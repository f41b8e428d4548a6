#pragma once
// Splitting a command's argument text into words the way a POSIX shell
// splits them, without any of its expansions: blanks, tabs and line ends
// separate words; 'single quotes' keep everything; "double quotes" keep
// everything but a backslash before $ ` " \ or a line end; a backslash
// outside quotes keeps the next character. $, `, *, ~ and the like are
// ordinary characters. An unterminated quote runs to the end of the text.

#include <string>
#include <string_view>
#include <vector>

namespace ql {

std::vector<std::string> splitShellWords(std::string_view text);

// The words of text with the first "%1" (outside or inside quotes) replaced
// by value, which stays inside the one word it lands in whatever characters
// it holds. placed is set when text held a "%1".
std::vector<std::string> splitShellWordsWith(std::string_view text, std::string_view value,
                                             bool* placed = nullptr);

}  // namespace ql

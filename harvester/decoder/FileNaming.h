#pragma once
// Finding the encoding and the file name in an article text, and making a
// name safe and unique in the output directory.

#include <cstdint>
#include <string>
#include <string_view>

namespace ql::naming {

// The lines detectEncoding looks at.
inline constexpr int kMaxExaminedLines = 100;

// Looks at most kMaxExaminedLines lines from p for a marker: 3 "=ybegin ", 0 uuencode or
// 1 xxencode (a data line after a line holding "begin "), 2 a
// "Content-Transfer-Encoding" line before any begin line, 4 none.
int32_t detectEncoding(const char* p, const char* end);

// The file name for the kind, searched from p to the end of the text and
// sanitised (which may leave it empty); false when there is none.
bool getDecodeFilename(const char* p, const char* end, int32_t kind, std::string& name);

// Makes the name valid UTF-8 (charset::toUtf8), then trims blanks, drops
// double quotes, keeps what follows the last '/' that is followed by
// something, turns " / : & ; \ < > % , * = | ? ~ into '_', and last every
// control character.
void sanitizeFilename(std::string& name);

// Offset of the extension's dot in path, or 0 when it has none (a '/' or
// '\' before any dot, a dot only in the first position, or no dot).
size_t findExtension(std::string_view path);

// A name of more than 255 bytes (what a directory entry holds) cut to 250
// at a character boundary, its extension kept, so that mangleFilename's
// number still fits; shorter names stay as they are.
std::string shortenName(std::string_view name);

// While path names something that exists, inserts "(%03d)" before the
// extension (or appends it), counting up from 000 without limit, and logs
// "   Mangling filename to \"%s\"" for each try. A name that the number
// would make too long is shortened first.
void mangleFilename(std::string& path);

// dir + "/" + name (name alone when dir is empty), the name shortened
// (logged) when too long, made unique; name becomes the final file name.
std::string makeOutputPath(std::string& name, const std::string& dir);

}  // namespace ql::naming

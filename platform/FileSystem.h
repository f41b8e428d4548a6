#pragma once
// Files and directories. Paths are plain POSIX paths; a relative path is
// taken against the working directory, which the programs never change.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct DirEntry {
    std::string name;
    uint64_t size = 0;
};

// The plain files of dir with their sizes, sorted by name (bytewise): no
// directories, no hidden files (names starting with '.'), never "." or "..".
// A symbolic link counts as what it points to. Empty when dir cannot be read.
std::vector<DirEntry> listPlainFiles(const std::string& dir);

// Megabytes available to the user on the file system holding path, or its
// nearest existing parent; a relative or empty path means the working
// directory. 0 when the query fails.
long freeMegabytes(const std::string& path);

// Each returns true on success.
bool makeDirectory(
    const std::string& path);  // one level, mode 0755 before umask; true if it exists
bool removeDirectory(const std::string& path);  // only when empty
bool fileExists(const std::string& path);       // anything at path (file, directory, ...)
bool isDirectory(const std::string& path);
bool removeFile(const std::string& path);
bool canReadFile(const std::string& path);                        // path opens for reading
bool renameFile(const std::string& from, const std::string& to);  // replaces an existing `to`

// Copies from to `to` (replaced atomically, with the mode of from); false when
// from cannot be read or `to` not written.
bool copyFile(const std::string& from, const std::string& to);

// Reads the whole file into content; false (and content empty) when it cannot be read.
bool readWholeFile(const std::string& path, std::string& content);

// Writes all of data to fd, again after an interruption or a short write.
// 0 when everything was written, else the errno of the failure (ENOSPC for
// a write that took nothing); written, when given, gets the bytes written.
int writeAll(int fd, std::string_view data, size_t* written = nullptr);

// Replaces path with content: writes a temporary file in the same directory
// with the given mode, flushes it to disk and renames it over path. On any
// failure the old file is left untouched and no temporary file remains. When
// path is a symbolic link, the file it points to is replaced.
// beforeRename, when given, is called with the descriptor of the written
// temporary file just before the rename (a caller may lock it there, so
// that its lock on the file goes on across the rename); false abandons the
// write.
bool writeFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         const std::function<bool(int fd)>& beforeRename = nullptr);

// The same with the content made in pieces, for a file too large to hold
// whole: produce calls write for each piece in order (write returns false
// once a write failed) and returns false to give up.
using PieceWriter = std::function<bool(std::string_view piece)>;
bool writeFileAtomically(const std::string& path,
                         const std::function<bool(const PieceWriter& write)>& produce, mode_t mode,
                         const std::function<bool(int fd)>& beforeRename = nullptr);

// Removes what writeFileAtomically(path) leaves behind when its process is
// killed between creating and renaming its temporary file: plain files beside
// path named after it with ".tmp" and six letters or digits, nothing else.
// Call it only while no other writer of path can be running. The number removed.
int removeAtomicWriteLeftovers(const std::string& path);

}  // namespace ql

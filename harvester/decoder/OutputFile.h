#pragma once
// One decoded file on disk. It is written under a temporary name in the same
// directory and renamed into place only when complete, so a kill never
// leaves a partial file under the final name; a temporary left by a kill is
// removed by removeLeftovers at the next run.

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class OutputFile {
  public:
    // Temporary names start with this (a hidden file: never listed as harvested).
    static constexpr const char* kTemporaryPrefix = ".ql-decoding-";

    OutputFile();
    // Removes the temporary file unless it was renamed into place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside path (a new one: an existing name or
    // a symbolic link is a failure). False when it cannot be created.
    bool create(const std::string& path);
    // Writes everything, closes the file and renames it to the path given
    // to create, never replacing anything there; false (the temporary file
    // removed) when any of it failed. errorNumber() tells why.
    bool writeAndClose(const char* data, size_t size);
    // Writes everything and keeps the file open (for output written in
    // pieces); false when it could not be written, the file still open.
    bool write(const char* data, size_t size);
    // As write, but the bytes are copied and written by a thread of the
    // file's own while the caller goes on (the next piece waits for the one
    // before). A failure shows at a later call: writeBehind, write,
    // writeAndClose. Without a thread or the memory for the copy it writes
    // as write does.
    bool writeBehind(const char* data, size_t size);
    // Closes (when open) and deletes the temporary file.
    void remove();
    // errno of the last failure (ENOSPC, EDQUOT, EFBIG for a full disk).
    int errorNumber() const { return error_; }

    // Deletes the temporary files in dir (plain files only; links are not followed).
    static void removeLeftovers(const std::string& dir);

  private:
    class Behind;
    // Waits for the write behind and ends its thread; false when it failed.
    bool finishBehind();

    std::unique_ptr<Behind> behind_;
    bool plain_ = false;  // writeBehind writes on the caller's thread
    int fd_ = -1;
    std::string path_;       // the final name
    std::string temporary_;  // empty when nothing of ours is left to remove
    int error_ = 0;
};

}  // namespace ql

#pragma once
// One decoded file on disk: created before decoding, written in one go,
// removed again when anything about it failed.

#include <cstddef>
#include <string>

namespace ql {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file (a new one: an existing name or a symbolic link is a
    // failure). False when it cannot be created.
    bool create(const std::string& path);
    // Writes everything (one write call unless the system splits it) and
    // closes the file; false when it could not be written completely.
    bool writeAndClose(const char* data, size_t size);
    // Closes (when open) and deletes the file, when create made it.
    void remove();

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace ql

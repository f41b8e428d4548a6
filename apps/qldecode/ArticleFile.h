#pragma once
// Reading a saved article for qldecode: the whole file as one writable,
// NUL-terminated text, with bare LF line ends turned into CR LF (as a news
// server sends them) when the file has no CR LF at all. A large file is
// mapped privately (changes stay in memory) instead of copied.

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class ArticleFile {
  public:
    ArticleFile() = default;
    ~ArticleFile();
    ArticleFile(const ArticleFile&) = delete;
    ArticleFile& operator=(const ArticleFile&) = delete;

    // False (with errno set) when the file cannot be read, or held in memory
    // (ENOMEM).
    bool read(const std::string& path);

    char* text() { return mapped_ != nullptr ? mapped_ : data_.get(); }
    size_t size() const { return size_; }

  private:
    bool readFile(const std::string& path);
    bool map(int fd, size_t size);
    bool readAll(int fd, size_t sizeHint);
    void unmap();
    void toCrLf();

    std::unique_ptr<char[]> data_;
    char* mapped_ = nullptr;  // a mapping of the file
    size_t mappedLength_ = 0;
    size_t size_ = 0;
};

}  // namespace ql

#pragma once
// Reading a saved article for qldecode: the whole file as one NUL-terminated
// text, with bare LF line ends turned into CR LF (as a news server sends
// them) when the file has no CR LF at all.

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class ArticleFile {
  public:
    // False (with errno set) when the file cannot be read.
    bool read(const std::string& path);

    char* text() { return data_.get(); }
    size_t size() const { return size_; }

  private:
    void toCrLf();

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
};

}  // namespace ql

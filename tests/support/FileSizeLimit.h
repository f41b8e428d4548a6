#pragma once
// Makes every write beyond `bytes` into any file fail (EFBIG) while it lives:
// a disk that is "full" even for root, for tests of failed writes.

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace ql::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(size_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace ql::test

/*
 * Loads a whole article into one heap buffer ending in NUL and gives it CR LF line ends if it has
 * none. read() fills the buffer, growing it as needed, then hands over to toCrLf(), which swaps in
 * a converted copy.
 */
#include "tools/qldecode/ArticleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ql {

bool ArticleFile::read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Saved first because close() may overwrite errno, which the caller relies on.
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // Not zero-filled: the read fills it.
    size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
    data_.reset(new char[capacity]);
    size_ = 0;
    for (;;) {
        // Keeps one byte free for the NUL. A 100-byte file starts with 101, fills 100, then
        // doubles to 202 so that the next read can report the end.
        if (size_ + 1 >= capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity *= 2;
        }
        ssize_t n = ::read(fd, data_.get() + size_, capacity - 1 - size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0) break;
        size_ += static_cast<size_t>(n);
    }
    ::close(fd);
    data_[size_] = '\0';
    if (memmem(data_.get(), size_, "\r\n", 2) == nullptr) toCrLf();
    return true;
}

void ArticleFile::toCrLf() {
    size_t lines = 0;
    for (const char* p = data_.get();
         (p = static_cast<const char*>(std::memchr(p, '\n', size_ - (p - data_.get())))) != nullptr;
         ++p)
        ++lines;
    if (lines == 0) return;
    // One extra byte per LF plus the NUL: "a\nb\n" has 4 bytes and 2 lines, so 7.
    std::unique_ptr<char[]> out(new char[size_ + lines + 1]);
    char* o = out.get();
    for (size_t i = 0; i < size_; ++i) {
        if (data_[i] == '\n') *o++ = '\r';
        *o++ = data_[i];
    }
    *o = '\0';
    size_ = static_cast<size_t>(o - out.get());
    data_ = std::move(out);
}

}  // namespace ql

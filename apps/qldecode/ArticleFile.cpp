#include "apps/qldecode/ArticleFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace ql {
namespace {

constexpr size_t kLargeFile = size_t{1} << 20;

}  // namespace

ArticleFile::~ArticleFile() {
    unmap();
}

bool ArticleFile::read(const std::string& path) {
    try {
        return readFile(path);
    } catch (const std::bad_alloc&) {
        unmap();
        data_.reset();
        errno = ENOMEM;
        return false;
    }
}

bool ArticleFile::readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = err;
        return false;
    }
    auto size = static_cast<size_t>(st.st_size);
    bool ok = false;
    int err = ENOMEM;
    try {
        ok = (S_ISREG(st.st_mode) && map(fd, size)) || readAll(fd, size);
        err = errno;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ::close(fd);
    errno = err;
    if (!ok) return false;
    if (memmem(text(), size_, "\r\n", 2) == nullptr) toCrLf();
    return true;
}

// A mapping whose last page has room after the file's end holds the
// terminating NUL there (the system fills the rest of the page with zeros).
// The decoders write to the text only here and there (joined MIME header
// lines; Base64 bodies are decoded into a buffer of their own), so few pages
// are ever copied. The pages are mapped up front, shared with the page
// cache: one call instead of a fault every 64 KB.
bool ArticleFile::map(int fd, size_t size) {
    auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (size < kLargeFile || size % page == 0) return false;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) return false;
#ifdef MADV_POPULATE_READ
    if (::madvise(m, size, MADV_POPULATE_READ) != 0) ::madvise(m, size, MADV_WILLNEED);
#else
    ::madvise(m, size, MADV_WILLNEED);
#endif
    mapped_ = static_cast<char*>(m);
    size_ = size;
    mappedLength_ = size;
    if (mapped_[size_] == '\0') return true;
    unmap();
    return false;
}

bool ArticleFile::readAll(int fd, size_t sizeHint) {
    // Not zero-filled: the read fills it.
    size_t capacity = sizeHint > 0 ? sizeHint + 1 : 65536;
    data_.reset(new char[capacity]);
    size_ = 0;
    for (;;) {
        if (size_ + 1 >= capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity *= 2;
        }
        ssize_t n = ::read(fd, data_.get() + size_, capacity - 1 - size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        size_ += static_cast<size_t>(n);
    }
    data_[size_] = '\0';
    return true;
}

void ArticleFile::unmap() {
    if (mapped_ != nullptr) ::munmap(mapped_, mappedLength_);
    mapped_ = nullptr;
    mappedLength_ = 0;
}

void ArticleFile::toCrLf() {
    const char* in = text();
    size_t lines = 0;
    for (size_t i = 0; i < size_; ++i) lines += in[i] == '\n';
    if (lines == 0) return;
    std::unique_ptr<char[]> out(new char[size_ + lines + 1]);
    char* o = out.get();
    for (size_t i = 0; i < size_; ++i) {
        if (in[i] == '\n') *o++ = '\r';
        *o++ = in[i];
    }
    *o = '\0';
    unmap();
    size_ = static_cast<size_t>(o - out.get());
    data_ = std::move(out);
}

}  // namespace ql

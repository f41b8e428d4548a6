/*
 * Runs a command list over one loopback connection: connects, reads the greeting, then alternates
 * between topping up the commands in flight and reading one reply. Replies pass through a growing
 * buffer that hands out lines as pointers into itself. A reply's status code decides whether it
 * ends at its first line or at a lone dot. A failed send or receive ends the exchange.
 */
#include "bench/scale/PipelinedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace scale {
namespace {

class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) { buffer_.resize(1 << 20); }
    // The next line (up to its LF) is [begin, end); false at the end of the stream.
    bool line(const char*& begin, size_t& length) {
        while (true) {
            const char* nl =
                static_cast<const char*>(std::memchr(buffer_.data() + pos_, '\n', fill_ - pos_));
            if (nl != nullptr) {
                // Points into buffer_, so a line is valid only until the next call, which may move
                // or reallocate the bytes.
                begin = buffer_.data() + pos_;
                length = static_cast<size_t>(nl - begin) + 1;
                pos_ += length;
                return true;
            }
            std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
            fill_ -= pos_;
            pos_ = 0;
            // Still full after the move means one unfinished line fills the buffer; without growth
            // recv would get length 0, and its 0 would pass for the end of the stream.
            if (fill_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
            ssize_t n = ::recv(fd_, buffer_.data() + fill_, buffer_.size() - fill_, 0);
            if (n <= 0) return false;
            fill_ += static_cast<size_t>(n);
            bytes += static_cast<uint64_t>(n);
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    }
    uint64_t bytes = 0;

  private:
    int fd_;
    std::string buffer_;
    size_t pos_ = 0, fill_ = 0;
};

// A multi-line code missing here would make readReply take the text lines for replies to later
// commands.
bool multiLine(const char* status) {
    return std::strncmp(status, "215", 3) == 0 || std::strncmp(status, "221", 3) == 0 ||
           std::strncmp(status, "222", 3) == 0 || std::strncmp(status, "231", 3) == 0;
}

bool readReply(Reader& r) {
    const char* s = nullptr;
    size_t n = 0;
    if (!r.line(s, n)) return false;
    if (!multiLine(s)) return true;
    while (r.line(s, n)) {
        if (n >= 2 && s[0] == '.' && (s[1] == '\r' || s[1] == '\n')) return true;
    }
    return false;
}

bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool runPipelined(int port, const std::vector<std::string>& commands, size_t window,
                  uint64_t& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    Reader reader(fd);
    bool ok = readReply(reader);
    size_t sent = 0, answered = 0;
    while (ok && answered < commands.size()) {
        // With a window of 16 the first batch is commands 0 to 15; each reply then frees one
        // place, so later batches hold one command.
        std::string batch;
        while (sent < commands.size() && sent - answered < window) batch += commands[sent++];
        if (!batch.empty() && !sendAll(fd, batch)) ok = false;
        if (ok) ok = readReply(reader);
        ++answered;
    }
    // The reply to quit isn't read, so it doesn't count in bytes.
    sendAll(fd, "quit\r\n");
    ::close(fd);
    bytes = reader.bytes;
    return ok;
}

}  // namespace scale

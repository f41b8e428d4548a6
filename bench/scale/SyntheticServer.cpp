/*
 * Answers a small set of news commands on a loopback port with articles and lists computed on
 * demand, so large groups take no storage. The constructor binds and starts a detached accept
 * thread, which gives each connection a thread of its own running the command loop in serve(). A
 * file article's content depends only on its number, so a caller can rebuild the expected bytes
 * and compare. Replies gather in Connection and go out when enough wait, before a receive or at
 * quit. The detached threads use the server object, which must outlive them.
 */
#include "bench/scale/SyntheticServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace scale {
namespace {

constexpr size_t kFileSize = 4000;
constexpr size_t kYencLine = 128;
constexpr size_t kFlushAt = 64 * 1024;

// Buffered replies, sent when 64 KB wait or before the next receive.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    // Owns fd. Closing doesn't flush, so code that leaves early must call flush() first.
    ~Connection() { ::close(fd_); }
    void put(const std::string& s) {
        out_ += s;
        if (out_.size() >= kFlushAt) flush();
    }
    void put(const char* s, size_t n) {
        out_.append(s, n);
        if (out_.size() >= kFlushAt) flush();
    }
    // Sends all of out_ or marks the connection dead; out_ is emptied either way, so replies don't
    // pile up for a peer that has gone. MSG_NOSIGNAL makes a closed connection an error return
    // instead of a SIGPIPE.
    void flush() {
        size_t done = 0;
        while (done < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                dead_ = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        out_.clear();
    }
    // The next command line without its CR LF; false at the end.
    bool line(std::string& l) {
        while (true) {
            size_t nl = in_.find('\n', pos_);
            if (nl != std::string::npos) {
                l.assign(in_, pos_, nl - pos_);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                pos_ = nl + 1;
                return true;
            }
            // No complete line is left: drop what was consumed and keep the start of a cut-off
            // command for the next bytes to complete.
            in_.erase(0, pos_);
            pos_ = 0;
            // Must come before recv: the client may be waiting for these replies before it sends
            // more, and both sides would then wait for each other. While in_ still holds complete
            // commands, their replies gather instead.
            flush();
            if (dead_) return false;
            char buffer[65536];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            in_.append(buffer, static_cast<size_t>(n));
            // Linux doesn't keep quick ACKs on for good, so the option is set again after each
            // receive.
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    }

  private:
    int fd_;
    std::string in_, out_;
    size_t pos_ = 0;
    bool dead_ = false;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

std::string u64(uint64_t v) {
    return std::to_string(v);
}

// The yEnc text of a file article: letters only, so no escapes.
std::string yencBody(const std::string& name, uint64_t article) {
    std::string data = SyntheticServer::fileBytes(article);
    std::string out =
        "=ybegin line=128 size=" + std::to_string(kFileSize) + " name=" + name + "\r\n";
    // 4,000 bytes make 31 lines of 128 characters and a last one of 32.
    for (size_t i = 0; i < data.size(); i += kYencLine) {
        for (size_t j = i; j < i + kYencLine && j < data.size(); ++j) {
            out += static_cast<char>(static_cast<unsigned char>(data[j]) + 42);
        }
        out += "\r\n";
    }
    out += "=yend size=" + std::to_string(kFileSize) + "\r\n";
    return out;
}

long lineCount(const std::string& s) {
    long n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

std::string subjectOf(const SyntheticGroup& g, uint64_t article) {
    if (g.kind == SyntheticGroup::Kind::small) return "small post " + u64(article);
    return "file " + u64(article) + " - " + SyntheticServer::fileName(g.name, article) + " yEnc";
}

long linesOf(const SyntheticGroup& g, uint64_t article) {
    if (g.kind == SyntheticGroup::Kind::small) return 10;
    // Counted from the generated text, so that the number agrees with what BODY sends: 32 data
    // lines plus =ybegin and =yend make 34.
    return lineCount(yencBody(SyntheticServer::fileName(g.name, article), article));
}

// Reads "7" as 7 to 7, "7-12" as both ends and "7-" as 7 to UINT64_MAX, which the xhdr loop cuts
// at the group's last article. False when the text doesn't start with a number.
bool parseRange(const std::string& text, uint64_t& a, uint64_t& b) {
    char* end = nullptr;
    a = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    b = a;
    if (*end == '-') b = *(end + 1) == '\0' ? UINT64_MAX : std::strtoull(end + 1, nullptr, 10);
    return true;
}

}  // namespace

SyntheticServer::SyntheticServer(std::vector<SyntheticGroup> groups, uint64_t listGroups)
    : groups_(std::move(groups)), listGroups_(listGroups) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port; getsockname then writes it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("synthetic server: listen");
        std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    // The socket is already listening, so a client can connect as soon as the constructor returns,
    // even before the thread reaches accept.
    std::thread([this] { acceptLoop(); }).detach();
}

std::string SyntheticServer::fileName(const std::string& group, uint64_t article) {
    return "new." + group + "." + u64(article) + ".bin";
}

std::string SyntheticServer::fileBytes(uint64_t article) {
    std::string data(kFileSize, '\0');
    // The + 1 gives article 0 a nonzero seed; the xorshift steps below would never leave zero.
    uint64_t x = article * 0x9e3779b97f4a7c15ULL + 1;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Bytes run from 97 - 42 = 55 to 122 - 42 = 80. yencBody adds the 42 back and gets 'a' to
        // 'z', so no data line starts with a dot that would need doubling.
        c = static_cast<char>('a' + x % 26 - 42);
    }
    return data;
}

std::string SyntheticServer::listName(uint64_t index) {
    // Odd multiplier: a bijection, so the names are distinct and unsorted.
    const auto scrambled = static_cast<uint32_t>(index * 2654435761u);
    char name[64];
    std::snprintf(name, sizeof name, "alt.binaries.scale.%08" PRIx32, scrambled);
    return name;
}

// The result points into groups_, so it holds only while that vector is unchanged; serve() keeps
// it from one command to the next.
const SyntheticGroup* SyntheticServer::find(const std::string& name) const {
    for (const SyntheticGroup& g : groups_) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

void SyntheticServer::acceptLoop() {
    while (true) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([this, fd] { serve(fd); }).detach();
    }
}

void SyntheticServer::serve(int fd) {
    Connection c(fd);
    c.put("200 synthetic news server ready\r\n");
    // Selected by GROUP for this connection alone; xhdr, head and body refuse to answer without
    // it.
    const SyntheticGroup* group = nullptr;
    std::string line;
    while (c.line(line)) {
        const std::string l = lower(line);
        const size_t blank = l.find(' ');
        const std::string verb = l.substr(0, blank);
        // Cut from line, not from the lowercased l: verbs match in either case, but group names
        // must match exactly.
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (verb == "group") {
            // An unknown name also drops the group selected before.
            group = find(rest);
            if (group == nullptr) {
                c.put("411 no such group\r\n");
            } else {
                // 1 to 10000 counts 10000; a last below first means an empty group, where the
                // subtraction would wrap.
                const uint64_t count =
                    group->last >= group->first ? group->last - group->first + 1 : 0;
                c.put("211 " + u64(count) + " " + u64(group->first) + " " + u64(group->last) + " " +
                      group->name + "\r\n");
            }
        } else if (verb == "xhdr") {
            const size_t space = rest.find(' ');
            const std::string field = lower(rest.substr(0, space));
            uint64_t a = 0, b = 0;
            if (group == nullptr) {
                c.put("412 no group selected\r\n");
            } else if (space == std::string::npos || !parseRange(rest.substr(space + 1), a, b) ||
                       (field != "lines" && field != "subject")) {
                c.put("501 bad xhdr\r\n");
            } else {
                c.put("221 " + field + " follows\r\n");
                // Cut to the group's own numbers, so an open range ends at its last article and a
                // range outside it gives an empty list, not an error.
                for (uint64_t n = std::max(a, group->first); n <= std::min(b, group->last); ++n) {
                    c.put(u64(n) + " " +
                          (field == "lines" ? std::to_string(linesOf(*group, n))
                                            : subjectOf(*group, n)) +
                          "\r\n");
                }
                c.put(".\r\n");
            }
        } else if (verb == "head" || verb == "body") {
            uint64_t n = 0, b = 0;
            // parseRange must run before the comparisons, since it sets n. A missing number gives
            // 423 as well.
            if (group == nullptr || !parseRange(rest, n, b) || n < group->first ||
                n > group->last) {
                c.put("423 no such article\r\n");
                continue;
            }
            const std::string id = "<" + u64(n) + "@" + group->name + ">";
            if (verb == "head") {
                c.put("221 " + u64(n) + " " + id + "\r\nFrom: bench@example.com\r\nSubject: " +
                      subjectOf(*group, n) + "\r\nMessage-ID: " + id +
                      "\r\nLines: " + std::to_string(linesOf(*group, n)) + "\r\n.\r\n");
            } else if (group->kind == SyntheticGroup::Kind::small) {
                c.put("222 " + u64(n) + " " + id + "\r\n");
                for (int i = 0; i < 10; ++i) c.put("small body line\r\n");
                c.put(".\r\n");
            } else {
                c.put("222 " + u64(n) + " " + id + "\r\n" + yencBody(fileName(group->name, n), n) +
                      ".\r\n");
            }
        } else if (verb == "list") {
            c.put("215 list follows\r\n");
            // Read once, so that one reply keeps one length even if the setting changes while it
            // is being sent.
            const uint64_t total = listGroups_;
            for (uint64_t i = 0; i < total; ++i) c.put(listName(i) + " 2000 1 y\r\n");
            c.put(".\r\n");
        } else if (verb == "newgroups") {
            // The lone dot is needed even with nothing to list: 231 announces a multi-line reply,
            // and a client reads on until it.
            c.put("231 no new groups\r\n.\r\n");
        } else if (verb == "mode") {
            c.put("200 reader\r\n");
        } else if (verb == "quit") {
            c.put("205 bye\r\n");
            // Returning skips the flush in line(), and the destructor only closes, so without this
            // the goodbye and any replies still waiting would be lost.
            c.flush();
            return;
        } else {
            c.put("500 what?\r\n");
        }
    }
}

}  // namespace scale

// A delay proxy on loopback for the latency benchmark: accepts connections
// on 127.0.0.1, connects each to the target and forwards both directions,
// each with a fixed one-way delay (half the round trip). Every socket has
// TCP_NODELAY and TCP_QUICKACK (set again after each receive), so the proxy
// adds no waits of its own; a reader thread per direction takes whatever
// arrives at once, so the senders are never held back by the delay.
// --rate caps each connection's server-to-client stream at R MB/s (MB of
// 1,048,576 bytes), as providers shape each connection: a token bucket per
// connection, applied after the delay, and a small queue behind it so that
// the server is held back as a shaper holds it.
//
//   ql_delay_proxy [--rate R] LISTEN_PORT HOST:PORT RTT_MS  (prints "listening on PORT")
//   ql_delay_proxy [--rate R] --measure [MEGABYTES]         (its own throughput, RTT 0 and 10 ms)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 256 * 1024;
// Held back in one direction at most; beyond it the reader waits.
constexpr size_t kMaxHeld = size_t{512} << 20;
// A capped direction sends in slices of this size, and its bucket holds at
// most one slice of credit: bursts stay short, as a shaper's do.
constexpr size_t kSlice = 64 * 1024;

// The rate cap of one connection's direction (0: none).
class Bucket {
  public:
    explicit Bucket(double bytesPerSecond) : rate_(bytesPerSecond) {}
    bool capped() const { return rate_ > 0; }

    // Waits until n more bytes may leave.
    void take(size_t n) {
        auto now = Clock::now();
        auto burst = std::chrono::duration<double>(static_cast<double>(kSlice) / rate_);
        auto floor = now - std::chrono::duration_cast<Clock::duration>(burst);
        if (spent_ < floor) spent_ = floor;
        spent_ += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / rate_));
        if (spent_ > now) std::this_thread::sleep_until(spent_);
    }

  private:
    double rate_;
    Clock::time_point spent_{};  // the time up to which the rate is used up
};

// TCP_NODELAY stays on once set, but the kernel may drop TCP_QUICKACK by itself, so
// Direction::read() repeats the second option only.
void tune(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Port 0 lets the kernel choose a free port, which portOf() reads back. A failure ends the
// process, so callers get a listening socket and need no check.
int listenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// The host must be a dotted IPv4 address, as inet_pton looks up no names. On a failed connect the
// socket is closed here and -1 returned.
int connectTo(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    tune(fd);
    return fd;
}

// send may take only part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a signal.
bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// One direction: chunks as they arrived, each with the time it may leave.
class Direction {
  public:
    Direction(int from, int to, Clock::duration delay, double rate = 0)
        : from_(from), to_(to), delay_(delay), bucket_(rate), maxHeld_(kMaxHeld) {
        // Room for what the delay holds at the capped rate, and a little more.
        if (bucket_.capped())
            maxHeld_ = std::min(
                kMaxHeld, (size_t{4} << 20) + static_cast<size_t>(rate * (delay_seconds() + 0.1)));
    }

    void read() {
        for (;;) {
            auto chunk = std::make_unique<std::vector<char>>(kChunk);
            ssize_t n = recv(from_, chunk->data(), chunk->size(), 0);
            int one = 1;
            setsockopt(from_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            std::unique_lock<std::mutex> lock(mutex_);
            if (n <= 0) {
                done_ = true;
                ready_.notify_all();
                return;
            }
            // A short read keeps only its bytes, so that what is held is what is counted.
            if (static_cast<size_t>(n) < kChunk / 2)
                chunk = std::make_unique<std::vector<char>>(chunk->begin(), chunk->begin() + n);
            else
                chunk->resize(static_cast<size_t>(n));
            room_.wait(lock, [&] { return held_ < maxHeld_ || failed_; });
            if (failed_) return;
            held_ += static_cast<size_t>(n);
            queue_.push_back({Clock::now() + delay_, std::move(chunk)});
            ready_.notify_all();
        }
    }

    void write() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty()) break;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            std::this_thread::sleep_until(item.due);
            bool ok = send(*item.bytes);
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= item.bytes->size();
            room_.notify_all();
            if (!ok) {
                failed_ = true;
                shutdown(from_, SHUT_RDWR);
                return;
            }
        }
        shutdown(to_, SHUT_WR);
    }

  private:
    struct Item {
        Clock::time_point due;
        std::unique_ptr<std::vector<char>> bytes;
    };

    double delay_seconds() const { return std::chrono::duration<double>(delay_).count(); }

    bool send(const std::vector<char>& bytes) {
        if (!bucket_.capped()) return sendAll(to_, bytes.data(), bytes.size());
        for (size_t at = 0; at < bytes.size(); at += kSlice) {
            size_t n = std::min(kSlice, bytes.size() - at);
            bucket_.take(n);
            if (!sendAll(to_, bytes.data() + at, n)) return false;
        }
        return true;
    }

    int from_, to_;
    Clock::duration delay_;
    Bucket bucket_;
    size_t maxHeld_;
    std::mutex mutex_;
    // ready_ wakes the writer, room_ the reader; the fields below are guarded by mutex_.
    std::condition_variable ready_, room_;
    std::deque<Item> queue_;
    size_t held_ = 0;
    bool done_ = false, failed_ = false;
};

// One proxied connection: both directions, then both sockets closed.
void relay(int client, std::string host, int port, Clock::duration delay, double rate) {
    tune(client);
    int server = connectTo(host, port);
    if (server < 0) {
        close(client);
        return;
    }
    Direction up(client, server, delay), down(server, client, delay, rate);
    std::thread t1([&] { up.read(); }), t2([&] { up.write(); }), t3([&] { down.read(); }),
        t4([&] { down.write(); });
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    close(client);
    close(server);
}

void serve(int listener, const std::string& host, int port, Clock::duration delay, double rate) {
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::thread(relay, c, host, port, delay, rate).detach();
    }
}

// Through the proxy: a source sends `bytes` on accept, the client counts them.
double measure(size_t bytes, int rttMs, double rate) {
    int source = listenOn(0);
    int proxy = listenOn(0);
    std::thread([=] {
        int c = accept(source, nullptr, nullptr);
        tune(c);
        std::vector<char> block(1 << 20, 'x');
        for (size_t sent = 0; sent < bytes; sent += block.size())
            if (!sendAll(c, block.data(), std::min(block.size(), bytes - sent))) break;
        shutdown(c, SHUT_WR);
        char b;
        while (recv(c, &b, 1, 0) > 0) {
        }
        close(c);
    }).detach();
    std::thread(serve, proxy, "127.0.0.1", portOf(source),
                Clock::duration(std::chrono::milliseconds(rttMs) / 2), rate)
        .detach();
    int fd = connectTo("127.0.0.1", portOf(proxy));
    std::vector<char> buffer(1 << 20);
    size_t got = 0;
    Clock::time_point first{};
    for (;;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (got == 0) first = Clock::now();
        got += static_cast<size_t>(n);
    }
    double secs = std::chrono::duration<double>(Clock::now() - first).count();
    close(fd);
    if (got != bytes) std::fprintf(stderr, "received %zu of %zu bytes\n", got, bytes);
    return static_cast<double>(got) / 1048576.0 / secs;
}

}  // namespace

int usage() {
    std::fprintf(stderr,
                 "usage: ql_delay_proxy [--rate MB_PER_S] LISTEN_PORT HOST:PORT RTT_MS\n"
                 "       ql_delay_proxy [--rate MB_PER_S] --measure [MEGABYTES]\n");
    return 2;
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    double rate = 0;  // bytes per second a connection, server to client; 0: no cap
    if (argc >= 3 && std::strcmp(argv[1], "--rate") == 0) {
        char* end = nullptr;
        double mb = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(mb >= 0)) return usage();
        rate = mb * 1048576.0;
        argc -= 2;
        argv += 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0) {
        size_t mb = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 4000;
        for (int rtt : {0, 10}) {
            double got = measure(mb * 1048576, rtt, rate);
            std::printf("delay proxy, RTT %2d ms%s: %zu MB in one direction at %.1f MB/s\n", rtt,
                        rate > 0 ? ", capped" : "", mb, got);
        }
        return 0;
    }
    if (argc != 4) return usage();
    std::string target = argv[2];
    size_t colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    int port = std::atoi(target.c_str() + colon + 1);
    int listener = listenOn(std::atoi(argv[1]));
    std::printf("listening on %d\n", portOf(listener));
    std::fflush(stdout);
    serve(listener, host, port, std::chrono::microseconds(std::atoi(argv[3]) * 1000 / 2), rate);
}

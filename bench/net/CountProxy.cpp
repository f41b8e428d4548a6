// A counting proxy for the compression benchmark: accepts connections on
// 127.0.0.1, connects each to the target and forwards both directions
// unchanged, counting the bytes. After each connection ends it prints the
// totals so far, so the last line is the run's bytes on the wire.
//
//   ql_count_proxy LISTEN_PORT HOST:PORT   (prints "listening on PORT", then
//                                           "total: N to the client, M to the server")

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned long long> toClient{0}, toServer{0};
std::mutex printLock;

void setOptions(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Copies from one socket to the other until either ends; counts into total.
void pump(int from, int to, std::atomic<unsigned long long>& total) {
    std::vector<char> buffer(256 * 1024);
    while (true) {
        ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        int one = 1;
        setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        ssize_t sent = 0;
        while (sent < n) {
            ssize_t m = send(to, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) break;
            sent += m;
        }
        total += static_cast<unsigned long long>(sent);
        if (sent < n) break;
    }
    shutdown(to, SHUT_WR);
    shutdown(from, SHUT_RD);
}

int connectTo(const sockaddr_in& target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    setOptions(fd);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ql_count_proxy LISTEN_PORT HOST:PORT\n");
        return 2;
    }
    const std::string target = argv[2];
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos) return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr) != 1) return 2;

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    socklen_t length = sizeof at;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        std::perror("ql_count_proxy");
        return 1;
    }
    std::printf("listening on %d\n", ntohs(at.sin_port));
    std::fflush(stdout);
    while (true) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        setOptions(client);
        std::thread([client, to] {
            int server = connectTo(to);
            if (server >= 0) {
                std::thread back(pump, server, client, std::ref(toClient));
                pump(client, server, toServer);
                back.join();
                close(server);
            }
            close(client);
            std::lock_guard<std::mutex> guard(printLock);
            std::printf("total: %llu to the client, %llu to the server\n", toClient.load(),
                        toServer.load());
            std::fflush(stdout);
        }).detach();
    }
}

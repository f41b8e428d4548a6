// The floor of the harvest benchmark: fetches article bodies one BODY command
// at a time over one connection and only counts the bytes.
//
//   ql_raw_reader HOST:PORT GROUP FIRST LAST

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fd = -1;

void quickAck() {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool sendAll(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the response ends with `end`; returns the bytes read, -1 on error.
long long readUntil(const char* end) {
    static char buffer[1 << 16];
    const size_t endLength = std::strlen(end);
    char tail[8] = {0};
    size_t tailLength = 0;
    long long total = 0;
    while (true) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return -1;
        quickAck();
        total += n;
        // Keep the last bytes of the stream to find the end across receives.
        for (ssize_t i = n > 8 ? n - 8 : 0; i < n; ++i) {
            if (tailLength == sizeof tail) {
                std::memmove(tail, tail + 1, sizeof tail - 1);
                tailLength--;
            }
            tail[tailLength++] = buffer[i];
        }
        if (tailLength >= endLength &&
            std::memcmp(tail + tailLength - endLength, end, endLength) == 0) {
            return total;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ql_raw_reader HOST:PORT GROUP FIRST LAST\n");
        return 2;
    }
    std::string server = argv[1];
    size_t colon = server.rfind(':');
    std::string host = server.substr(0, colon);
    int port = colon == std::string::npos ? 119 : std::atoi(server.c_str() + colon + 1);
    long first = std::atol(argv[3]), last = std::atol(argv[4]);

    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    if (readUntil("\r\n") < 0) return 1;
    if (!sendAll(std::string("group ") + argv[2] + "\r\n") || readUntil("\r\n") < 0) return 1;
    long long bytes = 0;
    for (long n = first; n <= last; ++n) {
        if (!sendAll("body " + std::to_string(n) + "\r\n")) return 1;
        long long got = readUntil("\r\n.\r\n");
        if (got < 0) return 1;
        bytes += got;
    }
    std::printf("%lld\n", bytes);
    close(fd);
    return 0;
}

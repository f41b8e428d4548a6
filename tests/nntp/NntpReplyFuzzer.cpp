// libFuzzer target: random server output as the replies to a session of
// NntpClient and a serial PipelinedFetch (greeting, CAPABILITIES, MODE
// READER, COMPRESS, GROUP, XHDR, HEAD, BODY, LIST) over loopback. Built by
// scripts/checks/fuzz-parsers.sh.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ActivityLog.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"

namespace {

// Leaves the port in the zeroed address at 0, so the kernel picks a free one, which getsockname
// then reads back into port. Any failure aborts, because no input could be tried without the
// socket.
int listener(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Sends the input, ends its side, and reads what the client sends until it closes.
void serveOnce(int server, const uint8_t* data, size_t size) {
    int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        // The client may hang up while input is still being sent. MSG_NOSIGNAL turns that into an
        // error return, where SIGPIPE would end the whole fuzzing process.
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // Draining until the client closes matters: closing a socket with unread bytes can reset the
    // connection and cost the client replies it has not read yet.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t port = 0;
    static const int server = listener(port);
    static const bool logOff = [] {
        ql::setLogFile("/dev/null");
        ql::setLogEnabled(1);  // every message formatted, written nowhere
        return true;
    }();
    (void)logOff;
    std::thread peer(serveOnce, server, data, size);
    {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // Asking for compression lets a listed COMPRESS and its 206 feed the
        // rest of the input to the inflater.
        ql::NntpOptions options;
        options.compress = true;
        ql::NntpClient client(host.c_str(), 0, options);
        if (client.open() != 0) {
            client.login("user", "password");
            client.setGroup("alt.fuzz");
            {
                ql::PipelinedFetch fetch(client.connection(), true, nullptr);
                fetch.setXhdrBatchSize(4);
                fetch.getHeader(1);
                fetch.getHeader(2);
                fetch.getLongHead(3);
                fetch.getBody(4, 0, nullptr, 0.0);
                fetch.getBody(
                    5, 10, [](int, int, float) { return 1; }, 0.0);
            }
            auto ignore = [](std::string_view) {};
            client.getGroupList(nullptr, nullptr, ignore, nullptr);
            client.getGroupList(nullptr, "260101 000000", ignore, nullptr);
        }
        client.close();
    }
    peer.join();
    return 0;
}

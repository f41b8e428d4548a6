/*
 * Passes TCP bytes between clients and one server, and breaks the first connection after a set
 * number of server bytes; later ones run uncut. One thread accepts clients and starts a carrier
 * thread for each. The destructor sets quit_, which the loops test between polls of 50 ms, and
 * joins the acceptor before the carriers, because the acceptor adds to carriers_.
 */
#include "tests/support/CuttingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/LoopbackSocket.h"

namespace ql::test {

CuttingRelay::CuttingRelay(const std::string& target, size_t cutAfter) : cutAfter_(cutAfter) {
    const size_t colon = target.rfind(':');
    host_ = target.substr(0, colon);
    targetPort_ = static_cast<uint16_t>(std::stoi(target.substr(colon + 1)));
    listen_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
    quit_ = true;
    acceptor_.join();
    for (std::thread& t : carriers_) t.join();
    close(listen_);
}

void CuttingRelay::acceptLoop() {
    while (!quit_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        const bool first = relayed_++ == 0;
        carriers_.emplace_back([this, fd, first] { carry(fd, first); });
    }
}

void CuttingRelay::carry(int client, bool first) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(targetPort_);
    inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(server);
        close(client);
        return;
    }
    size_t fromServer = 0;
    char buffer[16384];
    bool open = true;
    while (open && !quit_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const int from = p[i].fd, to = i == 0 ? server : client;
            size_t room = sizeof buffer;
            // The first connection: only up to the cut.
            if (first && from == server) room = std::min(room, cutAfter_ - fromServer);
            ssize_t n = recv(from, buffer, room, 0);
            if (n <= 0 || !sendAll(to, buffer, static_cast<size_t>(n))) {
                open = false;
                break;
            }
            if (from == server) fromServer += static_cast<size_t>(n);
            // With a cut at 20000, the first read takes at most 16384 bytes. If it is full, the
            // next has room for 3616, so the client never gets a byte past the cut. Bytes from the
            // client don't count.
            if (first && fromServer >= cutAfter_) {
                cut_ = true;
                open = false;
            }
        }
    }
    shutdown(client, SHUT_RDWR);
    close(client);
    close(server);
}

}  // namespace ql::test

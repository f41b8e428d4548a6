#pragma once
// Sockets of the test servers on loopback.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ql::test {

// A listening socket on 127.0.0.1 at a port the kernel picks (set in port).
int listenOnLoopback(uint16_t& port);
// All of data, unless the peer is gone (false).
bool sendAll(int fd, const char* data, size_t size);
inline bool sendAll(int fd, const std::string& text) {
    return sendAll(fd, text.data(), text.size());
}

}  // namespace ql::test

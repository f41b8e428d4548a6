#pragma once
// A relay on loopback in front of a real server: every connection made to it
// is carried to the server, and the first one is cut off (both ways, as a
// killed connection) once `cutAfter` bytes of the server's have gone through
// it. Every loop is bounded by poll timeouts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ql::test {

class CuttingRelay {
  public:
    // target: "127.0.0.1:port".
    CuttingRelay(const std::string& target, size_t cutAfter);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    bool cut() const { return cut_; }
    int relayed() const { return relayed_; }

  private:
    void acceptLoop();
    void carry(int client, bool first);

    std::string host_;
    uint16_t targetPort_ = 0;
    size_t cutAfter_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false}, cut_{false};
    std::atomic<int> relayed_{0};
    std::thread acceptor_;
    std::vector<std::thread> carriers_;  // the acceptor's alone until it ends
};

}  // namespace ql::test

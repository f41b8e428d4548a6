#pragma once
// A news server for the tests of several connections: one group of articles
// served to at most `allowed` connections at a time (later ones get 502 and
// are closed), each connection numbered in the order it was accepted. It can
// drop a connection in the middle of a reply, hold one's bodies, or ask one
// for a log-in again in the middle of a burst, and it counts the BODY
// commands it saw and the bodies it sent whole. Every loop is bounded by
// poll timeouts.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ql::test {

class PoolServer {
  public:
    PoolServer(std::string group, std::vector<std::string> bodies, int allowed);
    ~PoolServer();
    PoolServer(const PoolServer&) = delete;
    PoolServer& operator=(const PoolServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void setAllowed(int allowed) { allowed_ = allowed; }
    // Another group with the same articles (before the client asks for it).
    void alsoServe(std::string group) { others_.push_back(std::move(group)); }
    // The BODY commands each connection received.
    std::map<int, std::vector<long>> bodies();
    // By article: the BODY commands seen, and the bodies sent whole.
    std::map<long, int> bodiesAsked();
    std::map<long, int> bodiesSent();
    int refused() const { return refused_; }
    int accepted() const { return accepted_; }
    // The AUTHINFO PASS commands each connection sent.
    std::map<int, int> logins();
    // The BODY commands each connection sent outside the group (before its
    // GROUP, or after a GROUP of another).
    std::map<int, int> bodiesInOtherGroups();
    // XHDR replies on the first connection wait this long: the others are
    // open before the walk knows which articles to spread over them.
    void delayXhdr(std::chrono::milliseconds delay) {
        xhdrDelayMs_ = static_cast<int>(delay.count());
    }
    // BODY commands on this connection are never answered.
    void holdBodiesOn(int number) { holdBodiesOn_ = number; }
    // The nth BODY command on this connection (1: the first) gets the first
    // `cut` bytes of its reply, then the end of the stream (once; one drop a
    // connection).
    void dropOn(int number, int nth, size_t cut);
    // The nth BODY command on this connection (after the first) gets the
    // reply of the article of the BODY before it, its number and all.
    void duplicateOn(int number, int nth) {
        duplicateOn_ = number;
        duplicateNth_ = nth;
    }
    // This connection's stream ends after the reply of its nth command after
    // its GROUP (as a server ends an idle connection).
    void closeAfter(int number, int nth) {
        closeOn_ = number;
        closeNth_ = nth;
    }
    // The nth command on this connection after its GROUP gets 480; the
    // commands after it that it had already received get 480 too.
    void askLoginOn(int number, int nth, std::string user, std::string password);

  private:
    struct Session;
    void acceptLoop();
    void session(int fd, int number);
    std::string answer(const std::string& line, Session& s);
    int lineCount(long n) const;

    std::string group_;
    std::vector<std::string> others_;
    std::vector<std::string> bodies_;
    std::atomic<int> allowed_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<int> active_{0}, refused_{0}, accepted_{0}, holdBodiesOn_{0}, xhdrDelayMs_{0};
    std::atomic<int> closeOn_{0}, closeNth_{0}, duplicateOn_{0}, duplicateNth_{0};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;  // the acceptor's alone until it ends
    std::mutex lock_;
    std::map<int, std::vector<long>> bodyCommands_;
    std::map<long, int> asked_, sent_;
    std::map<int, int> logins_, otherBodies_;
    std::map<int, std::pair<int, size_t>> drops_;  // by connection: nth BODY, cut
    int loginOn_ = 0, loginNth_ = 0;
    std::string user_, password_;
};

}  // namespace ql::test

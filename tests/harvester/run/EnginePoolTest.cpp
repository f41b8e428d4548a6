// Several connections to one server: a server that takes two at a time and
// answers 502 to the rest; the group is harvested over the two it allowed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "tests/harvester/run/HarvestFixture.h"
#include "tests/support/NewsText.h"
#include "tests/support/RandomBytes.h"

namespace ql::test {
namespace {

// Serves one group of articles to at most `allowed` connections at a time;
// later ones get 502 and are closed. Every loop is bounded by poll timeouts.
class LimitedServer {
  public:
    LimitedServer(std::string group, std::vector<std::string> bodies, int allowed)
        : group_(std::move(group)), bodies_(std::move(bodies)), allowed_(allowed) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listen_, 16);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LimitedServer() {
        quit_ = true;
        acceptor_.join();
        for (std::thread& t : sessions_) t.join();
        close(listen_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The BODY commands each connection (by the order it was accepted) received.
    std::map<int, std::vector<long>> bodies() {
        std::lock_guard<std::mutex> guard(lock_);
        return bodyCommands_;
    }
    int refused() const { return refused_; }
    // BODY commands on this connection are never answered.
    void holdBodiesOn(int number) { holdBodiesOn_ = number; }
    // The first BODY command on this connection closes it instead of an answer.
    void dropOnceOn(int number) { dropOnceOn_ = number; }

  private:
    void acceptLoop() {
        int number = 0;
        while (!quit_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            if (active_ >= allowed_) {
                sendAll(fd, "502 too many connections\r\n");
                close(fd);
                ++refused_;
                continue;
            }
            ++active_;
            sessions_.emplace_back([this, fd, n = ++number] { session(fd, n); });
        }
    }
    static void sendAll(int fd, const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    std::string answer(const std::string& line, int number, bool& quit) {
        const long last = static_cast<long>(bodies_.size());
        long a = 0, b = 0;
        char field[16] = {};
        if (number == held_) return std::string();  // silent from the held body on
        if (line == "quit") {
            quit = true;
            return "205 bye\r\n";
        }
        if (line == "group " + group_)
            return format("211 %ld 1 %ld %s\r\n", last, last, group_.c_str());
        if (std::sscanf(line.c_str(), "xhdr %15s %ld-%ld", field, &a, &b) == 3) {
            std::string reply = "221 follows\r\n";
            for (long n = a; n <= std::min(b, last); ++n) {
                if (std::string(field) == "lines") {
                    reply += format("%ld %d\r\n", n, lineCount(n));
                } else {
                    reply += format("%ld file%ld.bin\r\n", n, n);
                }
            }
            return reply + ".\r\n";
        }
        if (std::sscanf(line.c_str(), "head %ld", &a) == 1 && a >= 1 && a <= last) {
            return format(
                "221 %ld <a%ld@pool>\r\nSubject: file%ld.bin\r\nFrom: p@example.com\r\n"
                "Lines: %d\r\n.\r\n",
                a, a, a, lineCount(a));
        }
        if (std::sscanf(line.c_str(), "body %ld", &a) == 1 && a >= 1 && a <= last) {
            std::lock_guard<std::mutex> guard(lock_);
            bodyCommands_[number].push_back(a);
            if (number == holdBodiesOn_) {
                held_ = number;
                return std::string();
            }
            int expected = number;
            if (dropOnceOn_.compare_exchange_strong(expected, 0)) {
                quit = true;
                return std::string();
            }
            return format("222 %ld <a%ld@pool>\r\n", a, a) + bodies_[a - 1] + ".\r\n";
        }
        return "500 what?\r\n";
    }
    int lineCount(long n) const {
        const std::string& body = bodies_[n - 1];
        return static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    }
    void session(int fd, int number) {
        sendAll(fd, "200 limited server ready\r\n");
        std::string in;
        bool quit = false;
        char buffer[4096];
        while (!quit && !quit_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in.append(buffer, static_cast<size_t>(n));
            size_t end = 0;
            while (!quit && (end = in.find("\r\n")) != std::string::npos) {
                std::string line = lowerAscii(in.substr(0, end));
                in.erase(0, end + 2);
                sendAll(fd, answer(line, number, quit));
            }
        }
        close(fd);
        --active_;
    }

    std::string group_;
    std::vector<std::string> bodies_;
    const int allowed_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<int> active_{0}, refused_{0}, holdBodiesOn_{0}, dropOnceOn_{0}, held_{0};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;  // the acceptor's alone until it ends
    std::mutex lock_;
    std::map<int, std::vector<long>> bodyCommands_;
};

using EnginePool = HarvestFixture;

// Four connections asked for, two allowed: the third and fourth are refused
// in one line each, the walk goes on over the two, every file once and exact.
TEST_F(EnginePool, ServerAllowingTwoConnectionsRefusesTheRestAndAllIsHarvested) {
    const std::string group = "alt.test.pool";
    std::vector<std::string> contents, bodies;
    for (int n = 1; n <= 12; ++n) {
        contents.push_back(randomBytes(3000 + 500 * n, static_cast<uint32_t>(n)));
        bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n), contents.back()));
    }
    LimitedServer server(group, bodies, 2);
    NodePtr node = addServer(server.address());
    node->setConnections(4);
    addGroup(node, group);
    state.setTraceFile(dir.file("txrx_log"));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    // One trace file: while the group goes over several connections each
    // record names its own, the refused ones' greetings too.
    const std::string trace = dir.read("txrx_log");
    for (const char* record : {"[1] tx():\n", "[2] tx():\n", "[2] rx():\n", "[3] rx():\n"}) {
        EXPECT_NE(trace.find(record), std::string::npos) << record;
    }
    for (int n = 1; n <= 12; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == contents[n - 1]) << n;
        EXPECT_EQ(logCount(format("   Decoded \"file%d.bin\"", n)), 1) << log();
    }
    for (int n : {3, 4}) {
        EXPECT_EQ(logCount(format("   Connection %d of 4 to %s refused: 502 too many connections",
                                  n, server.address().c_str())),
                  1)
            << log();
    }
    EXPECT_EQ(server.refused(), 2);
    // Each body was asked for once, and both connections carried some.
    std::map<int, std::vector<long>> asked = server.bodies();
    EXPECT_EQ(asked.size(), 2u);
    std::vector<long> all;
    for (const auto& [connection, articles] : asked)
        all.insert(all.end(), articles.begin(), articles.end());
    std::sort(all.begin(), all.end());
    std::vector<long> once;
    for (long n = 1; n <= 12; ++n) once.push_back(n);
    EXPECT_EQ(all, once);
}

// The second connection drops in the middle of the walk: the walk reconnects
// (the first and the lost one), the article is fetched again, every file once.
TEST_F(EnginePool, AConnectionLostInFlightIsOpenedAgainAndNothingIsLost) {
    state.setTimeScale(0.01);
    const std::string group = "alt.test.pooldrop";
    std::vector<std::string> contents, bodies;
    for (int n = 1; n <= 8; ++n) {
        contents.push_back(randomBytes(5000, static_cast<uint32_t>(40 + n)));
        bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n), contents.back()));
    }
    LimitedServer server(group, bodies, 4);
    server.dropOnceOn(2);
    NodePtr node = addServer(server.address());
    node->setConnections(2);
    addGroup(node, group);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_TRUE(outFile(group, format("file%d.bin", n)) == contents[n - 1]) << n;
        EXPECT_EQ(logCount(format("   Decoded \"file%d.bin\"", n)), 1) << log();
    }
    EXPECT_EQ(logCount("connection lost - reconnecting"), 1) << log();
    EXPECT_FALSE(logHas("refused")) << log();
    // The first, the lost one, and both opened again on the reconnect.
    EXPECT_EQ(server.bodies().size(), 4u);
}

// Stop while the walk waits for a reply on the second connection, which
// never comes: that connection is woken too and the run ends.
TEST_F(EnginePool, StopWakesEveryConnection) {
    const std::string group = "alt.test.poolstop";
    std::vector<std::string> bodies;
    for (int n = 1; n <= 4; ++n) {
        bodies.push_back(uuencodeCrLf(dir.path(), format("file%d.bin", n),
                                      randomBytes(4000, static_cast<uint32_t>(n))));
    }
    LimitedServer server(group, bodies, 2);
    server.holdBodiesOn(2);
    NodePtr node = addServer(server.address());
    node->setConnections(2);
    NodePtr g = addGroup(node, group);
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([this] { return logHas("Processing article 2:"); })) << log();
    session.stop();
    ASSERT_EQ(waitEnd(std::chrono::seconds(10)), UM_RUN_STOPPED) << log();
    EXPECT_LT(g->nextArticle(), 4) << log();  // the held article is not recorded
}

}  // namespace
}  // namespace ql::test

/*
 * Runs a small NNTP server in threads: the acceptor admits connections and starts a session thread
 * for each one admitted, which cuts the input into lines and sends what answer() returns for them.
 * A connection's progress lives in its own Session; the counters and the scripted faults are
 * shared between threads, as atomics or under lock_. Articles are numbered from 1, so article n is
 * bodies_[n - 1]. Destruction raises quit_, which the loops look at between polls of at most 50
 * ms.
 */
#include "tests/support/PoolServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/TextUtil.h"
#include "tests/support/LoopbackSocket.h"

namespace ql::test {

struct PoolServer::Session {
    int number = 0;
    // Set to 0 by the GROUP of group_, then counted up; a GROUP of another group leaves it as it
    // is.
    int commandsAfterGroup = -1;  // -1: before GROUP
    int bodies = 0;
    long lastBody = 0;
    bool inOther = false;    // in one of others_
    bool wantLogin = false;  // answering 480 until AUTHINFO
    // Once set, answer() returns nothing for any later line, QUIT included.
    bool held = false;
    bool quit = false;
    bool cut = false;  // a reply cut off: the end of the stream follows
};

PoolServer::PoolServer(std::string group, std::vector<std::string> bodies, int allowed)
    : group_(std::move(group)), bodies_(std::move(bodies)), allowed_(allowed) {
    // The port is set before the thread starts, so address() is valid as soon as the constructor
    // returns.
    listen_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

PoolServer::~PoolServer() {
    quit_ = true;
    // The acceptor goes first: it alone adds to sessions_, so the vector can be walked without a
    // lock only after it has ended.
    acceptor_.join();
    for (std::thread& t : sessions_) t.join();
    close(listen_);
}

std::map<int, std::vector<long>> PoolServer::bodies() {
    std::lock_guard<std::mutex> guard(lock_);
    return bodyCommands_;
}

std::map<long, int> PoolServer::bodiesAsked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
}

std::map<long, int> PoolServer::bodiesSent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

std::map<int, int> PoolServer::bodiesInOtherGroups() {
    std::lock_guard<std::mutex> guard(lock_);
    return otherBodies_;
}

std::map<int, int> PoolServer::logins() {
    std::lock_guard<std::mutex> guard(lock_);
    return logins_;
}

void PoolServer::dropOn(int number, int nth, size_t cut) {
    std::lock_guard<std::mutex> guard(lock_);
    drops_[number] = {nth, cut};
}

void PoolServer::askLoginOn(int number, int nth, std::string user, std::string password) {
    std::lock_guard<std::mutex> guard(lock_);
    loginOn_ = number;
    loginNth_ = nth;
    user_ = std::move(user);
    password_ = std::move(password);
}

void PoolServer::acceptLoop() {
    int number = 0;
    while (!quit_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        // A session lowers active_ only after closing its socket. A refused connection takes no
        // number: with two allowed, the third is turned away, and the next one admitted is number
        // 3.
        if (active_ >= allowed_) {
            sendAll(fd, "502 too many connections\r\n");
            close(fd);
            ++refused_;
            continue;
        }
        ++active_;
        ++accepted_;
        sessions_.emplace_back([this, fd, n = ++number] { session(fd, n); });
    }
}

int PoolServer::lineCount(long n) const {
    const std::string& body = bodies_[static_cast<size_t>(n - 1)];
    return static_cast<int>(std::count(body.begin(), body.end(), '\n'));
}

// Expects the line in lower case and without its CR LF, so only group names in lower case can
// match. The order of the checks matters: AUTHINFO comes before the 480 check, or a client could
// not log in, and the counting comes before the replies, so that a fault strikes the very command
// it was set for.
std::string PoolServer::answer(const std::string& line, Session& s) {
    const long last = static_cast<long>(bodies_.size());
    long a = 0, b = 0;
    char field[16] = {};
    if (s.held) return std::string();  // silent from the held body on
    if (line == "quit") {
        s.quit = true;
        return "205 bye\r\n";
    }
    if (line.rfind("authinfo user ", 0) == 0) return "381 more\r\n";
    if (line.rfind("authinfo pass ", 0) == 0) {
        std::lock_guard<std::mutex> guard(lock_);
        ++logins_[s.number];
        s.wantLogin = false;
        return "281 ok\r\n";
    }
    for (const std::string& name : others_) {
        if (line == "group " + name) {
            s.inOther = true;
            return format("211 %ld 1 %ld %s\r\n", last, last, name.c_str());
        }
    }
    if (line == "group " + group_) {
        s.inOther = false;
        s.commandsAfterGroup = 0;
        return format("211 %ld 1 %ld %s\r\n", last, last, group_.c_str());
    }
    // QUIT, AUTHINFO and GROUP have returned by now, so they do not count as commands after GROUP.
    if (s.commandsAfterGroup >= 0) {
        ++s.commandsAfterGroup;
        std::lock_guard<std::mutex> guard(lock_);
        // With loginNth_ 3, the third command gets 480 itself. The count then runs on, so the
        // log-in is asked for once unless a new GROUP restarts it.
        if (s.number == loginOn_ && s.commandsAfterGroup == loginNth_) s.wantLogin = true;
        // This command still gets its reply: quit stops the session's loops afterwards, and cut
        // makes it end the stream gently.
        if (s.number == closeOn_ && s.commandsAfterGroup == closeNth_) s.quit = s.cut = true;
    }
    if (s.wantLogin) return "480 authentication required\r\n";
    if (std::sscanf(line.c_str(), "xhdr %15s %ld-%ld", field, &a, &b) == 3) {
        if (s.number == 1 && xhdrDelayMs_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(xhdrDelayMs_.load()));
        }
        std::string reply = "221 follows\r\n";
        // The range is clipped at the last article: with five articles, 4-9 gives lines for 4 and
        // 5.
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
        bodyCommands_[s.number].push_back(a);
        ++asked_[a];
        if (s.inOther || s.commandsAfterGroup < 0) ++otherBodies_[s.number];
        ++s.bodies;
        // A held body counts as asked but not as sent.
        if (s.number == holdBodiesOn_) {
            s.held = true;
            return std::string();
        }
        // With duplicateNth_ 3 and BODY 7, 8, 9, the third command gets article 8 under its own
        // number; 9 counts as asked, and nothing as sent. Connection numbers start at 1, so
        // setting duplicateOn_ to 0 turns the fault off after one use.
        if (s.number == duplicateOn_ && s.bodies == duplicateNth_ && s.lastBody > 0) {
            duplicateOn_ = 0;
            const long before = s.lastBody;
            return format("222 %ld <a%ld@pool>\r\n", before, before) +
                   bodies_[static_cast<size_t>(before - 1)] + ".\r\n";
        }
        s.lastBody = a;
        std::string reply =
            format("222 %ld <a%ld@pool>\r\n", a, a) + bodies_[static_cast<size_t>(a - 1)] + ".\r\n";
        auto drop = drops_.find(s.number);
        if (drop != drops_.end() && s.bodies == drop->second.first) {
            const size_t cut = drop->second.second;
            drops_.erase(drop);
            s.quit = true;
            s.cut = true;
            // A cut beyond the reply's length sends all of it, but the stream still ends and the
            // body is not counted as sent.
            return reply.substr(0, std::min(cut, reply.size()));
        }
        ++sent_[a];
        return reply;
    }
    return "500 what?\r\n";
}

void PoolServer::session(int fd, int number) {
    sendAll(fd, "200 pool server ready\r\n");
    Session s;
    s.number = number;
    std::string in;
    char buffer[4096];
    while (!s.quit && !quit_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
        size_t end = 0;
        // One read may bring several commands or part of one: whole lines are answered in order,
        // and an unfinished one stays in the buffer for the next read.
        while (!s.quit && (end = in.find("\r\n")) != std::string::npos) {
            std::string line = lowerAscii(in.substr(0, end));
            in.erase(0, end + 2);
            sendAll(fd, answer(line, s));
        }
    }
    if (s.cut) {
        // The end of the stream after what was sent: closed with the
        // client's commands unread, the socket would reset, and the client
        // lose the replies before the cut that it had not read yet.
        shutdown(fd, SHUT_WR);
        // Reads and discards until the client closes, for at most 100 rounds of up to 50 ms, about
        // 5 seconds.
        for (int i = 0; i < 100 && !quit_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
    }
    close(fd);
    --active_;
}

}  // namespace ql::test

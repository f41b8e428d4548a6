/*
 * Plays a script of steps to one client connection at a time and records departures from it as
 * failures. The test's thread appends steps, while a background thread takes them off in order,
 * accepts a connection when a step needs one, and plays them. The steps, failures and counts they
 * share are guarded by lock_; the connection and its inbox are used by the background thread
 * alone. finish() waits for the script, stops that thread and hands the failures to googletest.
 */
#include "tests/support/ScriptedNntpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ql::test {
namespace {

using Clock = std::chrono::steady_clock;

// Makes bytes readable in failure messages: CR and LF become escapes, and other bytes outside
// printable ASCII become hex, so byte 0xe9 shows as \xe9. The casts matter where char is signed,
// as such a byte would otherwise compare as negative.
std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns quietly when the client is gone, so a failed send is not in itself a failure of the
// script.
void sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) continue;
            return;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
}

}  // namespace

// A failure to listen is only noted, for finish() to report. No lock is needed for that, as the
// thread does not run yet.
ScriptedNntpServer::ScriptedNntpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        failures_.push_back("scripted server: cannot listen on 127.0.0.1");
    } else {
        port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { run(); });
}

ScriptedNntpServer::~ScriptedNntpServer() {
    finish();
}

std::string ScriptedNntpServer::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// May be called while the script is playing. The lock is released before the notification, so the
// woken thread can take it at once.
ScriptedNntpServer& ScriptedNntpServer::add(Step step) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        steps_.push_back(std::move(step));
    }
    changed_.notify_all();
    return *this;
}

ScriptedNntpServer& ScriptedNntpServer::send(std::string bytes, std::vector<size_t> splitAt,
                                             Ms pause) {
    return add({Kind::Send, std::move(bytes), std::move(splitAt), pause});
}

ScriptedNntpServer& ScriptedNntpServer::expect(std::string bytes) {
    return add({Kind::Expect, std::move(bytes), {}, Ms(0)});
}

// Adds two steps, and counts as two when finish() reports steps not played.
ScriptedNntpServer& ScriptedNntpServer::reply(std::string command, std::string response) {
    expect(std::move(command));
    return send(std::move(response));
}

ScriptedNntpServer& ScriptedNntpServer::stall(Ms duration) {
    return add({Kind::Stall, {}, {}, duration});
}

// The step's duration depends on its kind: here it is a time limit, for a stall its length, and
// for a send the pause between parts.
ScriptedNntpServer& ScriptedNntpServer::expectClientClose(Ms limit) {
    return add({Kind::ClientClose, {}, {}, limit});
}

ScriptedNntpServer& ScriptedNntpServer::close() {
    return add({Kind::Close, {}, {}, Ms(0)});
}

ScriptedNntpServer& ScriptedNntpServer::reset() {
    return add({Kind::Reset, {}, {}, Ms(0)});
}

ScriptedNntpServer& ScriptedNntpServer::acceptNext() {
    return add({Kind::AcceptNext, {}, {}, Ms(0)});
}

// Takes lock_, which is not recursive, so a caller must not hold it.
void ScriptedNntpServer::fail(std::string what) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.push_back(std::move(what));
}

// Also empties the inbox, so bytes left from one connection are not taken for input on the next.
void ScriptedNntpServer::closeConnection() {
    if (connFd_ >= 0) {
        ::close(connFd_);
        connFd_ = -1;
    }
    halfClosed_ = false;
    inbox_.clear();
}

// Waits up to `wait` for bytes and appends them to the inbox.
bool ScriptedNntpServer::readSome(Ms wait, bool& closed) {
    // Both a quiet and an ended connection return false; closed tells them apart.
    closed = false;
    if (connFd_ < 0) {
        closed = true;
        return false;
    }
    pollfd pfd{connFd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(connFd_, buf, sizeof buf, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    inbox_.append(buf, static_cast<size_t>(n));
    const size_t answered = answerCapabilities();
    std::lock_guard<std::mutex> guard(lock_);
    received_.append(buf + answered, static_cast<size_t>(n) - answered);
    return true;
}

// Answers CAPABILITIES outside the script, in any letter case, but only at the front of the inbox:
// behind other bytes it waits until a step has taken those. Returns the number of bytes removed.
// With an empty reply set, nothing is taken and the command is left for the script to expect.
size_t ScriptedNntpServer::answerCapabilities() {
    static const std::string kCommand = "CAPABILITIES\r\n";
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied so that lock_ is not held while sending.
        reply = capabilitiesReply_;
    }
    size_t taken = 0;
    while (!reply.empty() && inbox_.size() >= kCommand.size() &&
           strncasecmp(inbox_.data(), kCommand.data(), kCommand.size()) == 0) {
        inbox_.erase(0, kCommand.size());
        taken += kCommand.size();
        sendAll(connFd_, reply.data(), reply.size());
        std::lock_guard<std::mutex> guard(lock_);
        ++capabilitiesAnswered_;
    }
    return taken;
}

void ScriptedNntpServer::setCapabilitiesReply(std::string reply) {
    std::lock_guard<std::mutex> guard(lock_);
    capabilitiesReply_ = std::move(reply);
}

int ScriptedNntpServer::capabilitiesAnswered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return capabilitiesAnswered_;
}

// Keeps the open connection if there is one. Otherwise it waits up to timeout_ in slices of 20 ms,
// so that a stop is noticed soon; a stop returns false without recording a failure.
bool ScriptedNntpServer::ensureConnection() {
    if (connFd_ >= 0) return true;
    const auto end = Clock::now() + timeout_;
    while (Clock::now() < end) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) return false;
        }
        pollfd pfd{listenFd_, POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0) {
            connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connFd_ >= 0) {
                // Without TCP_NODELAY the kernel could hold back small writes and join the parts
                // that a send step splits.
                int one = 1;
                ::setsockopt(connFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> guard(lock_);
                ++connections_;
                return true;
            }
        }
    }
    fail("scripted server: no connection within the timeout");
    return false;
}

// Runs without lock_ held, so the test can add steps or read the counts during a long one.
void ScriptedNntpServer::play(const Step& step) {
    switch (step.kind) {
        case Kind::Send: {
            size_t from = 0;
            for (size_t cut : step.splitAt) {
                // Skips offsets that would give an empty part or run past the end. Ten bytes split
                // at 3 and 7 go out as 3, 4 and 3 bytes, with a pause after the first two parts;
                // split at 3, 3 and 12 they go out as 3 and 7.
                if (cut <= from || cut >= step.bytes.size()) continue;
                sendAll(connFd_, step.bytes.data() + from, cut - from);
                from = cut;
                std::this_thread::sleep_for(step.duration);
            }
            sendAll(connFd_, step.bytes.data() + from, step.bytes.size() - from);
            break;
        }
        case Kind::Expect: {
            const auto end = Clock::now() + timeout_;
            bool closed = false;
            // Waits for as many bytes as are expected, not for a line. Bytes beyond them stay in
            // the inbox for the next step.
            while (inbox_.size() < step.bytes.size() && !closed && Clock::now() < end) {
                readSome(Ms(20), closed);
            }
            std::string got = inbox_.substr(0, step.bytes.size());
            if (got != step.bytes) {
                fail("scripted server: expected \"" + printable(step.bytes) + "\", got \"" +
                     printable(inbox_) + "\"" + (closed ? " and the client closed" : ""));
                // After a mismatch the rest of the script makes no sense, so it is dropped; with
                // no steps left, finish() does not report them as unplayed as well.
                closeConnection();
                std::lock_guard<std::mutex> guard(lock_);
                steps_.clear();
                return;
            }
            inbox_.erase(0, step.bytes.size());
            break;
        }
        case Kind::Stall: {
            // Read meanwhile only to answer CAPABILITIES; the rest waits in the inbox.
            const auto end = Clock::now() + step.duration;
            bool closed = false;
            while (Clock::now() < end) {
                auto left = std::chrono::duration_cast<Ms>(end - Clock::now());
                // With no connection to poll, readSome() would return at once and the loop would
                // spin, so the rest of the time is slept.
                if (closed || connFd_ < 0) {
                    std::this_thread::sleep_for(left);
                    break;
                }
                readSome(std::min(left, Ms(20)), closed);
            }
            break;
        }
        case Kind::ClientClose: {
            const auto end = Clock::now() + step.duration;
            bool closed = false;
            while (!closed && Clock::now() < end) readSome(Ms(20), closed);
            if (!closed) fail("scripted server: the client did not close the connection");
            // Bytes that earlier steps left in the inbox count as unexpected here too.
            if (!inbox_.empty()) {
                fail("scripted server: unexpected from the client: \"" + printable(inbox_) + "\"");
            }
            closeConnection();
            break;
        }
        case Kind::Close:
            // A half-close: the client sees the end of the stream, and what it
            // may still send is taken, not answered with a reset that would
            // reach it before that end.
            if (connFd_ >= 0) ::shutdown(connFd_, SHUT_WR);
            // The descriptor stays open for reading; the flag makes idle() discard what still
            // arrives.
            halfClosed_ = true;
            break;
        case Kind::Reset:
            if (connFd_ >= 0) {
                // Lingering with a time of zero makes close() send a reset instead of a normal end
                // of stream.
                linger abort{1, 0};
                ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            closeConnection();
            break;
        case Kind::AcceptNext:
            // The old connection must go first, or ensureConnection() would keep it and accept
            // nothing.
            closeConnection();
            ensureConnection();
            break;
    }
}

// No step left: anything the client sends now was not expected.
void ScriptedNntpServer::idle() {
    if (connFd_ < 0) {
        std::unique_lock<std::mutex> guard(lock_);
        // add() and finish() cut this wait short. Waking for no reason does no harm, as run()
        // checks the steps again.
        changed_.wait_for(guard, Ms(20));
        return;
    }
    bool closed = false;
    readSome(Ms(20), closed);
    if (halfClosed_) {
        inbox_.clear();
    } else if (!inbox_.empty()) {
        fail("scripted server: unexpected from the client: \"" + printable(inbox_) + "\"");
        inbox_.clear();
    }
    // Comes last because closing empties the inbox, and leftover bytes must be reported before
    // that.
    if (closed) closeConnection();
}

void ScriptedNntpServer::run() {
    while (true) {
        Step step;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) break;
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
                // Raised under the same lock as the removal, so waitDone() cannot see an empty
                // script while its last step is still to be played.
                ++playing_;
            }
        }
        if (playing_ == 0) {
            idle();
            continue;
        }
        // AcceptNext makes its own connection; one accepted here would be dropped again at once.
        bool ok = step.kind == Kind::AcceptNext || ensureConnection();
        if (ok) {
            play(step);
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            // Without a client each remaining step would wait out the whole timeout in turn, so
            // they are dropped.
            steps_.clear();
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            playing_ = 0;
        }
        changed_.notify_all();
    }
    closeConnection();
}

bool ScriptedNntpServer::waitDone(Ms limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // run() notifies after a step ends, which is when this condition can become true.
    return changed_.wait_for(guard, limit, [this] { return steps_.empty() && playing_ == 0; });
}

// Reports once, however often it is called: a test may call it early, and the destructor's call
// then does nothing. The script gets up to timeout_ from this call to play to its end.
void ScriptedNntpServer::finish() {
    if (finished_) return;
    finished_ = true;
    bool done = waitDone(timeout_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!done) {
            // The step in hand is counted too: two waiting and one playing give 3.
            failures_.push_back("scripted server: " + std::to_string(steps_.size() + playing_) +
                                " step(s) of the script were not played");
        }
        stop_ = true;
    }
    changed_.notify_all();
    // The thread polls and accepts on listenFd_, so it must have ended before that is closed.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    // ADD_FAILURE does not end the test, so all the failures are shown.
    for (const std::string& f : failures()) ADD_FAILURE() << f;
}

std::vector<std::string> ScriptedNntpServer::failures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
}

std::string ScriptedNntpServer::received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

int ScriptedNntpServer::connections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

}  // namespace ql::test

#pragma once
// A scripted NNTP server for tests: in-process, on 127.0.0.1 at a port the
// kernel chooses, for what a real server will not do on demand (400, 480,
// 500 to XHDR, replies cut at chosen bytes, dropped connections, stalls).
//
// It plays a script of steps, in order, on one connection at a time:
//
//   ScriptedNntpServer server;
//   server.send("200 ready\r\n")                         // greeting
//         .expect("group alt.test\r\n")                   // exact bytes from the client
//         .send("211 3 1 3 alt.test\r\n", {2, 7})         // sent in three parts: 2, 5, rest
//         .expect("body 1\r\n")
//         .send("222 body\r\n.\r\n")
//         .close();                                       // ends the connection
//   NntpClient client(server.address().c_str());
//   ...                                                    // drive the client
//   server.finish();                                       // optional: destructor does it
//
// The first step waits for a connection; acceptNext() closes the current one
// and waits for the next. Steps may be added while it runs, but add them
// before the client acts on them.
//
// Failures (each reported with ADD_FAILURE by finish(), on the test's thread):
// the client sent bytes other than expect() says, or nothing within the
// expect timeout, or closed while expected; the client sent anything while
// the script had no step left (a command the script did not expect); steps
// left unplayed when finish() is called (after waiting up to the timeout for
// them). After a mismatch the connection is closed and the rest of the
// script is dropped, so a test never hangs on a lost script.
//
// CAPABILITIES, which a client sends after every greeting, is answered by
// itself, as a server without it answers (500), at whatever step the script
// is (a stall too), and is not part of received(). setCapabilitiesReply()
// gives another answer, or none: then the script expects it like any command.
//
// Nothing here blocks longer than its stated timeouts; all waits poll with
// deadlines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ql::test {

class ScriptedNntpServer {
  public:
    using Ms = std::chrono::milliseconds;

    ScriptedNntpServer();
    ~ScriptedNntpServer();
    ScriptedNntpServer(const ScriptedNntpServer&) = delete;
    ScriptedNntpServer& operator=(const ScriptedNntpServer&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the server name to give the client.
    std::string address() const;

    // Sends bytes. With splitAt, the bytes go out in several sends cut at those
    // offsets (ascending), with `pause` between the parts so that the client
    // receives them separately.
    ScriptedNntpServer& send(std::string bytes, std::vector<size_t> splitAt = {},
                             Ms pause = Ms(30));
    // Reads exactly bytes.size() bytes from the client and compares them.
    ScriptedNntpServer& expect(std::string bytes);
    // expect(command) then send(reply).
    ScriptedNntpServer& reply(std::string command, std::string response);
    // Waits without reading or sending.
    ScriptedNntpServer& stall(Ms duration);
    // Waits (reading and discarding nothing) until the client closes or shuts
    // down the connection, at most `limit`; a failure when it does not.
    ScriptedNntpServer& expectClientClose(Ms limit = Ms(5000));
    // Ends the connection: the client reads the end of the stream. (A
    // half-close: bytes the client still sends are read and dropped.)
    ScriptedNntpServer& close();
    // Aborts the connection with a reset (RST): the client's next receive fails
    // with ECONNRESET instead of reading the end of the stream.
    ScriptedNntpServer& reset();
    // Closes the current connection (if any) and waits for the next one.
    ScriptedNntpServer& acceptNext();

    // The answer to CAPABILITIES from now on ("500 What?\r\n" at first); empty
    // leaves it to the script. Set it before the client connects.
    void setCapabilitiesReply(std::string reply);
    // CAPABILITIES commands answered by the server itself so far.
    int capabilitiesAnswered() const;

    // Timeout of expect() and of waiting for a connection (default 5 s).
    void setTimeout(Ms timeout) { timeout_ = timeout; }

    // True once every step so far has been played (waits up to `limit`).
    bool waitDone(Ms limit = Ms(5000));
    // Waits for the script, stops the server and reports failures. Idempotent.
    void finish();
    // The failures so far (finish() reports them).
    std::vector<std::string> failures() const;
    // Every byte the client sent, in order, across connections, but the
    // CAPABILITIES commands answered by the server itself.
    std::string received() const;
    // Connections accepted so far.
    int connections() const;

  private:
    enum class Kind { Send, Expect, Stall, ClientClose, Close, Reset, AcceptNext };
    struct Step {
        Kind kind;
        std::string bytes;
        std::vector<size_t> splitAt;
        Ms duration{0};
    };

    ScriptedNntpServer& add(Step step);
    void run();
    bool ensureConnection();
    void play(const Step& step);
    void idle();
    void fail(std::string what);
    void closeConnection();
    bool readSome(Ms wait, bool& closed);
    // Answers CAPABILITIES at the front of the inbox; the bytes it took.
    size_t answerCapabilities();

    int listenFd_ = -1;
    int connFd_ = -1;
    uint16_t port_ = 0;
    Ms timeout_{5000};
    std::string inbox_;  // bytes from the client not yet matched by expect()
    bool halfClosed_ = false;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    size_t playing_ = 0;  // steps taken off the queue but not finished
    bool stop_ = false;
    bool finished_ = false;
    std::vector<std::string> failures_;
    std::string received_;
    std::string capabilitiesReply_ = "500 What?\r\n";
    int capabilitiesAnswered_ = 0;
    int connections_ = 0;
    std::thread thread_;
};

}  // namespace ql::test

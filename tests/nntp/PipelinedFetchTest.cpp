// PipelinedFetch against the scripted server: several commands in flight with
// each reply matched to its own command, commands passed over, a connection
// lost in the middle of the window, the bandwidth limit on the reader thread.

#include "nntp/PipelinedFetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql {
namespace {

using test::ScriptedNntpServer;
using Kind = PipelinedFetch::Kind;
using Ms = std::chrono::milliseconds;

std::string headReply(long n) {
    return format("221 %ld <h%ld@x>\r\nSubject: s%ld\r\nLines: 2\r\n.\r\n", n, n, n);
}
std::string headText(long n) {
    return format("Subject: s%ld\r\nLines: 2\r\n", n);
}
std::string bodyReply(long n, const std::string& lines) {
    return format("222 %ld <h%ld@x>\r\n", n, n) + lines + ".\r\n";
}

// The server answers only once every command is in: the replies all come
// after the commands, and each reply goes to its own command, a refused body
// among them, dot-stuffing and the bytes after a body's end kept apart.
TEST_F(NntpFixture, PipelinedRepliesMatchTheirCommandsWithSeveralInFlight) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.expect("head 1\r\nbody 1\r\nhead 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    server.send(headReply(1) + bodyReply(1, "one\r\n..dotted\r\n") + headReply(2) +
                    "430 no such article\r\n" + headReply(3) + bodyReply(3, "three\r\n"),
                {40, 130});
    server.reply("group alt.next\r\n", "211 0 1 0 alt.next\r\n");
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    {
        PipelinedFetch fetch(client.connection(), false, nullptr);
        for (long n = 1; n <= 3; ++n) {
            fetch.queue(Kind::Head, n);
            fetch.queue(Kind::Body, n, 2);
        }
        EXPECT_EQ(fetch.getLongHead(1), headText(1));
        EXPECT_EQ(fetch.getBody(1, 2, nullptr, 0), "one\r\n..dotted\r\n");
        EXPECT_EQ(fetch.getLongHead(2), headText(2));
        EXPECT_EQ(fetch.getBody(2, 2, nullptr, 0), std::nullopt);
        EXPECT_EQ(fetch.getLongHead(3), headText(3));
        EXPECT_EQ(fetch.getBody(3, 2, nullptr, 0), "three\r\n");
        EXPECT_FALSE(fetch.isClosed());
    }
    // Nothing was left in flight: the connection goes on in step.
    ASSERT_FALSE(client.isClosed());
    EXPECT_NE(client.setGroup("alt.next"), nullptr);
    client.close();
    server.finish();
    EXPECT_NE(logText().find("   Error: getBody - unexpected response to body command - \"430 no "
                             "such article\""),
              std::string::npos)
        << logText();
}

// Commands the caller passes over: a queued BODY that never went out is not
// sent at all; one that did has its reply read and thrown away, and the next
// reply still goes to its own command. A reply asked for that was not queued
// is sent then.
TEST_F(NntpFixture, PassedOverCommandsAreDroppedOrTheirRepliesThrownAway) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.reply("body 1\r\n", bodyReply(1, std::string(5000, 'x') + "\r\n"));
    server.reply("body 3\r\n", bodyReply(3, "three\r\n"));
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    {
        // A window of one body: BODY 2 waits behind BODY 1 and is dropped unsent.
        PipelinedFetch::Limits limits;
        limits.maxBodies = 1;
        PipelinedFetch fetch(client.connection(), false, nullptr, limits);
        fetch.queue(Kind::Body, 1, 1);
        fetch.queue(Kind::Body, 2, 1);
        ASSERT_TRUE(test::waitFor(
            [&] { return server.received().find("body 1\r\n") != std::string::npos; }));
        EXPECT_EQ(fetch.getBody(3, 1, nullptr, 0), "three\r\n");
    }
    client.close();
    server.finish();
    EXPECT_EQ(server.received(), "body 1\r\nbody 3\r\n");
}

// The window is full with a later article's body when the caller asks for one
// that was not queued: that one goes out at once, ahead of what waits for the
// window, and the later replies are still there afterwards.
TEST_F(NntpFixture, AReplyAskedForGoesOutWhileTheWindowIsFull) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.reply("body 2\r\n", bodyReply(2, "two\r\n"));
    server.reply("body 1\r\n", bodyReply(1, "one\r\n"));
    server.reply("body 3\r\n", bodyReply(3, "three\r\n"));
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    {
        PipelinedFetch::Limits limits;
        limits.maxBodies = 1;
        PipelinedFetch fetch(client.connection(), false, nullptr, limits);
        fetch.queue(Kind::Body, 2, 1);
        fetch.queue(Kind::Body, 3, 1);
        ASSERT_TRUE(test::waitFor(
            [&] { return server.received().find("body 2\r\n") != std::string::npos; }));
        EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), "one\r\n");
        EXPECT_EQ(fetch.getBody(2, 1, nullptr, 0), "two\r\n");
        EXPECT_EQ(fetch.getBody(3, 1, nullptr, 0), "three\r\n");
    }
    client.close();
    server.finish();
}

// 480 to a command with more behind it: their replies are read, the log-in
// is repeated with nothing else on the wire between, and the commands go out
// again in their order.
TEST_F(NntpFixture, AuthenticationAskedInThePipelineLogsInAndSendsAgain) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.reply("authinfo user u\r\n", "381 more\r\n");
    server.reply("authinfo pass p\r\n", "281 ok\r\n");
    server.expect("head 1\r\nbody 1\r\n");
    server.send("480 authentication required\r\n480 authentication required\r\n");
    server.reply("authinfo user u\r\n", "381 more\r\n");
    server.reply("authinfo pass p\r\n", "281 ok\r\n");
    server.expect("head 1\r\nbody 1\r\n");
    server.send(headReply(1) + bodyReply(1, "one\r\n"));
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    ASSERT_TRUE(client.login("u", "p"));
    {
        PipelinedFetch fetch(client.connection(), false, nullptr);
        fetch.queue(Kind::Head, 1);
        fetch.queue(Kind::Body, 1, 1);
        EXPECT_EQ(fetch.getLongHead(1), headText(1));
        EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), "one\r\n");
    }
    client.close();
    server.finish();
}

// A command queued while the reader is in the middle of a 480 (reading the
// refusals of the commands behind it) waits for the log-in to answer: it is
// not sent between the refusals and the log-in's commands.
TEST_F(NntpFixture, ACommandQueuedDuringARefusalWaitsForTheLogIn) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.reply("authinfo user u\r\n", "381 more\r\n");
    server.reply("authinfo pass p\r\n", "281 ok\r\n");
    server.expect("head 1\r\nhead 2\r\n");
    server.send("480 authentication required\r\n");
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    ASSERT_TRUE(client.login("u", "p"));
    PipelinedFetch fetch(client.connection(), false, nullptr);
    fetch.queue(Kind::Head, 1);
    fetch.queue(Kind::Head, 2);
    ASSERT_TRUE(server.waitDone());
    // The second refusal comes late: meanwhile the reader waits for it.
    server.stall(Ms(600)).send("480 authentication required\r\n");
    server.reply("authinfo user u\r\n", "381 more\r\n");
    server.reply("authinfo pass p\r\n", "281 ok\r\n");
    server.expect("head 1\r\nhead 2\r\nhead 3\r\n");
    server.send(headReply(1) + headReply(2) + headReply(3));
    server.expectClientClose();
    std::this_thread::sleep_for(Ms(200));
    fetch.queue(Kind::Head, 3);
    EXPECT_EQ(fetch.getLongHead(1), headText(1));
    EXPECT_EQ(fetch.getLongHead(2), headText(2));
    EXPECT_EQ(fetch.getLongHead(3), headText(3));
    fetch.reset();
    client.close();
    server.finish();
}

// The connection drops with commands in flight: the replies that came are
// kept, the first missing one shows the connection lost, and the commands
// behind it were never answered (the socket-closed line, as the serial
// client logs it on a closed connection). reset() makes the client usable again.
TEST_F(NntpFixture, ConnectionLostInTheMiddleOfTheWindow) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.expect("head 1\r\nbody 1\r\nhead 2\r\nbody 2\r\n");
    server.send(headReply(1) + bodyReply(1, "one\r\n") + "221 2 <h2@x>\r\nSubject: s2\r\n");
    server.stall(Ms(50)).reset();
    server.acceptNext().send("200 again\r\n");
    server.reply("body 2\r\n", bodyReply(2, "two\r\n"));
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    PipelinedFetch fetch(client.connection(), false, nullptr);
    fetch.queue(Kind::Head, 1);
    fetch.queue(Kind::Body, 1, 1);
    fetch.queue(Kind::Head, 2);
    fetch.queue(Kind::Body, 2, 1);
    EXPECT_EQ(fetch.getLongHead(1), headText(1));
    EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), "one\r\n");
    EXPECT_FALSE(fetch.isClosed());
    EXPECT_EQ(fetch.getLongHead(2), std::nullopt);
    EXPECT_TRUE(fetch.isClosed());
    EXPECT_EQ(fetch.getBody(2, 1, nullptr, 0), std::nullopt);
    fetch.reset();
    ASSERT_EQ(client.open(), 1);
    EXPECT_FALSE(fetch.isClosed());
    EXPECT_EQ(fetch.getBody(2, 1, nullptr, 0), "two\r\n");
    fetch.reset();
    client.close();
    server.finish();
    const std::string log = logText();
    EXPECT_NE(
        log.find("   Error: getLongHead - socket closed\n   Error: getBody - socket closed\n"),
        std::string::npos)
        << log;
}

// A reply that cannot be its command's (another command's success, body
// data or a short line where a status line belongs) means the replies are out of step: it is
// logged, the connection is taken as lost and nothing after it is handed to
// a later command, so that the walk reconnects and asks again.
TEST_F(NntpFixture, AReplyOutOfStepWithItsCommandLosesTheConnection) {
    struct Case {
        Kind kind;
        std::string reply;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {Kind::Head, bodyReply(1, "one\r\n"),
         "   Error: getLongHead - unexpected response to head command \"222 1 <h1@x>\r\n\"\n"},
        {Kind::Body, headReply(1),
         "   Error: getBody - unexpected response to body command - \"221 1 <h1@x>\"\n"},
        {Kind::Body, "=yend size=3 part=1\r\n.\r\n" + headReply(1),
         "   Error: getBody - unexpected response to body command - \"=yend size=3 part=1\"\n"},
        {Kind::Head, "2\n", "   Error: getLongHead - short response to head command - \"2\n\"\n"},
        {Kind::Body, "2\n", "   Error: getBody - short response to body command\n"},
    };
    for (const Case& c : cases) {
        const bool head = c.kind == Kind::Head;
        ScriptedNntpServer server;
        server.send("200 hi\r\n");
        server.expect(head ? "head 1\r\nbody 1\r\n" : "body 1\r\nhead 2\r\n");
        server.send(c.reply + (head ? headReply(1) : bodyReply(1, "one\r\n")));
        server.expectClientClose();
        NntpClient client(server.address().c_str());
        ASSERT_EQ(client.open(), 1);
        PipelinedFetch fetch(client.connection(), false, nullptr);
        if (head) {
            fetch.queue(Kind::Head, 1);
            fetch.queue(Kind::Body, 1, 1);
            EXPECT_EQ(fetch.getLongHead(1), std::nullopt);
            EXPECT_TRUE(fetch.isClosed());
            EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), std::nullopt);
        } else {
            fetch.queue(Kind::Body, 1, 1);
            fetch.queue(Kind::Head, 2);
            EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), std::nullopt);
            EXPECT_TRUE(fetch.isClosed());
            EXPECT_EQ(fetch.getLongHead(2), std::nullopt);
        }
        fetch.reset();
        EXPECT_TRUE(client.isClosed());
        server.finish();
        const std::string log = logText();
        EXPECT_NE(log.find(c.logged + (head ? "   Error: getBody - socket closed\n"
                                            : "   Error: getLongHead - socket closed\n")),
                  std::string::npos)
            << log;
    }
}

// The limit holds on the reader thread, set before or while it runs, with
// the throttling flag raised while it sleeps.
TEST_F(NntpFixture, PipelinedBodiesKeepTheBandwidthLimit) {
    ScriptedNntpServer server;
    const std::string lines = std::string(4000, 'y') + "\r\n";
    server.send("200 hi\r\n");
    server.expect("body 1\r\nbody 2\r\n");
    server.send(bodyReply(1, lines) + bodyReply(2, lines));
    server.expectClientClose();
    std::atomic<int64_t> now{100};
    std::atomic<int32_t> throttling{0};
    std::mutex lock;
    std::vector<int64_t> sleeps;
    std::vector<int32_t> flagged;
    NntpOptions options;
    options.throttling = &throttling;
    options.nowSeconds = [&] { return now.load(); };
    options.sleepMs = [&](int64_t ms) {
        std::lock_guard<std::mutex> guard(lock);
        sleeps.push_back(ms);
        flagged.push_back(throttling.load());
    };
    NntpClient client(server.address().c_str(), 0, options);
    ASSERT_EQ(client.open(), 1);
    now = 102;
    {
        PipelinedFetch fetch(client.connection(), false, nullptr);
        fetch.setBandwidthLimit(1000.0);
        fetch.queue(Kind::Body, 1, 1);
        fetch.queue(Kind::Body, 2, 1);
        EXPECT_EQ(fetch.getBody(1, 1, nullptr, 1000.0), lines);
        EXPECT_EQ(fetch.getBody(2, 1, nullptr, 1000.0), lines);
    }
    client.close();
    server.finish();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(sleeps.empty());
    for (int64_t ms : sleeps) EXPECT_GT(ms, 0);
    EXPECT_EQ(flagged, std::vector<int32_t>(sleeps.size(), 1));
    EXPECT_EQ(throttling.load(), 0);
}

// Serial mode sends nothing ahead: each command waits for the reply before it.
TEST_F(NntpFixture, SerialFetchSendsEachCommandAfterTheReplyBefore) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n");
    server.reply("head 1\r\n", headReply(1));
    server.reply("body 1\r\n", bodyReply(1, "one\r\n"));
    server.expectClientClose();
    NntpClient client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    PipelinedFetch fetch(client.connection(), true, nullptr);
    fetch.queue(Kind::Head, 2);
    fetch.queue(Kind::Body, 2, 1);
    EXPECT_EQ(fetch.getLongHead(1), headText(1));
    EXPECT_EQ(fetch.getBody(1, 1, nullptr, 0), "one\r\n");
    client.close();
    server.finish();
    EXPECT_EQ(server.received(), "head 1\r\nbody 1\r\n");
}

// A 22x reply that names another article, or another message-id than the
// article's HEAD reply gave, belongs to another command (a server that
// repeated or swapped replies): the connection counts as lost, the body is
// not taken, serial or with several commands in flight.
TEST_F(NntpFixture, AReplyOfAnotherArticleLosesTheConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;  // the last one is refused
        std::string replies;
        std::string logged;
    };
    const Case cases[] = {
        {"duplicated",
         {"body 1", "body 2"},
         bodyReply(1, "one\r\n") + bodyReply(1, "one\r\n"),
         "   Error: getBody - reply of another article to article 2 - \"222 1 <h1@x>\""},
        {"swapped",
         {"body 1", "body 2"},
         bodyReply(1, "one\r\n") + bodyReply(3, "three\r\n"),
         "   Error: getBody - reply of another article to article 2 - \"222 3 <h3@x>\""},
        {"head swapped",
         {"body 1", "head 2"},
         bodyReply(1, "one\r\n") + headReply(3),
         "   Error: getLongHead - reply of another article to article 2 - \"221 3 <h3@x>\""},
        {"message-id",
         {"head 1", "body 1"},
         headReply(1) + "222 1 <h9@x>\r\nnine\r\n.\r\n",
         "   Error: getBody - reply of another article to article 1 - \"222 1 <h9@x>\""},
    };
    for (const Case& c : cases) {
        for (bool serial : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (serial ? " serial" : " pipelined"));
            auto logged = [&] {
                const std::vector<std::string> lines = logLines();
                return std::count(lines.begin(), lines.end(), c.logged);
            };
            const auto before = logged();
            ScriptedNntpServer server;
            server.send("200 hi\r\n");
            if (serial) {
                server.expect(c.commands[0] + "\r\n").send(c.replies);
                server.expect(c.commands[1] + "\r\n");
            } else {
                server.expect(c.commands[0] + "\r\n" + c.commands[1] + "\r\n").send(c.replies);
            }
            server.expectClientClose();
            NntpClient client(server.address().c_str());
            ASSERT_EQ(client.open(), 1);
            PipelinedFetch fetch(client.connection(), serial, nullptr);
            auto take = [&](const std::string& command) {
                const long n = std::stol(command.substr(5));
                if (command[0] == 'h') return fetch.getLongHead(n);
                return fetch.getBody(n, 1, nullptr, 0);
            };
            if (!serial) {
                for (const std::string& command : c.commands) {
                    const long n = std::stol(command.substr(5));
                    fetch.queue(command[0] == 'h' ? Kind::Head : Kind::Body, n, 1);
                }
            }
            EXPECT_NE(take(c.commands[0]), std::nullopt);
            EXPECT_EQ(take(c.commands[1]), std::nullopt);
            EXPECT_TRUE(fetch.isClosed());
            EXPECT_EQ(logged(), before + 1) << logText();
            fetch.reset();
            server.finish();
        }
    }
}

}  // namespace
}  // namespace ql

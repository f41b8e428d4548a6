// NntpConnection against the scripted server: greeting,
// line cutting across receives, trace, bandwidth sleep, interrupt.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "nntp/HexDump.h"
#include "nntp/NntpConnection.h"
#include "nntp/PipelinedFetch.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/support/FixedResolver.h"

namespace ql {
namespace {

using test::ScriptedNntpServer;

// A greeting of 400 makes open() give 2, while 200, 201 and even 502 give 1. Both results leave
// the connection up until close(), so a caller that gets 2 still has a socket to close. greeting()
// holds the text without the code and the CRLF: "200 news ready\r\n" becomes "news ready".
TEST_F(NntpFixture, GreetingCodes) {
    struct Case {
        const char* greeting;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"200 news ready\r\n", 1, "news ready"},
        {"201 no posting\r\n", 1, "no posting"},
        {"502 go away\r\n", 1, "go away"},
        {"400 not now\r\n", 2, "not now"},
    };
    for (const Case& c : cases) {
        ScriptedNntpServer server;
        server.send(c.greeting).expectClientClose();
        NntpConnection client(server.address().c_str(), 119);
        EXPECT_EQ(client.open(), c.result) << c.greeting;
        EXPECT_EQ(client.greeting(), c.text);
        EXPECT_FALSE(client.isClosed());
        client.close();
        EXPECT_TRUE(client.isClosed());
    }
    // The four cases write to one log, so this also proves that 200, 201 and 502 log nothing.
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"Error: open - server reporting not ready (400)"});
}

TEST_F(NntpFixture, GreetingCutAcrossReceivesAndMissing) {
    ScriptedNntpServer server;
    // The pause puts "20" and "0 split\r\n" into separate receives, so open() has to go on
    // receiving until it has the LF before it judges the code.
    server.send("20", {}).stall(std::chrono::milliseconds(50)).send("0 split\r\n");
    // The script waits here for the first connection to end, yet the test calls open() again
    // without close(). That second open() therefore has to drop the old connection itself before
    // it connects anew.
    server.expectClientClose();
    server.acceptNext().close();
    NntpConnection client(server.address().c_str());
    EXPECT_EQ(client.open(), 1);
    EXPECT_EQ(client.greeting(), "split");
    // The next connection closes without a greeting.
    EXPECT_EQ(client.open(), 0);
    EXPECT_TRUE(client.isClosed());
}

// Both failures give 0 and leave the log empty. The .invalid domain is reserved and does not
// resolve, so the first fails for want of an address and the second at the connect.
TEST_F(NntpFixture, ConnectFailuresGiveZero) {
    NntpConnection unresolvable("no-such-host.invalid");
    EXPECT_FALSE(unresolvable.hasAddress());
    EXPECT_EQ(unresolvable.open(), 0);
    // A port nobody listens on: take one from a server that is gone.
    uint16_t port = 0;
    {
        // The inner scope destroys the server before the connect below, which frees its port; the
        // number is copied out first.
        ScriptedNntpServer gone;
        port = gone.port();
    }
    NntpConnection refused(("127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_EQ(refused.open(), 0);
    EXPECT_TRUE(refused.isClosed());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(NntpFixture, ServerNameCarriesPort) {
    NntpConnection plain("example.invalid");
    EXPECT_EQ(plain.port(), 119);
    NntpConnection other(nullptr, 0);
    EXPECT_EQ(other.hostName(), "localhost");
    EXPECT_EQ(other.port(), 119);
    NntpConnection named("127.0.0.1:11119", 119);
    EXPECT_EQ(named.port(), 11119);
    EXPECT_EQ(named.hostName(), "127.0.0.1:11119");
    EXPECT_TRUE(named.hasAddress());
    NntpConnection explicitPort("127.0.0.1", 563);
    EXPECT_EQ(explicitPort.port(), 563);
    // The brackets tell the colons of an IPv6 address from the one before the port, so "[::1]"
    // alone falls back to 119.
    NntpConnection six("[::1]:8119", 119);
    EXPECT_EQ(six.port(), 8119);
    EXPECT_TRUE(six.hasAddress());
    NntpConnection sixBare("[::1]");
    EXPECT_EQ(sixBare.port(), 119);
    NntpConnection sixTls("nntps://[::1]:8563");
    EXPECT_TRUE(sixTls.usesTls());
    EXPECT_EQ(sixTls.port(), 8563);
}

// A name that cannot be split is no host to try: "::1:119" taken whole
// would connect to the address ::1:119. Each open fails, logged, untried.
TEST_F(NntpFixture, ANameThatIsNoServerNameFailsEachOpen) {
    // The reason is checked in two places: connectFailure() has it alone, while the log line also
    // quotes the name in front of it.
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"::1:119", "An IPv6 address goes in brackets: [v6] or [v6]:port"},
        {"nntp://127.0.0.1", "Only nntps:// may come before the server's name"},
        {"127.0.0.1:0", "The port after \":\" must be a number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        NntpConnection connection(c.name);
        EXPECT_FALSE(connection.isServerName()) << c.name;
        EXPECT_FALSE(connection.hasAddress()) << c.name;
        EXPECT_EQ(connection.open(), 0) << c.name;
        EXPECT_TRUE(connection.isClosed()) << c.name;
        EXPECT_EQ(connection.connectFailure(), std::string("not a server name: ") + c.reason);
        EXPECT_EQ(logLines(), std::vector<std::string>{std::string("Error: open - not a server "
                                                                   "name: ") +
                                                       c.name + " (" + c.reason + ")"});
        // logLines() has closed the log, so the next message creates the file again. Left in
        // place, the file would show the second case two lines where one is expected.
        std::remove(dir.file("logfile.txt").c_str());  // afresh for the next case
    }
    // The address of the first case is accepted once it stands in brackets.
    EXPECT_TRUE(NntpConnection("[::1]:119").isServerName());
}

// Every address of a name in the resolver's order: nothing listens on ::1 at
// the scripted server's port, so the connection goes on to 127.0.0.1.
TEST_F(NntpFixture, EachAddressOfANameIsTriedInTurn) {
    ScriptedNntpServer server;
    server.send("200 second address\r\n").expectClientClose();
    test::FixedResolver resolver;
    resolver.add("two.ql.test", {"::1", "127.0.0.1"});
    // A name the resolver knows but has no addresses for ends as "name not found", the same as an
    // unknown one.
    resolver.add("none.ql.test", {});
    NntpOptions options;
    options.resolver = &resolver;
    NntpConnection client(("two.ql.test:" + std::to_string(server.port())).c_str(), 0, options);
    ASSERT_EQ(client.open(), 1);
    EXPECT_EQ(client.greeting(), "second address");
    // Only a lower bound, because the constructor and open() may each look the name up.
    EXPECT_GE(resolver.lookups("two.ql.test"), 1);
    NntpConnection none("none.ql.test:119", 0, options);
    EXPECT_FALSE(none.hasAddress());
    EXPECT_EQ(none.open(), 0);
    EXPECT_EQ(none.connectFailure(), "name not found");
    // Neither the failed try at ::1 nor the name without addresses is logged; the caller learns of
    // the latter from connectFailure().
    EXPECT_TRUE(logLines().empty());
}

// A name that did not resolve when the client was made (no network yet) is
// looked up again by the next open, and used once it resolves.
TEST_F(NntpFixture, ANameIsResolvedAtEachOpen) {
    ScriptedNntpServer server;
    server.send("200 resolved later\r\n").expectClientClose();
    // The resolver starts empty and is passed by pointer, so the address added further down is
    // seen by a client that already exists. It is declared before the client and so outlives it.
    test::FixedResolver resolver;
    NntpOptions options;
    options.resolver = &resolver;
    NntpConnection client(("later.ql.test:" + std::to_string(server.port())).c_str(), 0, options);
    EXPECT_FALSE(client.hasAddress());
    EXPECT_EQ(client.open(), 0);
    EXPECT_EQ(client.connectFailure(), "name not found");
    resolver.add("later.ql.test", {"127.0.0.1"});
    ASSERT_EQ(client.open(), 1);
    EXPECT_TRUE(client.hasAddress());
    EXPECT_EQ(client.greeting(), "resolved later");
    EXPECT_TRUE(logLines().empty());
}

// The server holds back "def" until it has read "ping", so a readLine() that received a second
// time would block here instead of giving nullopt. The "abc" it did get must stay buffered,
// because the next call joins it to "def\r\n".
TEST_F(NntpFixture, ReadLineMakesAtMostOneReceive) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n").expect("go\r\n").send("abc").expect("ping\r\n");
    // The length is given because a string made from the bare literal would stop at the NUL: three
    // lines of 5 bytes each make 15.
    server.send(std::string("def\r\nxyz\r\nA\0B\r\n", 15)).expectClientClose();
    NntpConnection client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    ASSERT_EQ(client.sendText("go\r\n"), 1);
    EXPECT_EQ(client.readLine(), std::nullopt);  // "abc": no LF after one receive
    ASSERT_EQ(client.sendText("ping\r\n"), 1);
    EXPECT_EQ(client.readLine(), "abcdef\r\n");
    EXPECT_EQ(client.readLine(), "xyz\r\n");
    // The line as text ends at a NUL byte.
    EXPECT_EQ(client.readLine(), "A");
}

TEST_F(NntpFixture, PeerCloseAndClosedSocket) {
    ScriptedNntpServer server;
    // The line comes after the answer to CAPABILITIES, unasked for.
    server.setCapabilitiesReply("");
    // "last" may arrive in the same receive as the answer to CAPABILITIES, so open() must leave
    // whatever follows that answer in the buffer for readLine().
    server.send("200 hi\r\n").reply("CAPABILITIES\r\n", "500 What?\r\n").send("last\r\n").close();
    NntpConnection client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    EXPECT_EQ(client.readLine(), "last\r\n");
    // The receive that finds the peer gone closes the socket and logs "closed by no data". The
    // calls after it find the socket already closed, give 0 and log a message of their own, which
    // makes the three lines below, in order.
    EXPECT_EQ(client.readLine(), std::nullopt);
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(client.rx(), 0);
    EXPECT_EQ(client.sendText("x\r\n"), 0);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"   Error: rx - socket closed by no data",
                                                    "   Error: rx - socket closed",
                                                    "   Error: tx - socket closed"}));
}

TEST_F(NntpFixture, ReceiveErrorIsLoggedAndTracedPerVariant) {
    for (NntpVariant variant : {NntpVariant::Harvester, NntpVariant::Fetcher}) {
        ScriptedNntpServer server;
        // reset() ends the connection with an error instead of an orderly end, so the receive
        // fails with ECONNRESET and does not just return no data.
        server.send("200 hi\r\n").expect("go\r\n").reset();
        NntpOptions options;
        options.variant = variant;
        NntpConnection client(server.address().c_str(), 0, options);
        // One trace file per variant, since the wording differs; the activity log is shared by
        // both rounds.
        std::string trace = dir.file(variant == NntpVariant::Fetcher ? "fetcher" : "harvester");
        client.setTraceFile(trace);
        ASSERT_EQ(client.open(), 1);
        ASSERT_EQ(client.sendText("go\r\n"), 1);
        // Without this wait rx() could run before the reset has been sent.
        server.waitDone();
        EXPECT_EQ(client.rx(), 0);
        EXPECT_TRUE(client.isClosed());  // a failed receive is a lost connection
        std::string text = test::readFile(trace);
        std::string what = variant == NntpVariant::Fetcher ? "Unkown Socket recv() Error\n"
                                                           : "Error: rx - unknown error\n";
        EXPECT_NE(text.find("rx():\nError " + std::to_string(ECONNRESET) + ": " + what + "\n"),
                  std::string::npos)
            << text;
    }
    // Only the harvester's client writes the log.
    EXPECT_EQ(logLines(), std::vector<std::string>{"   Error: rx - socket error (" +
                                                   std::to_string(ECONNRESET) + ")"});
}

TEST_F(NntpFixture, TraceShowsHexDumpAndMasksPassword) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n")
        .reply("authinfo user joe\r\n", "381 more\r\n")
        .reply("authinfo pass s3cret\r\n", "281 ok\r\n")
        .close();
    NntpConnection client(server.address().c_str());
    client.setTraceFile(dir.file("txrx_log"));
    ASSERT_EQ(client.open(), 1);
    EXPECT_TRUE(client.login("joe", "s3cret"));
    // This read meets the server's close, which adds the "Connection terminated" record that ends
    // the expected trace.
    EXPECT_EQ(client.readLine(), std::nullopt);
    std::string trace = dir.read("txrx_log");
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    std::string user = "authinfo user joe\r\n";
    std::string pass = "authinfo pass ******\r\n";
    std::string greeting = "200 hi\r\n";
    std::string capabilities = "CAPABILITIES\r\n";
    std::string none = "500 What?\r\n";
    // The whole file is compared, so the order counts too: greeting, CAPABILITIES and its answer,
    // then each log-in command with its reply. Every record ends with a blank line.
    EXPECT_EQ(trace, "rx():\n" + hexDump(greeting.data(), greeting.size()) + "\n" + "tx():\n" +
                         hexDump(capabilities.data(), capabilities.size()) + "\n" + "rx():\n" +
                         hexDump(none.data(), none.size()) + "\n" + "tx():\n" +
                         hexDump(user.data(), user.size()) + "\n" + "rx():\n" +
                         hexDump("381 more\r\n", 10) + "\n" + "tx():\n" +
                         hexDump(pass.data(), pass.size()) + "\n" + "rx():\n" +
                         hexDump("281 ok\r\n", 8) + "\n" + "rx():\nConnection terminated\n\n");
}

// The hex part is 52 columns wide: 16 times 3 plus 4 group blanks. Short rows are filled up to
// that, here 12 + 40 and in the second row below 6 + 46, so the characters line up. They are
// padded to 16 as well, and CR and LF show as dots.
TEST(HexDump, RowLayout) {
    // 16 columns of "%02x " with a blank after every fourth, two blanks, the characters.
    EXPECT_EQ(hexDump("ab\r\n", 4), "61 62 0d 0a " + std::string(40, ' ') + "  ab..            \n");
    // 18 bytes make one full row and a second one of two bytes.
    std::string full = "0123456789abcdefXY";
    EXPECT_EQ(hexDump(full.data(), full.size()),
              "30 31 32 33  34 35 36 37  38 39 61 62  63 64 65 66    0123456789abcdef\n"
              "58 59 " +
                  std::string(46, ' ') + "  XY              \n");
}

// Two connections into one trace file at once: every record begins with its
// connection's number and stands whole, and each connection's records give
// back its bytes in order.
TEST_F(NntpFixture, TraceOfSeveralConnectionsNamesEachAndKeepsRecordsWhole) {
    // About 9 KB for each connection, with its number in every numbered line, so bytes filed under
    // the wrong connection show up in the final comparison.
    auto payload = [](int connection) {
        std::string text;
        for (int n = 0; n < 400; ++n) text += format("connection %d line %d\r\n", connection, n);
        return text + ".\r\n";
    };
    const std::string trace = dir.file("txrx_log");
    ScriptedNntpServer servers[2];
    std::string sent[2];
    for (int i = 0; i < 2; ++i) {
        // The greeting, the scripted server's answer to CAPABILITIES, the payload.
        sent[i] = "200 hi\r\n500 What?\r\n" + payload(i + 1);
        servers[i].send("200 hi\r\n").expect("go\r\n").send(payload(i + 1), {3000, 9000});
        servers[i].expectClientClose();
    }
    // Runs on two threads, so it just returns on failure; the missing bytes then fail the
    // comparison at the end. Reading stops at the lone dot because the server sends nothing more
    // and waits for the client to close, which happens when the client goes out of scope.
    auto run = [&](int i) {
        NntpConnection client(servers[i].address().c_str());
        client.setTraceFile(trace);
        client.setTraceName(i + 1);
        if (client.open() != 1 || client.sendText("go\r\n") != 1) return;
        while (std::optional<std::string> line = client.readReply()) {
            if (*line == ".\r\n") break;
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();

    // Each record: "[n] rx():" or "[n] tx():", then rows of the dump, then a blank line.
    std::istringstream in(test::readFile(trace));
    std::string line, received[2];
    // current is -1 between records, otherwise the index of the connection whose rows are being
    // read. A header sets it and a blank line clears it, so a header written into the middle of
    // another record fails an assertion.
    int records = 0, current = -1;
    bool sending = false;
    while (std::getline(in, line)) {
        if (current < 0) {
            ASSERT_TRUE(line == "[1] rx():" || line == "[2] rx():" || line == "[1] tx():" ||
                        line == "[2] tx():")
                << line;
            // In "[2] rx():" character 1 is '2', giving index 1, and character 4 is the 'r' or 't'
            // of the direction.
            current = line[1] - '1';
            sending = line[4] == 't';
            ++records;
            continue;
        }
        if (line.empty()) {
            current = -1;
            continue;
        }
        ASSERT_GT(line.size(), 52u) << line;
        // Only the 52 hex columns are parsed, because the text beside them could itself read as
        // hex. Extraction skips the double blanks between groups, and "0d" becomes byte 13.
        std::istringstream row(line.substr(0, 52));
        std::string hex;
        while (row >> hex) {
            if (!sending) {
                received[current] += static_cast<char>(std::stoi(hex, nullptr, 16));
            }
        }
    }
    // The last record must have had its closing blank line too.
    EXPECT_EQ(current, -1);
    // Greeting, CAPABILITIES, its answer and "go" are four separate records for each connection
    // before any payload.
    EXPECT_GE(records, 8);
    EXPECT_EQ(received[0], sent[0]);
    EXPECT_EQ(received[1], sent[1]);
}

TEST_F(NntpFixture, BandwidthSleepIsCappedAndFlagged) {
    ScriptedNntpServer server;
    std::string chunk(5000, 'x');
    server.send("200 hi\r\n");
    for (int i = 0; i < 4; ++i) server.expect("more\r\n").send(chunk);
    server.expectClientClose();

    int64_t now = 100;
    std::vector<int64_t> sleeps;
    // Raised to 1 for the length of a sleep and back to 0 afterwards; the fake sleep below samples
    // it to prove that.
    std::atomic<int32_t> throttling{0};
    std::vector<int32_t> flagDuringSleep;
    NntpOptions options;
    options.throttling = &throttling;
    options.nowSeconds = [&] { return now; };
    // The fake sleep does not move the clock, so time passes only where receiveChunk sets it.
    options.sleepMs = [&](int64_t ms) {
        sleeps.push_back(ms);
        flagDuringSleep.push_back(throttling.load());
    };
    NntpConnection client(server.address().c_str(), 0, options);
    ASSERT_EQ(client.open(), 1);
    auto receiveChunk = [&](int64_t at, double limit) {
        now = at;
        client.setBandwidthLimit(limit);
        ASSERT_EQ(client.sendText("more\r\n"), 1);
        // The sums below count on this one receive taking the whole 5000 byte chunk; with the 6
        // bytes of "more\r\n" that makes 5006.
        ASSERT_EQ(client.rx(), 1);
    };
    // The window opened at 100; every exchange adds 5006 bytes.
    receiveChunk(101, 0.0);     // no limit: never sleeps
    receiveChunk(102, 1000.0);  // 1000 * (10012 / 1000 - 2) = 8012: capped
    // The exact value is 754.5 ms, which comes out as 754.
    receiveChunk(103, 4000.0);  // 1000 * (15018 / 4000 - 3) = 754
    // Over the whole window, 20024 bytes at 500 a second less the 21 s gone would ask for 19.048
    // s, far above the cap of 5000 ms.
    receiveChunk(121, 500.0);   // past 20 s: capped, and the window shortens
    EXPECT_EQ(sleeps, (std::vector<int64_t>{5000, 754, 5000}));
    EXPECT_EQ(flagDuringSleep, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(throttling.load(), 0);
}

// The first bytes of a connection are held to the limit too: 5006 bytes at
// 2000 bytes a second within its first second is a sleep of 2.5 s.
TEST_F(NntpFixture, BandwidthLimitHoldsFromTheFirstByte) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n").expect("more\r\n").send(std::string(5000, 'x')).close();
    std::vector<int64_t> sleeps;
    NntpOptions options;
    // With the clock standing still no time is ever credited, so the sleep is simply bytes divided
    // by limit: 5006 / 2000 = 2.503 s. The bytes of the greeting and of CAPABILITIES are not in
    // that count.
    options.nowSeconds = [] { return int64_t{100}; };
    options.sleepMs = [&](int64_t ms) { sleeps.push_back(ms); };
    NntpConnection client(server.address().c_str(), 0, options);
    ASSERT_EQ(client.open(), 1);
    client.setBandwidthLimit(2000.0);
    ASSERT_EQ(client.sendText("more\r\n"), 1);
    // The chunk may come in several receives, each asking for a longer sleep than the one before.
    // Hence the loop up to the server's close, and the check of the last sleep only.
    while (client.rx() == 1) {
    }
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), 2503);
}

TEST_F(NntpFixture, BandwidthSleepEndsWhenRunStops) {
    ScriptedNntpServer server;
    server.send("200 hi\r\n").expect("go\r\n").send(std::string(3000, 'x')).expectClientClose();
    // Already false before the connection opens: open() and rx() still succeed, only the sleep is
    // cut short. sleepMs is left at its default here, so the time measured below is real.
    std::atomic<bool> running{false};
    int64_t now = 100;
    NntpOptions options;
    options.running = &running;
    options.nowSeconds = [&] { return now; };
    NntpConnection client(server.address().c_str(), 0, options);
    ASSERT_EQ(client.open(), 1);
    client.setBandwidthLimit(10.0);
    now = 101;
    ASSERT_EQ(client.sendText("go\r\n"), 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.rx(), 1);  // asks for a 5000 ms sleep
    // 3004 bytes at 10 a second would ask for about 300 s, capped to 5 s; ending within 2 s shows
    // that the sleep was broken off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(NntpFixture, InterruptWakesBlockedReceiveAndStopsReopening) {
    ScriptedNntpServer server;
    // The body has no closing dot line, so getBody() blocks waiting for more while the server, for
    // up to 10 s, waits for the client to close.
    server.send("200 hi\r\n").expect("body 7\r\n").send("222 body\r\npartial");
    server.expectClientClose(std::chrono::milliseconds(10000));
    NntpConnection client(server.address().c_str());
    ASSERT_EQ(client.open(), 1);
    double bandwidthLimit = 0.0;
    std::atomic<bool> done{false};
    // Starts with a value, so that the nullopt checked below can only have come from getBody().
    std::optional<std::string> body = std::string("unset");
    std::thread reader([&] {
        PipelinedFetch fetch(client, true, nullptr);
        body = fetch.getBody(7, 0, nullptr, bandwidthLimit);
        done = true;
    });
    // Used as a pause: the script cannot finish while the client is connected, so this runs its
    // 300 ms and gives the reader time to block in its receive.
    server.waitDone(std::chrono::milliseconds(300));
    client.interrupt();
    // The 5 s are less than the server's 10 s, so it is the interrupt that frees the reader and
    // not the server giving up.
    EXPECT_TRUE(test::waitFor([&] { return done.load(); }, std::chrono::seconds(5)));
    reader.join();
    EXPECT_EQ(body, std::nullopt);
    EXPECT_TRUE(client.isClosed());
    // The interrupt stays in force: a later open() gives 0 as well, so a fetch cannot bring the
    // connection back by itself.
    EXPECT_EQ(client.open(), 0);
}

}  // namespace
}  // namespace ql

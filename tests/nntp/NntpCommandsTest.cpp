// The NNTP commands against the scripted server: log-in and re-login, GROUP,
// the XHDR cache, HEAD and BODY (through a serial PipelinedFetch, and the
// connection's body reader itself), LIST and NEWGROUPS.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "nntp/XhdrTable.h"
#include "tests/nntp/NntpTestFixture.h"

namespace ql {
namespace {

using test::ScriptedNntpServer;

// "221 ..." and one "N VALUE" line per article of [from, to] except `skip`, then ".".
std::string xhdrReply(long from, long to, bool subject, long skip = -1) {
    std::string out = "221 data follows\r\n";
    for (long a = from; a <= to; ++a) {
        if (a == skip) continue;
        // The line count of an article is its number modulo 100, so 1005 has 5 lines and 1016 has
        // 16. The expected headers in the tests rely on this.
        out += std::to_string(a) + " " +
               (subject ? "subject of " + std::to_string(a) : std::to_string(a % 100)) + "\r\n";
    }
    return out + ".\r\n";
}

// A test first queues the whole conversation on a scripted server, then connects a client and
// calls it. The order of the script is the order in which commands must arrive, so a command that
// should not be sent is caught by its absence from the script. Tests that need several connections
// make a server of their own for each and leave the shared one alone.
class Commands : public NntpFixture {
  protected:
    // A client connected to the server, which greets first.
    std::unique_ptr<NntpClient> connect(ScriptedNntpServer& to,
                                        NntpVariant variant = NntpVariant::Harvester) {
        NntpOptions options;
        options.variant = variant;
        auto client = std::make_unique<NntpClient>(to.address().c_str(), 0, options);
        // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
        // that returns void.
        EXPECT_EQ(client->open(), 1);
        return client;
    }
    // One XHDR exchange read straight from the client: entries kept, -1 for none.
    static int xhdr(NntpClient& client, XhdrTable& table, bool subject, std::int64_t first,
                    std::int64_t last) {
        client.connection().sendText(format("xhdr %s %lld-%lld\r\n", subject ? "subject" : "lines",
                                            static_cast<long long>(first),
                                            static_cast<long long>(last)));
        // The table must know its range before the lines are read, since lines outside it are
        // dropped during reading. The reset also discards what an earlier exchange left behind.
        table.reset(first, last);
        std::optional<std::string> reply = client.connection().readReply();
        // A status other than 221 has no list behind it, so the reader must not be started: it
        // would wait for a terminator that does not come.
        if (!reply || reply->compare(0, 3, "221") != 0) return -1;
        bool lost = false;
        return client.connection().readXhdrLines(table, subject, lost);
    }
    // One BODY exchange read straight from the connection's reader, so that
    // every progress call is seen as the reader makes it.
    std::optional<std::string> readBody(NntpClient& client, long article, long expectedLines,
                                        const ProgressCallback& progress) {
        NntpConnection& c = client.connection();
        c.sendText(format("body %ld\r\n", article));
        std::string out;
        // The status line is judged first, and body lines are read only after it was accepted. A
        // body without lines also ends as nullopt, so callers cannot tell an empty article from a
        // refused one by the result alone.
        if (!c.acceptBodyReply(c.readReply(), article) ||
            !c.readBodyLines(expectedLines, progress, bandwidthLimit, out) || out.empty()) {
            return std::nullopt;
        }
        return out;
    }
    ScriptedNntpServer server;
    double bandwidthLimit = 0.0;
};

TEST_F(Commands, LoginReplies) {
    struct Case {
        const char* userReply;
        const char* passReply;  // null: the password must not be sent
        bool ok;
    };
    const Case cases[] = {
        {"381 password\r\n", "281 welcome\r\n", true},
        {"381 password\r\n", "481 wrong\r\n", false},
        {"281 no password needed\r\n", nullptr, false},
        {"482 no\r\n", nullptr, false},
        // The log-in's own command refused with 480 is a failed log-in, not another log-in.
        {"480 auth\r\n", nullptr, false},
    };
    // Each case needs a fresh server and connection, as the script covers a single log-in. Where
    // passReply is null the script goes straight from the user name to the close, so a password
    // sent anyway would not fit it.
    for (const Case& c : cases) {
        ScriptedNntpServer s;
        s.send("200 hi\r\n").reply("authinfo user ann\r\n", c.userReply);
        if (c.passReply != nullptr) s.reply("authinfo pass pw\r\n", c.passReply);
        s.expectClientClose();
        auto client = connect(s);
        EXPECT_EQ(client->login("ann", "pw"), c.ok) << c.userReply;
    }
    // Nothing is sent without a connection or with an empty credential.
    NntpClient closed(server.address().c_str());
    EXPECT_FALSE(closed.login("ann", "pw"));
    // The script holds a greeting and then the client's close, with no command between them: a
    // missing user name or password has to be refused before anything is sent.
    server.send("200 hi\r\n").expectClientClose();
    auto client = connect(server);
    EXPECT_FALSE(client->login("ann", ""));
    EXPECT_FALSE(client->login(nullptr, "pw"));
}

// The user name and password given to login() are kept by the client, because the later log-ins
// happen inside setGroup(), getLongHead() and getBody() without the caller passing them again.
// After a new log-in the refused command is repeated one time; a second 480 is treated like any
// other refusal.
TEST_F(Commands, Reply480LogsInAgainOnce) {
    server.send("200 hi\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        // GROUP: 480, re-login, repeated, accepted.
        .reply("group Alt.Test\r\n", "480 auth\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        .reply("group Alt.Test\r\n", "211 3 10 12 Alt.Test\r\n")
        // HEAD: 480 twice: the second goes back to the caller.
        .reply("head 10\r\n", "480 auth\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        .reply("head 10\r\n", "480 auth\r\n")
        // BODY: 480, re-login, body.
        .reply("body 10\r\n", "480 auth\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        .reply("body 10\r\n", "222 body\r\nline\r\n.\r\n")
        .expectClientClose();
    auto client = connect(server);
    ASSERT_TRUE(client->login("u", "p"));
    std::unique_ptr<NewsGroup> group = client->setGroup("Alt.Test");
    ASSERT_NE(group, nullptr);
    // The command carries the name as the caller wrote it, "Alt.Test", while the record that comes
    // back holds it in lower case.
    EXPECT_EQ(group->name(), "alt.test");
    EXPECT_EQ(group->host(), server.address());
    EXPECT_EQ(group->count(), 3);
    EXPECT_EQ(group->first(), 10);
    EXPECT_EQ(group->last(), 12);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.getLongHead(10), std::nullopt);
    EXPECT_EQ(fetch.getBody(10, 1, nullptr, bandwidthLimit), "line\r\n");
    fetch.reset();
    // Just the HEAD that was refused twice leaves a line. The log-ins that cured the GROUP and
    // BODY commands are not reported here, nor is the first 480 of the HEAD.
    EXPECT_EQ(logText(),
              "   Error: getLongHead - unexpected response to head command \"480 auth\r\n\"\n");
}

// Every failure gives a null group, so the log is what tells them apart. A 211 without its numbers
// is garbled, 400 has a message of its own, and 411 is a plain rejection. The null name never
// reaches the server, which is why the script starts with alt.one.
TEST_F(Commands, SetGroupFailures) {
    server.send("200 hi\r\n")
        .reply("group alt.one\r\n", "211 garbled\r\n")
        .reply("group alt.two\r\n", "400 not ready\r\n")
        .reply("group alt.three\r\n", "411 no such group\r\n")
        .close();
    auto client = connect(server);
    EXPECT_EQ(client->setGroup(nullptr), nullptr);
    EXPECT_EQ(client->setGroup("alt.one"), nullptr);
    EXPECT_EQ(client->setGroup("alt.two"), nullptr);
    EXPECT_EQ(client->setGroup("alt.three"), nullptr);
    EXPECT_EQ(client->setGroup("alt.four"), nullptr);  // the server has gone
    // The previous call found the connection gone and closed the socket. This one stops at the
    // closed socket, so the log gets a single line and no second "rx" error.
    EXPECT_EQ(client->setGroup("alt.five"), nullptr);
    EXPECT_EQ(logText(),
              "Error: setGroup - group name null\n"
              "Error: setGroup - GROUP command response garbled - \"211 garbled\r\n\"\n"
              "Server not ready for GROUP command (400)\n"
              "Error: setGroup - GROUP command rejected - \"411 no such group\r\n\"\n"
              "   Error: rx - socket closed by no data\n"
              "Error: setGroup - no reply to GROUP command\n"
              "Error: setGroup - socket closed\n");
}

// A batch starts at the article asked for and covers 16 numbers, first the line counts and then
// the subjects. 1000 fetches 1000-1015, 1005 and 1007 are answered from that batch without a
// command, and 1016 lies just past it and starts 1016-1031. An article inside the batch that the
// server did not list, here 1007, counts as cancelled.
TEST_F(Commands, XhdrBatchesOf16) {
    server.send("200 hi\r\n")
        .reply("xhdr lines 1000-1015\r\n", xhdrReply(1000, 1015, false, 1007))
        .reply("xhdr subject 1000-1015\r\n", xhdrReply(1000, 1015, true, 1007))
        .reply("xhdr lines 1016-1031\r\n", xhdrReply(1016, 1031, false))
        .reply("xhdr subject 1016-1031\r\n", xhdrReply(1016, 1031, true))
        .expectClientClose();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.xhdrBatchSize(), 16);
    EXPECT_EQ(fetch.getHeader(1000), "Lines: 0\r\nSubject: subject of 1000\r\n");
    EXPECT_EQ(fetch.getHeader(1005), "Lines: 5\r\nSubject: subject of 1005\r\n");
    EXPECT_EQ(fetch.getHeader(1007), std::nullopt);
    EXPECT_EQ(fetch.getHeader(1016), "Lines: 16\r\nSubject: subject of 1016\r\n");
    EXPECT_TRUE(client->isXhdrSupported());
    EXPECT_EQ(logLines(), std::vector<std::string>{"   Article cancelled (xhdr)"});
}

TEST_F(Commands, XhdrBatchOfOneAsksForTwoKeepsOne) {
    server.send("200 hi\r\n")
        .reply("xhdr lines 50-51\r\n", xhdrReply(50, 51, false))
        .reply("xhdr subject 50-51\r\n", xhdrReply(50, 51, true))
        .reply("xhdr lines 51-52\r\n", xhdrReply(51, 52, false))
        .reply("xhdr subject 51-52\r\n", xhdrReply(51, 52, true))
        .expectClientClose();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    // With a batch size of 1 the command still names two articles, 50-51, but the cached range
    // ends at 50. If 51 were taken as covered, the next call would find no entry for it and report
    // it as cancelled.
    fetch.setXhdrBatchSize(1);
    EXPECT_EQ(fetch.getHeader(50), "Lines: 50\r\nSubject: subject of 50\r\n");
    // 51 was listed but not kept: it gets its own batch, not "cancelled".
    EXPECT_EQ(fetch.getHeader(51), "Lines: 51\r\nSubject: subject of 51\r\n");
    EXPECT_TRUE(logLines().empty());
}

// Lines outside the range asked for are read and dropped, counted in one
// log line; a server's order and repeats do not change what is found.
TEST_F(Commands, XhdrTablesKeepOnlyTheRangeAskedFor) {
    server.send("200 hi\r\n")
        .reply("xhdr lines 1-4\r\n",
               "221 x\r\n3 30\r\n1 10\r\nnoblank\r\n3 31\r\n..4 dotted\r\n9 90\r\n"
               "5000000001 1\r\n.\r\n")
        .reply("xhdr subject 1-2\r\n", "221 x\r\n1 a subject\r\n.\r\n")
        .reply("xhdr subject 3-3\r\n", "221 x\r\n.\r\n")
        .reply("xhdr lines 5000000001-5000000002\r\n", "221 x\r\n5000000002 7\r\n.\r\n")
        .expectClientClose();
    auto client = connect(server);
    XhdrTable table;
    EXPECT_EQ(xhdr(*client, table, false, 1, 4), 2);
    // A wrong size ends the test here, before the results of find() are dereferenced below.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find(1)->lines, 10);
    EXPECT_EQ(table.find(3)->lines, 30);  // the first line of an article wins
    EXPECT_EQ(table.find(2), nullptr);
    EXPECT_EQ(table.find(4), nullptr);  // "..4 dotted" names no article of the range
    EXPECT_EQ(logLines(), (std::vector<std::string>{"   XHDR reply: 3 lines outside 1-4 dropped"}));
    // The same table is used again for subjects: the count is 1 because article 2 was asked for
    // but not listed.
    EXPECT_EQ(xhdr(*client, table, true, 1, 2), 1);
    EXPECT_EQ(table.find(1)->subject, "a subject");
    // An accepted reply with an empty list gives -1, not 0, the same as a refused command.
    EXPECT_EQ(xhdr(*client, table, true, 3, 3), -1);
    // These numbers do not fit in 32 bits, so article numbers must stay 64 bits wide from the
    // command through the parser to the lookup.
    EXPECT_EQ(xhdr(*client, table, false, 5000000001, 5000000002), 1);
    EXPECT_EQ(table.find(5000000002)->lines, 7);
}

// A reply of ten times its range: nothing outside is stored, and the
// articles asked for are found in any order.
TEST_F(Commands, XhdrOversizedReplyStoresOnlyItsRange) {
    std::string reply = "221 x\r\n";
    // Articles come in falling order, so the lookup cannot depend on the server listing them in
    // rising order.
    for (long a = 100000; a >= 1; --a) reply += format("%ld %ld\r\n", a, a % 1000);
    server.send("200 hi\r\n").reply("xhdr lines 500-627\r\n", reply + ".\r\n").expectClientClose();
    auto client = connect(server);
    XhdrTable table;
    // The range 500-627 holds 128 articles, and the other 99872 of the 100000 lines are counted as
    // dropped in the log.
    EXPECT_EQ(xhdr(*client, table, false, 500, 627), 128);
    EXPECT_EQ(table.size(), 128u);
    // The capacity is checked as well as the size: storage has to follow the range asked for, not
    // the length of the reply. The bound leaves room for a vector that doubles as it grows.
    EXPECT_LE(table.entries().capacity(), 256u);
    for (long a = 500; a <= 627; ++a) {
        ASSERT_NE(table.find(a), nullptr) << a;
        EXPECT_EQ(table.find(a)->lines, a % 1000);
    }
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"   XHDR reply: 99872 lines outside 500-627 dropped"}));
}

// The 500 to the first XHDR is remembered on the connection. Article 7 is then fetched by HEAD in
// the same call, and article 8 goes to HEAD at once, with no second XHDR in the script. The result
// is the full header as sent, not the two lines that are built from XHDR data.
TEST_F(Commands, XhdrUnsupportedFallsBackToHead) {
    const std::string head = "Subject: full\r\nLines: 3\r\n";
    server.send("200 hi\r\n")
        .reply("xhdr lines 7-22\r\n", "500 what?\r\n")
        .reply("head 7\r\n", "221 7 <a@b> head\r\n" + head + ".\r\n")
        .reply("head 8\r\n", "221 8 <c@d> head\r\n" + head + ".\r\n")
        .expectClientClose();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.getHeader(7), head);
    EXPECT_FALSE(client->isXhdrSupported());
    EXPECT_EQ(fetch.getHeader(8), head);
    EXPECT_TRUE(logLines().empty());  // no "Article cancelled (xhdr)"
}

TEST_F(Commands, BatchSizeZeroCancelsEverything) {
    server.send("200 hi\r\n").expectClientClose();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    // A negative size is raised to 0. With an empty batch no article can be covered, so both calls
    // return nothing, send no command and add one log line each.
    fetch.setXhdrBatchSize(-5);
    EXPECT_EQ(fetch.xhdrBatchSize(), 0);
    EXPECT_EQ(fetch.getHeader(1), std::nullopt);
    EXPECT_EQ(fetch.getHeader(0), std::nullopt);
    EXPECT_EQ(logLines().size(), 2u);
}

// Header lines come back as they were on the wire, so the doubled dot of "..dots: b" stays. A
// header cut off by a lost connection is not handed out in part, even though its first line had
// arrived.
TEST_F(Commands, LongHeadKeepsLinesAndReportsFailures) {
    server.send("200 hi\r\n")
        .reply("head 5\r\n", "221 5 <x@y> head\r\nFrom: a\r\n..dots: b\r\n.\r\n")
        .reply("head 6\r\n", "430 no such article\r\n")
        .reply("head 8\r\n", "221 8 <x@y> head\r\n.\r\n")
        .reply("head 9\r\n", "221 9 <x@y> head\r\nFrom: a\r\n")
        .close();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.getLongHead(0), std::nullopt);
    EXPECT_EQ(fetch.getLongHead(5), "From: a\r\n..dots: b\r\n");
    EXPECT_EQ(fetch.getLongHead(6), std::nullopt);
    EXPECT_EQ(fetch.getLongHead(8), std::nullopt);  // empty header
    EXPECT_EQ(fetch.getLongHead(9), std::nullopt);  // dropped mid-header
    EXPECT_TRUE(fetch.isClosed());
    EXPECT_EQ(fetch.getLongHead(10), std::nullopt);  // never sent
    fetch.reset();
    // Article 0 is turned away before a command is sent, and the empty header of article 8 leaves
    // no line. The last two lines belong to different calls: article 9, whose connection broke,
    // and article 10, which found it closed already.
    EXPECT_EQ(logText(),
              "   Attempting to fetch article 0\n"
              "   Error: getLongHead - unexpected response to head command \"430 no such "
              "article\r\n\"\n"
              "   Error: rx - socket closed by no data\n"
              "   Error: getLongHead - socket closed\n"
              "   Error: getLongHead - socket closed\n");
}

// Bodies keep their stuffed dots too; removing them is left to whoever uses the text. The calls go
// through a good body, an empty one, a refusal, a connection lost in the middle, and two calls on
// the closed connection.
TEST_F(Commands, BodyDotStuffingEmptyAndCutReplies) {
    const std::string body = "..leading dots\r\nplain\r\n.\r\n";
    const std::string reply = "222 1 <a@b> body\r\n" + body;
    server.send("200 hi\r\n").expect("body 1\r\n");
    // Cut inside the status line, inside a CR LF and inside the final ".\r\n".
    server.send(reply, {3, 17, reply.size() - 2});
    server.reply("body 2\r\n", "222 2 <c@d> body\r\n.\r\n");
    server.reply("body 3\r\n", "423 gone\r\n");
    server.reply("body 5\r\n", "222 5 <e@f> body\r\nsome\r\n").close();
    auto client = connect(server);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.getBody(1, 2, nullptr, bandwidthLimit), "..leading dots\r\nplain\r\n");
    EXPECT_EQ(fetch.getBody(2, 0, nullptr, bandwidthLimit), std::nullopt);
    EXPECT_EQ(fetch.getBody(3, 0, nullptr, bandwidthLimit), std::nullopt);
    EXPECT_EQ(fetch.getBody(5, 0, nullptr, bandwidthLimit), std::nullopt);
    // The connection is closed by now, yet the log shows the article 0 message and no "socket
    // closed" for this call: the number is checked before the connection.
    EXPECT_EQ(fetch.getBody(0, 0, nullptr, bandwidthLimit), std::nullopt);
    EXPECT_EQ(fetch.getBody(6, 0, nullptr, bandwidthLimit), std::nullopt);  // never sent
    fetch.reset();
    EXPECT_EQ(logText(),
              "   Error: getBody - unexpected response to body command - \"423 gone\"\n"
              "   Error: rx - socket closed by no data\n"
              "   Error: getBody - socket closed\n"
              "   getBody: attempting to fetch article 0\n"
              "   Error: getBody - socket closed\n");
}

TEST_F(Commands, BodyProgressAndLiveBandwidthLimit) {
    std::string lines;
    // 999 lines and the terminator make 1000 reads, so a progress call at every hundredth read
    // comes at 0, 100 and so on up to 900, ten in all.
    for (int i = 0; i < 999; ++i) lines += "line " + std::to_string(i) + "\r\n";
    const std::string reply = "222 body\r\n" + lines + ".\r\n";
    server.send("200 hi\r\n").expect("body 1\r\n").send(reply, {5000, 5001, 9000});
    server.expect("body 2\r\n").send(reply).expect("body 3\r\n").send(reply);
    server.expectClientClose();
    auto client = connect(server);
    std::vector<std::pair<int, int>> calls;
    auto record = [&](int percent, int n, float) {
        calls.emplace_back(percent, n);
        return 1;
    };
    bandwidthLimit = 123456.0;
    ASSERT_TRUE(readBody(*client, 1, 1000, record).has_value());
    std::vector<std::pair<int, int>> expected;
    for (int n = 0; n < 1000; n += 100) expected.emplace_back(n / 10, n);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(client->connection().bandwidthLimit(), 123456.0);

    calls.clear();
    bandwidthLimit = 0.0;
    // An expected count of 0 gives no basis for a percentage: it is reported as 100 from the first
    // call on, and the division by zero is avoided. The calls still come at the same ten places.
    ASSERT_TRUE(readBody(*client, 2, 0, record).has_value());
    EXPECT_EQ(calls.size(), 10u);
    for (auto& c : calls) EXPECT_EQ(c.first, 100);
    EXPECT_EQ(client->connection().bandwidthLimit(), 0.0);

    // A callback that says stop ends the download.
    int seen = 0;
    auto stop = [&](int, int n, float) { return ++seen < 3 && n < 1000 ? 1 : 0; };
    EXPECT_EQ(readBody(*client, 3, 1000, stop), std::nullopt);
    // Stopped while reading "line 200": the rest of the reply is not drained.
    EXPECT_EQ(client->connection().readLine(), "line 201\r\n");
    EXPECT_EQ(logLines(), std::vector<std::string>{"   Terminating on request"});

    // After a receive that gave nothing the callback is asked again before
    // the retry; a failed receive (reset) is a lost connection.
    ScriptedNntpServer resetting;
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "l\r\n";
    resetting.send("200 hi\r\n").expect("body 4\r\n").send("222 body\r\n" + hundred);
    resetting.stall(std::chrono::milliseconds(100)).reset();
    auto dropped = connect(resetting);
    calls.clear();
    EXPECT_EQ(readBody(*dropped, 4, 200, record), std::nullopt);
    // All 100 lines arrived before the stall, so the second call reports 100 of 200 lines, or 50
    // percent. The broken connection adds no further call.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {50, 100}}));
    EXPECT_TRUE(dropped->isClosed());
    // The log still holds the line of the stopped download above, as it is not cleared between the
    // parts of this test.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "   Terminating on request",
                              "   Error: rx - socket error (" + std::to_string(ECONNRESET) + ")",
                              "   Error: getBody - socket closed"}));
}

TEST_F(Commands, BodyOfRandomLinesCutAnywhere) {
    // Lines of every length, dot-stuffed ones among them, some with a bare LF,
    // cut at random places: the body comes back byte for byte and the
    // progress calls land on every hundredth line.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failing round can be repeated with the same lines and
    // cuts.
    for (int round = 0; round < 4; ++round) {
        std::string body;
        int lines = 300 + static_cast<int>(random() % 700);
        for (int i = 0; i < lines; ++i) {
            std::string line(random() % 200, 'x');
            // The characters run from 33 to 126, so a line holds no blank, CR or LF of its own and
            // the line count stays exact.
            for (char& c : line) c = static_cast<char>(33 + random() % 94);
            if (random() % 5 == 0) line.insert(0, random() % 2 ? "." : "..");
            // Any line that starts with a dot gets one more. An empty line given "." becomes "..",
            // so a lone dot cannot appear inside the body and end it early.
            if (!line.empty() && line[0] == '.') line.insert(0, ".");  // as the server stuffs it
            body += line + (random() % 10 == 0 ? "\n" : "\r\n");
        }
        std::string reply = "222 body\r\n" + body + ".\r\n";
        std::vector<size_t> cuts;
        for (int i = 0; i < 12; ++i) cuts.push_back(random() % reply.size());
        // The cuts are offsets from the start of the reply and are put in rising order. They may
        // repeat, and one may fall at 0.
        std::sort(cuts.begin(), cuts.end());
        ScriptedNntpServer s;
        s.send("200 hi\r\n").expect("body 9\r\n").send(reply, cuts, std::chrono::milliseconds(2));
        s.reply("body 10\r\n", "222 body\r\n.\r\n").expectClientClose();
        auto client = connect(s);
        std::vector<int> seen;
        auto record = [&](int, int n, float) {
            seen.push_back(n);
            return 1;
        };
        EXPECT_EQ(readBody(*client, 9, lines, record), body) << round;
        std::vector<int> expected;
        // The limit includes lines itself, because reading the terminator counts as one more read:
        // a body of exactly 300 lines still gets a call at 300.
        for (int n = 0; n <= lines; n += 100) expected.push_back(n);
        EXPECT_EQ(seen, expected);
        // Nothing of the first reply is left to spoil the next one.
        EXPECT_EQ(readBody(*client, 10, 0, nullptr), std::nullopt);
    }
}

TEST_F(Commands, BodyTerminatorCutAfterItsDotWithTheNextReplyBehind) {
    // A pipelining caller finds the next reply in the same receive as the end
    // of the terminator: a receive that stops right after the terminator's
    // dot must not let the body run on into that reply and its own ".".
    const std::string head = "221 2 <b@c> head\r\nSubject: s\r\nLines: 1\r\n.\r\n";
    struct Case {
        std::string body;
        std::string cutAfter;  // the terminator's part that ends the first receive
    };
    const std::vector<Case> cases = {
        {"=ybegin part=1\r\n\r\n", "."},
        {"=ybegin part=1\r\n\r\n", ".\r"},
        {"", "."},
    };
    for (const Case& c : cases) {
        const std::string first = "222 1 <a@b> body\r\n" + c.body + c.cutAfter;
        // The rest begins with what the first receive lacks of the terminator. For a cut after "."
        // that is "\r\n", for a cut after ".\r" it is "\n", and the whole HEAD reply follows
        // directly.
        const std::string rest = std::string(".\r\n").substr(c.cutAfter.size()) + head;
        ScriptedNntpServer s;
        s.send("200 hi\r\n").expect("body 1\r\n").send(first + rest, {first.size()});
        s.expectClientClose();
        auto client = connect(s);
        std::optional<std::string> body = readBody(*client, 1, 0, nullptr);
        // The empty body gives nullopt although its terminator was found. That case is decided by
        // the checks below: the next reply must still start at its status line.
        EXPECT_EQ(body, c.body.empty() ? std::nullopt : std::optional<std::string>(c.body))
            << c.cutAfter;
        std::optional<std::string> reply = client->connection().readReply();
        EXPECT_EQ(reply, "221 2 <b@c> head\r\n") << c.cutAfter;
        std::string header;
        EXPECT_TRUE(client->connection().acceptHeadReply(reply, 2) &&
                    client->connection().readHeadLines(header));
        EXPECT_EQ(header, "Subject: s\r\nLines: 1\r\n");
    }
}

// The two variants filter the same list differently. Both drop the name with "+". The harvester
// also drops names that start with "." or "_" but keeps the short "ab"; the fetcher keeps the
// first two and drops "ab". Kept lines stay whole, with their numbers and their upper-case
// letters.
TEST_F(Commands, GroupListHarvesterAndFetcherRules) {
    const std::string list =
        "215 list follows\r\n"
        "alt.test 0000000003 0000000001 y\r\n"
        "alt.bin+ary 1 1 y\r\n"
        ".hidden 1 1 y\r\n"
        "_under 1 1 y\r\n"
        "ab\r\n"
        "Comp.Lang.C 5 1 m\r\n"
        ".\r\n";
    for (NntpVariant variant : {NntpVariant::Harvester, NntpVariant::Fetcher}) {
        ScriptedNntpServer s;
        s.send("200 hi\r\n").reply("list\r\n", list).expectClientClose();
        auto client = connect(s, variant);
        std::vector<std::string> groups;
        std::atomic<int32_t> progress{0};
        int n = groupList(*client, groups, &progress, nullptr);
        std::vector<std::string> expected{"alt.test 0000000003 0000000001 y", "ab",
                                          "Comp.Lang.C 5 1 m"};
        if (variant == NntpVariant::Fetcher) {
            expected = {"alt.test 0000000003 0000000001 y", ".hidden 1 1 y", "_under 1 1 y",
                        "Comp.Lang.C 5 1 m"};
        }
        EXPECT_EQ(groups, expected);
        EXPECT_EQ(n, static_cast<int>(expected.size()));
        // The progress counter ends at the number of lines kept, not at the number received.
        EXPECT_EQ(progress.load(), n);
    }
}

// Every byte in a group line, in the first 16 characters, in the next 16 and
// in the tail: kept only when every character is a letter, digit or ". -_".
TEST_F(Commands, GroupListRefusesAnyOtherCharacterAnywhere) {
    const std::string base = "alt.abcdefghijklmnopqrstuvwxyz.0123456789-x_ 5 1 y";
    std::string list = "215 list follows\r\n";
    std::vector<std::string> expected;
    // CR and LF are left out because they would end the line instead of standing in it. The other
    // 253 values are each put at three offsets, which makes 759 lines, of which the 66 allowed
    // characters account for 198 kept ones.
    for (int c = 1; c < 256; ++c) {
        if (c == '\r' || c == '\n') continue;
        const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ' ';
        // Offset 47 is the "1" behind the name, so the rule is applied to the whole line and not
        // just to the group name.
        for (size_t at : {size_t{5}, size_t{20}, size_t{47}}) {
            std::string line = base;
            line[at] = static_cast<char>(c);
            list += line + "\r\n";
            if (good) expected.push_back(line);
        }
    }
    list += ".\r\n";
    server.send("200 hi\r\n").reply("list\r\n", list).expectClientClose();
    auto client = connect(server, NntpVariant::Fetcher);
    std::vector<std::string> groups;
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), static_cast<int>(expected.size()));
    EXPECT_EQ(groups, expected);
}

// A date makes the call send NEWGROUPS, a null date makes it send LIST. Both share the handling of
// 480, refusals and lost connections, so one script runs through all of these in turn.
TEST_F(Commands, NewGroupsReloginAndRefusal) {
    server.send("200 hi\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        .reply("newgroups 010105 123456\r\n", "480 auth\r\n")
        .reply("authinfo user u\r\n", "381 go\r\n")
        .reply("authinfo pass p\r\n", "281 ok\r\n")
        .reply("newgroups 010105 123456\r\n", "231 new\r\nalt.new 2 1 y\r\n.\r\n")
        .reply("list\r\n", "502 no permission\r\n")
        .reply("list\r\n", "2\r\n")
        .reply("list\r\n", "215 ok\r\nalt.x 1 1 y\r\n")
        .close();
    auto client = connect(server);
    ASSERT_TRUE(client->login("u", "p"));
    std::vector<std::string> groups;
    EXPECT_EQ(groupList(*client, groups, nullptr, "010105 123456"), 1);
    EXPECT_EQ(groups, std::vector<std::string>{"alt.new 2 1 y"});
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), 0);
    EXPECT_TRUE(groups.empty());  // each call fills the list afresh
    // The reply "2" is too short to hold a status code. It is reported as garbled, and the
    // connection stays usable for the next LIST.
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), 0);
    // The server closes before the terminator. Unlike a header or body, a list cut short is not
    // thrown away: the one group received is returned and the loss shows in the log alone.
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), 1);
    EXPECT_EQ(groups, std::vector<std::string>{"alt.x 1 1 y"});
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), 0);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(logText(),
              "getGroupList logging in again.  Server responded: 480 auth\n"
              "Error: getGroupList - server responded - \"502 no permission\"\n"
              "Error: getGroupList - garbled response to LIST/NEWGROUPS command\n"
              "   Error: rx - socket closed by no data\n"
              "Error: getGroupList - socket closed\n"
              "Error: getGroupList - socket closed\n");
}

// The calls here fail in ways that the harvester variant logs in the tests above: a list that
// breaks off, and a body and a header of article 0. The fetcher variant has to stay silent in all
// three.
TEST_F(Commands, FetcherClientWritesNoLog) {
    server.send("200 hi\r\n").reply("list\r\n", "215 ok\r\n").close();
    auto client = connect(server, NntpVariant::Fetcher);
    std::vector<std::string> groups;
    EXPECT_EQ(groupList(*client, groups, nullptr, nullptr), 0);
    PipelinedFetch fetch(client->connection(), true, nullptr);
    EXPECT_EQ(fetch.getBody(0, 0, nullptr, bandwidthLimit), std::nullopt);
    EXPECT_EQ(fetch.getLongHead(0), std::nullopt);
    EXPECT_TRUE(logLines().empty());
}

}  // namespace
}  // namespace ql

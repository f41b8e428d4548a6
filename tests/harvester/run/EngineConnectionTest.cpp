// The group thread against a server that breaks off in the middle of a
// reply: nothing it did not list is taken as cancelled, and the article it
// was on is fetched again on a new connection.

#include <gtest/gtest.h>

#include <string>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "tests/harvester/run/ScriptedHarvest.h"

namespace ql::test {
namespace {

class LostConnection : public ScriptedHarvest {
  protected:
    // One article of a server with XHDR: HEAD for the full header, then BODY.
    void xhdrArticle(long n, const std::string& name, const std::string& body) {
        head(n, name, lineCount(body));
        server.reply(format("body %ld\r\n", n),
                     format("222 %ld <a%ld@scripted>\r\n", n, n) + body + ".\r\n");
    }
    void xhdr(const std::string& field, long first, const std::string& data) {
        server.reply(format("xhdr %s %ld-%ld\r\n", field.c_str(), first, first + 127),
                     "221 " + field + " follows\r\n" + data + ".\r\n");
    }
};

TEST_F(LostConnection, ResetInsideAnXhdrReplyCancelsNothing) {
    NodePtr g = addGroup(addServer(server.address()), "alt.xhdr");
    const std::string one = randomBytes(3000, 11), two = randomBytes(3000, 12);
    const std::string b1 = uuBody("one.gif", one), b2 = uuBody("two.gif", two);
    const std::string lines = format("1 %d\r\n2 %d\r\n", lineCount(b1), lineCount(b2));
    connections();
    group("alt.xhdr", 1, 2);
    server.expect("xhdr lines 1-128\r\n");
    server.send("221 lines follows\r\n" + lines.substr(0, lines.find('\n') + 1));
    server.stall(Ms(50)).reset();
    server.acceptNext();
    greet();
    group("alt.xhdr", 1, 2);
    xhdr("lines", 1, lines);
    xhdr("subject", 1, "1 one.gif\r\n2 two.gif\r\n");
    xhdrArticle(1, "one.gif", b1);
    xhdrArticle(2, "two.gif", b2);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_FALSE(logHas("Article cancelled (xhdr)")) << log();
    EXPECT_TRUE(logHas("Re-Connected"));
    EXPECT_EQ(logCount("Processing article 1:"), 2);
    EXPECT_EQ(outFile("alt.xhdr", "one.gif"), one);
    EXPECT_EQ(outFile("alt.xhdr", "two.gif"), two);
    EXPECT_EQ(g->nextArticle(), 2);
}

// A body cut off by a reset, on the last article of the group: fetched again
// at once, so the group does not end before it.
TEST_F(LostConnection, ResetInsideTheLastBodyFetchesItAgain) {
    NodePtr g = addGroup(addServer(server.address()), "alt.lastbody");
    const std::string content = randomBytes(3000, 13);
    const std::string body = uuBody("last.gif", content);
    connections();
    group("alt.lastbody", 1, 1);
    noXhdr(1);
    head(1, "last.gif", lineCount(body));
    head(1, "last.gif", lineCount(body));
    server.expect("body 1\r\n");
    server.send("222 1 <a1@scripted>\r\n" + body.substr(0, body.size() / 2));
    server.stall(Ms(50)).reset();
    server.acceptNext();
    greet();
    group("alt.lastbody", 1, 1);
    article(1, "last.gif", body);  // the client still knows there is no XHDR
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.lastbody", "last.gif"), content);
    EXPECT_EQ(g->nextArticle(), 1);
}

// A server that drops the connection on one article every time: after three
// new connections the group is given up, said as such (each reconnection
// worked), and noted for qlharvest's exit status; the article still unrecorded.
TEST_F(LostConnection, AnArticleThatAlwaysDropsEndsTheGroupUnrecorded) {
    NodePtr g = addGroup(addServer(server.address()), "alt.always");
    connections();
    group("alt.always", 1, 1);
    noXhdr(1);
    for (int i = 0; i < 4; ++i) {
        server.expect("head 1\r\n");
        server.reset();
        if (i == 3) break;
        server.acceptNext();
        greet();
        group("alt.always", 1, 1);
    }
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("Re-Connected"), 3);
    EXPECT_TRUE(
        logHas("Error: processGroupThread - connection lost 4 times on article 1 - "
               "giving up group alt.always"))
        << log();
    EXPECT_FALSE(logHas("cannot re-establish connection"));
    ASSERT_EQ(session.serverFailures().size(), 1u);
    EXPECT_EQ(session.serverFailures()[0].group, "alt.always");
    EXPECT_EQ(g->nextArticle(), 0);
}

// A line over 64 KB that is not body data is a protocol error: the
// connection is dropped as lost, and the memory it takes stays bounded.
TEST_F(LostConnection, EndlessGreetingAndReplyLineAreProtocolErrors) {
    NodePtr s = addServer(server.address());
    addGroup(s, "alt.first");
    addGroup(s, "alt.second");
    const std::string endless(300000, 'x');
    server.send("200 " + endless);  // the server thread's first attempt
    server.acceptNext();
    greet();  // the server thread's second attempt, which alt.first goes on using
    server.expect("group alt.first\r\n");
    server.send("211 " + endless);
    server.acceptNext();
    greet();  // the group thread of alt.second
    group("alt.second", 1, 0);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("   Error: rx - reply line longer than 65536 bytes"), 2);
    EXPECT_EQ(
        logCount("Error: DownloadThread - " + server.address() + " not responding - retrying"), 1);
    EXPECT_TRUE(logHas("Error: setGroup - no reply to GROUP command"));
    EXPECT_TRUE(logHas("Processing group alt.second at"));
}

// A server that accepts and never greets: the attempt ends after the
// greeting's own bound (30 s on the run's time scale), said as such, and the
// next one is made.
TEST_F(LostConnection, AGreetingThatNeverComesIsNoAnswer) {
    addGroup(addServer(server.address()), "alt.silent");
    server.expectClientClose(Ms(30000));
    server.acceptNext();
    greet();
    group("alt.silent", 1, 0);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_TRUE(logHas("Error: open - no greeting from 127.0.0.1 within " +
                       std::to_string((state.scaledMs(30000) + 999) / 1000) + " seconds\n"))
        << log();
    EXPECT_EQ(
        logCount("Error: DownloadThread - " + server.address() + " not responding - retrying"), 1);
    EXPECT_TRUE(logHas("Connected to " + server.address()));
}

// Stop while the group thread waits in a receive for a server that sends
// nothing more: its socket is shut down, so the run ends by itself long
// before the stop watch would give it up (2 s here).
TEST_F(LostConnection, StopDuringABlockedReceiveEndsTheRun) {
    state.setTimeScale(0.1);
    NodePtr g = addGroup(addServer(server.address()), "alt.blocked");
    connections();
    group("alt.blocked", 1, 1);
    noXhdr(1);
    head(1, "blocked", 50);
    head(1, "blocked", 50);
    server.expect("body 1\r\n");
    server.send("222 1 <a1@scripted>\r\nfirst line\r\n");
    server.expectClientClose(Ms(30000));
    ASSERT_TRUE(go());
    ASSERT_TRUE(
        waitFor([&] { return port.text(UM_ARTICLE_STATUS) == "Article 1 (fetching body)"; }));
    session.stop();
    ASSERT_EQ(waitEnd(), UM_RUN_STOPPED) << log();
    // The run's own end, not the stop watch's: its last status was written.
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (disconnected)");
    EXPECT_EQ(port.count(UM_RUN_STOPPED), 1);
    EXPECT_TRUE(logHas("   Error: getBody - socket closed"));
    EXPECT_EQ(g->nextArticle(), 0);
}

}  // namespace
}  // namespace ql::test

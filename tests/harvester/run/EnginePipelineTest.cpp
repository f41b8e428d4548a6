// The group walk with several articles in flight on its one connection,
// against the scripted server: the next articles' commands go out before the
// current body has come, never a culled article's; a connection lost in the
// middle of the window; Stop with commands in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "platform/FileSystem.h"
#include "tests/harvester/run/ScriptedHarvest.h"
#include "tests/support/Peers.h"

namespace ql::test {
namespace {

class Pipeline : public ScriptedHarvest {
  protected:
    void xhdr(const std::string& field, long first, const std::string& data) {
        server.reply(format("xhdr %s %ld-%ld\r\n", field.c_str(), first, first + 127),
                     "221 " + field + " follows\r\n" + data + ".\r\n");
    }
    static std::string headReply(long n, const std::string& subject, int lines) {
        return format(
            "221 %ld <a%ld@scripted>\r\nSubject: %s\r\nFrom: poster@example.com\r\n"
            "Lines: %d\r\n.\r\n",
            n, n, subject.c_str(), lines);
    }
    static std::string bodyReply(long n, const std::string& body) {
        return format("222 %ld <a%ld@scripted>\r\n", n, n) + body + ".\r\n";
    }

    // Two files in two yEnc parts each (the real encoder's), articles 1 to 4,
    // selected by a filter on their XHDR subject alone: only BODY commands go out.
    void twoPostsOfTwoParts() {
        config.MultipartEnabled = 1;
        config.FilterEnabled = 1;
        config.FilterFile = dir.file("filters");
        dir.write("filters", "+yenc\n");
        for (const char* name : {"a.bin", "b.bin"}) {
            posted_.push_back(randomBytes(60000, name[0]));
            dir.write(name, posted_.back());
            const std::string command =
                "cd " + dir.path() + " && uuenview -y -300 -od . " + name + " >/dev/null";
            ASSERT_EQ(runShell(command), 0) << command;
            for (int part = 1; part <= 2; ++part) {
                std::string body =
                    toCrLf(readFile(dir.file(std::string(name, 1) + format(".00%d", part))));
                bodies_.push_back(dotStuffed(body));
                subjects_.push_back(format("post - \"%s\" yEnc (%d/2)", name, part));
            }
        }
    }
    static std::string dotStuffed(const std::string& text) {
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            if (text[start] == '.') out += '.';
            out.append(text, start, end - start);
            start = end;
        }
        return out;
    }
    // The XHDR batch of articles first … 4.
    void xhdrFrom(long first) {
        std::string lines, names;
        for (long n = first; n <= 4; ++n) {
            lines += format("%ld %d\r\n", n, lineCount(bodies_[n - 1]));
            names += format("%ld %s\r\n", n, subjects_[n - 1].c_str());
        }
        xhdr("lines", first, lines);
        xhdr("subject", first, names);
    }
    // After a lost connection on article 2: a new one, where 2, 3 and 4 come right.
    void againFromTwo(const std::string& group) {
        server.acceptNext();
        greet();
        this->group(group, 1, 4);
        xhdrFrom(2);
        server.expect("body 2\r\nbody 3\r\nbody 4\r\n");
        server.send(bodyReply(2, bodies_[1]) + bodyReply(3, bodies_[2]) + bodyReply(4, bodies_[3]));
    }
    void expectBothFilesOnce(const std::string& group) {
        EXPECT_TRUE(outFile(group, "a.bin") == posted_[0]);
        EXPECT_TRUE(outFile(group, "b.bin") == posted_[1]);
        EXPECT_EQ(logCount("   Decoded \"a.bin\""), 1) << log();
        EXPECT_EQ(logCount("   Decoded \"b.bin\""), 1);
        EXPECT_EQ(logCount("Processing article 1:"), 1);
        EXPECT_EQ(logCount("Processing article 2:"), 2);
        EXPECT_EQ(logCount("Processing article 3:"), 1);
        EXPECT_FALSE(logHas("CRC")) << log();
        EXPECT_FALSE(logHas("repost")) << log();
    }

    std::vector<std::string> posted_, bodies_, subjects_;
};

// Article 1's reply comes twice, the second copy as the reply to article 2's
// BODY: it names article 1, so it is another command's; the connection
// counts as lost and article 2 is fetched again, every file exact and once.
TEST_F(Pipeline, ADuplicatedBodyReplyIsNotTakenForTheNextArticle) {
    ASSERT_NO_FATAL_FAILURE(twoPostsOfTwoParts());
    NodePtr g = addGroup(addServer(server.address()), "alt.twice");
    connections();
    group("alt.twice", 1, 4);
    xhdrFrom(1);
    server.expect("body 1\r\nbody 2\r\nbody 3\r\nbody 4\r\n");
    server.send(bodyReply(1, bodies_[0]) + bodyReply(1, bodies_[0]) + bodyReply(2, bodies_[1]) +
                bodyReply(3, bodies_[2]));
    againFromTwo("alt.twice");
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    expectBothFilesOnce("alt.twice");
    EXPECT_TRUE(
        logHas("   Error: getBody - reply of another article to article 2 - \"222 1 "
               "<a1@scripted>\"\n"))
        << log();
    EXPECT_EQ(g->nextArticle(), 4);
}

// The replies of articles 2 and 3 come in each other's place.
TEST_F(Pipeline, SwappedBodyRepliesAreNotTakenForEachOther) {
    ASSERT_NO_FATAL_FAILURE(twoPostsOfTwoParts());
    NodePtr g = addGroup(addServer(server.address()), "alt.swapped");
    connections();
    group("alt.swapped", 1, 4);
    xhdrFrom(1);
    server.expect("body 1\r\nbody 2\r\nbody 3\r\nbody 4\r\n");
    server.send(bodyReply(1, bodies_[0]) + bodyReply(3, bodies_[2]) + bodyReply(2, bodies_[1]) +
                bodyReply(4, bodies_[3]));
    againFromTwo("alt.swapped");
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    expectBothFilesOnce("alt.swapped");
    EXPECT_TRUE(
        logHas("   Error: getBody - reply of another article to article 2 - \"222 3 "
               "<a3@scripted>\"\n"))
        << log();
    EXPECT_EQ(g->nextArticle(), 4);
}

// A 480 in the middle of a burst, to article 2's HEAD with more behind it:
// the log-in is a barrier (its two commands alone on the wire, each after
// the reply before), then the refused commands go out again in their order.
TEST_F(Pipeline, AuthenticationAskedInTheMiddleOfABurstIsABarrier) {
    NodePtr g = addGroup(addServer(server.address(), "user", "secret"), "alt.login");
    const std::string c1 = randomBytes(3000, 71), c2 = randomBytes(3000, 72),
                      c3 = randomBytes(3000, 73);
    const std::string b1 = uuBody("one.gif", c1), b2 = uuBody("two.gif", c2),
                      b3 = uuBody("three.gif", c3);
    greet();
    server.reply("authinfo user user\r\n", "381 password\r\n");
    server.reply("authinfo pass secret\r\n", "281 welcome\r\n");
    group("alt.login", 1, 3);
    xhdr("lines", 1,
         format("1 %d\r\n2 %d\r\n3 %d\r\n", lineCount(b1), lineCount(b2), lineCount(b3)));
    xhdr("subject", 1, "1 one.gif\r\n2 two.gif\r\n3 three.gif\r\n");
    server.reply("head 1\r\n", headReply(1, "one.gif", lineCount(b1)));
    server.expect("body 1\r\nhead 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    const std::string refused = "480 authentication required\r\n";
    server.send(bodyReply(1, b1) + refused + refused + refused + refused);
    server.reply("authinfo user user\r\n", "381 password\r\n");
    server.reply("authinfo pass secret\r\n", "281 welcome\r\n");
    server.expect("head 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    server.send(headReply(2, "two.gif", lineCount(b2)) + bodyReply(2, b2) +
                headReply(3, "three.gif", lineCount(b3)) + bodyReply(3, b3));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.login", "one.gif"), c1);
    EXPECT_EQ(outFile("alt.login", "two.gif"), c2);
    EXPECT_EQ(outFile("alt.login", "three.gif"), c3);
    EXPECT_EQ(logCount("Processing article 2:"), 1);
    EXPECT_FALSE(logHas("re-establish")) << log();
    EXPECT_EQ(g->nextArticle(), 3);
}

// Article 2 is culled by its line count from the XHDR fields alone: while
// the body of article 1 is on its way, HEAD and BODY of article 3 are already
// sent (the server answers nothing before all of them are in), and nothing of
// article 2 ever is.
TEST_F(Pipeline, NextArticlesAreRequestedAheadButNeverACulledBody) {
    NodePtr g = addGroup(addServer(server.address()), "alt.ahead");
    const std::string one = randomBytes(3000, 31), three = randomBytes(3000, 33);
    const std::string b1 = uuBody("one.gif", one), b3 = uuBody("three.gif", three);
    connections();
    group("alt.ahead", 1, 3);
    xhdr("lines", 1, format("1 %d\r\n2 -1\r\n3 %d\r\n", lineCount(b1), lineCount(b3)));
    xhdr("subject", 1, "1 one.gif\r\n2 odd.gif\r\n3 three.gif\r\n");
    server.reply("head 1\r\n", headReply(1, "one.gif", lineCount(b1)));
    server.expect("body 1\r\nhead 3\r\nbody 3\r\n");
    server.send(bodyReply(1, b1) + headReply(3, "three.gif", lineCount(b3)) + bodyReply(3, b3));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.ahead", "one.gif"), one);
    EXPECT_EQ(outFile("alt.ahead", "three.gif"), three);
    EXPECT_EQ(server.received().find("head 2\r\n"), std::string::npos) << server.received();
    EXPECT_EQ(server.received().find("body 2\r\n"), std::string::npos) << server.received();
    EXPECT_TRUE(
        logHas("Processing article 2:\n   odd.gif\n   -1 lines\n   Line count odd - "
               "culled\nProcessing article 3:\n"))
        << log();
    EXPECT_EQ(g->nextArticle(), 3);
}

// The connection is reset in the middle of article 2's body, with article 3's
// commands already sent: article 1 stays done and recorded once, article 2 is
// fetched again on a new connection, and article 3 follows.
TEST_F(Pipeline, ConnectionLostInTheWindowFetchesTheCurrentArticleAgain) {
    NodePtr g = addGroup(addServer(server.address()), "alt.window");
    const std::string c1 = randomBytes(3000, 41), c2 = randomBytes(3000, 42),
                      c3 = randomBytes(3000, 43);
    const std::string b1 = uuBody("one.gif", c1), b2 = uuBody("two.gif", c2),
                      b3 = uuBody("three.gif", c3);
    auto linesFrom = [&](long first) {
        std::string text;
        const std::string* bodies[] = {&b1, &b2, &b3};
        for (long n = first; n <= 3; ++n)
            text += format("%ld %d\r\n", n, lineCount(*bodies[n - 1]));
        return text;
    };
    connections();
    group("alt.window", 1, 3);
    xhdr("lines", 1, linesFrom(1));
    xhdr("subject", 1, "1 one.gif\r\n2 two.gif\r\n3 three.gif\r\n");
    server.reply("head 1\r\n", headReply(1, "one.gif", lineCount(b1)));
    server.expect("body 1\r\nhead 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    server.send(bodyReply(1, b1) + headReply(2, "two.gif", lineCount(b2)) +
                bodyReply(2, b2).substr(0, b2.size() / 2));
    server.stall(Ms(50)).reset();
    server.acceptNext();
    greet();
    group("alt.window", 1, 3);
    xhdr("lines", 2, linesFrom(2));
    xhdr("subject", 2, "2 two.gif\r\n3 three.gif\r\n");
    server.reply("head 2\r\n", headReply(2, "two.gif", lineCount(b2)));
    server.reply("body 2\r\n", bodyReply(2, b2));
    server.reply("head 3\r\n", headReply(3, "three.gif", lineCount(b3)));
    server.reply("body 3\r\n", bodyReply(3, b3));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.window", "one.gif"), c1);
    EXPECT_EQ(outFile("alt.window", "two.gif"), c2);
    EXPECT_EQ(outFile("alt.window", "three.gif"), c3);
    EXPECT_EQ(logCount("Processing article 1:"), 1);
    EXPECT_EQ(logCount("Processing article 2:"), 2);
    EXPECT_EQ(logCount("Processing article 3:"), 1);
    EXPECT_EQ(logCount("   Decoded \"one.gif\""), 1);
    EXPECT_EQ(logCount("   Decoded \"two.gif\""), 1);
    EXPECT_TRUE(logHas("Re-processing group alt.window"));
    EXPECT_EQ(tree.children(g).size(), 3u);
    EXPECT_EQ(g->nextArticle(), 3);
}

// Article 2's BODY is answered with article 3's HEAD reply: the replies are
// out of step, so the connection counts as lost and article 2 is fetched
// again on a new one, rather than every later reply going to the wrong command.
TEST_F(Pipeline, AReplyOutOfStepFetchesTheCurrentArticleAgain) {
    NodePtr g = addGroup(addServer(server.address()), "alt.step");
    const std::string c1 = randomBytes(3000, 61), c2 = randomBytes(3000, 62),
                      c3 = randomBytes(3000, 63);
    const std::string b1 = uuBody("one.gif", c1), b2 = uuBody("two.gif", c2),
                      b3 = uuBody("three.gif", c3);
    connections();
    group("alt.step", 1, 3);
    xhdr("lines", 1,
         format("1 %d\r\n2 %d\r\n3 %d\r\n", lineCount(b1), lineCount(b2), lineCount(b3)));
    xhdr("subject", 1, "1 one.gif\r\n2 two.gif\r\n3 three.gif\r\n");
    server.reply("head 1\r\n", headReply(1, "one.gif", lineCount(b1)));
    server.expect("body 1\r\nhead 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    server.send(bodyReply(1, b1) + headReply(2, "two.gif", lineCount(b2)) +
                headReply(3, "three.gif", lineCount(b3)) + bodyReply(3, b3));
    server.acceptNext();
    greet();
    group("alt.step", 1, 3);
    xhdr("lines", 2, format("2 %d\r\n3 %d\r\n", lineCount(b2), lineCount(b3)));
    xhdr("subject", 2, "2 two.gif\r\n3 three.gif\r\n");
    server.reply("head 2\r\n", headReply(2, "two.gif", lineCount(b2)));
    server.reply("body 2\r\n", bodyReply(2, b2));
    server.reply("head 3\r\n", headReply(3, "three.gif", lineCount(b3)));
    server.reply("body 3\r\n", bodyReply(3, b3));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.step", "one.gif"), c1);
    EXPECT_EQ(outFile("alt.step", "two.gif"), c2);
    EXPECT_EQ(outFile("alt.step", "three.gif"), c3);
    EXPECT_EQ(logCount("Processing article 2:"), 2);
    EXPECT_EQ(logCount("Processing article 3:"), 1);
    EXPECT_EQ(logCount("   Decoded \"two.gif\""), 1);
    EXPECT_TRUE(
        logHas("   Error: getBody - unexpected response to body command - \"221 3 "
               "<a3@scripted>\"\n"))
        << log();
    EXPECT_EQ(tree.children(g).size(), 3u);
    EXPECT_EQ(g->nextArticle(), 3);
}

// XHDR batches of two: the look-ahead asks for the next batch where the walk
// would, after the last body of the batch before, and each command goes out
// once, in the walk's order.
TEST_F(Pipeline, LookAheadAcrossXhdrBatchesKeepsTheWalksOrder) {
    config.HeaderCacheSize = 2;
    NodePtr g = addGroup(addServer(server.address()), "alt.batches");
    std::vector<std::string> contents, bodies;
    for (int n = 1; n <= 5; ++n) {
        contents.push_back(randomBytes(2000, 50 + n));
        bodies.push_back(uuBody(format("f%d.gif", n), contents.back()));
    }
    auto batch = [&](int first) {
        std::string lines, subjects;
        for (int n = first; n <= std::min(first + 1, 5); ++n) {
            lines += format("%d %d\r\n", n, lineCount(bodies[n - 1]));
            subjects += format("%d f%d.gif\r\n", n, n);
        }
        server.reply(format("xhdr lines %d-%d\r\n", first, first + 1),
                     "221 lines follows\r\n" + lines + ".\r\n");
        server.reply(format("xhdr subject %d-%d\r\n", first, first + 1),
                     "221 subject follows\r\n" + subjects + ".\r\n");
    };
    connections();
    group("alt.batches", 1, 5);
    batch(1);
    for (int n = 1; n <= 5; ++n) {
        const std::string name = format("f%d.gif", n);
        server.reply(format("head %d\r\n", n), headReply(n, name, lineCount(bodies[n - 1])));
        server.reply(format("body %d\r\n", n), bodyReply(n, bodies[n - 1]));
        // The next batch goes out once the walk is in one, behind what is
        // planned by then: at 1 nothing yet, at 3 the articles up to 4.
        if (n == 1) batch(3);
        if (n == 4) batch(5);
    }
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(outFile("alt.batches", format("f%d.gif", n)), contents[n - 1]) << n;
    }
    EXPECT_FALSE(logHas("Article cancelled")) << log();
    EXPECT_EQ(g->nextArticle(), 5);
}

// Stop while the first body is half in and the next articles' commands are
// in flight: the run ends by itself, before the stop watch would give it up
// (2 s here), with nothing recorded.
TEST_F(Pipeline, StopWithCommandsInFlightEndsTheRun) {
    state.setTimeScale(0.1);
    NodePtr g = addGroup(addServer(server.address()), "alt.stopahead");
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line of text that is not a binary\r\n";
    connections();
    group("alt.stopahead", 1, 3);
    xhdr("lines", 1, "1 300\r\n2 300\r\n3 300\r\n");
    xhdr("subject", 1, "1 a\r\n2 b\r\n3 c\r\n");
    server.reply("head 1\r\n", headReply(1, "a", 300));
    server.expect("body 1\r\nhead 2\r\nbody 2\r\nhead 3\r\nbody 3\r\n");
    server.send(bodyReply(1, text).substr(0, text.size() / 2));
    server.expectClientClose(Ms(30000));
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([this] { return state.bodyProgress >= 100; })) << log();
    session.stop();
    ASSERT_EQ(waitEnd(), UM_RUN_STOPPED) << log();
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (disconnected)");
    EXPECT_EQ(port.count(UM_RUN_STOPPED), 1);
    EXPECT_EQ(g->nextArticle(), 0);
    EXPECT_FALSE(logHas("Processing article 2:"));
}

}  // namespace
}  // namespace ql::test

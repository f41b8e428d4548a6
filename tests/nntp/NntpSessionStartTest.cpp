// The start of a session against the scripted server: CAPABILITIES after the
// greeting, MODE READER where the list asks for it, COMPRESS DEFLATE after
// the log-in with the exact bytes of a raw deflate stream both ways (made
// here with zlib itself), refusals, and servers without any of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/nntp/RawDeflater.h"

namespace ql {
namespace {

using test::ScriptedNntpServer;
using Ms = std::chrono::milliseconds;

using Deflater = test::RawDeflater;

const std::string kCompressList =
    "101 Capability list:\r\nVERSION 2\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n";

class SessionStart : public NntpFixture {
  protected:
    std::unique_ptr<NntpClient> client(bool compress, int64_t greetingMs = 30000) {
        NntpOptions options;
        options.compress = compress;
        options.greetingTimeoutMs = greetingMs;
        // A clock that stands still and sleeps that are only noted: the
        // bandwidth limit asks for as long as the bytes it counted take.
        options.nowSeconds = [] { return int64_t{0}; };
        options.sleepMs = [this](int64_t ms) { sleeps.push_back(ms); };
        return std::make_unique<NntpClient>(server.address().c_str(), 0, options);
    }
    ScriptedNntpServer server;
    std::vector<int64_t> sleeps;
};

TEST_F(SessionStart, ModeReaderOnlyWhereTheListAsksForIt) {
    struct Case {
        const char* list;
        bool modeReader;
    };
    for (Case c :
         {Case{"101 x\r\nVERSION 2\r\nMODE-READER\r\n.\r\n", true},
          Case{"101 x\r\nVERSION 2\r\nMODE-READER\r\nREADER\r\n.\r\n", false},
          Case{"101 x\r\nVERSION 2\r\nREADER\r\n.\r\n", false}, Case{"500 What?\r\n", false}}) {
        SCOPED_TRACE(c.list);
        ScriptedNntpServer peer;
        peer.setCapabilitiesReply("");
        peer.send("200 hi\r\n").reply("CAPABILITIES\r\n", c.list);
        if (c.modeReader) {
            // The reader's list is read again; this one has COMPRESS.
            peer.reply("MODE READER\r\n", "200 reader ready\r\n")
                .reply("CAPABILITIES\r\n", "101 x\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n");
        }
        peer.reply("group alt.test\r\n", "211 3 1 3 alt.test\r\n").expectClientClose();
        NntpClient c2(peer.address().c_str());
        ASSERT_EQ(c2.open(), 1);
        EXPECT_EQ(c2.connection().capabilities().has("COMPRESS", "DEFLATE"), c.modeReader);
        EXPECT_NE(c2.setGroup("alt.test"), nullptr);
        c2.close();
        peer.finish();
    }
}

TEST_F(SessionStart, ServerSilentToCapabilitiesFailsTheOpenWithinTheGreetingBound) {
    server.setCapabilitiesReply("");
    server.send("200 hi\r\n").expect("CAPABILITIES\r\n").stall(Ms(1500)).close();
    auto c = client(false, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->open(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, Ms(1400));
    EXPECT_EQ(c->connectFailure(), "no answer to CAPABILITIES");
    EXPECT_TRUE(c->isClosed());
}

// leafnode and sn answer CAPABILITIES, AUTHINFO and anything unknown with 500:
// asking for compression changes nothing they are sent.
TEST_F(SessionStart, ServersWithoutCapabilitiesGetTheSameCommandsWithCompressAsked) {
    std::string sent[2];
    for (bool compress : {false, true}) {
        ScriptedNntpServer peer;
        peer.send("200 leafnode\r\n")
            .reply("authinfo user joe\r\n", "500 What?\r\n")
            .reply("group alt.test\r\n", "211 3 10 12 alt.test\r\n")
            .reply("xhdr lines 10-12\r\n", "221 ok\r\n10 5\r\n11 6\r\n12 7\r\n.\r\n")
            .expectClientClose();
        NntpOptions options;
        options.compress = compress;
        NntpClient c(peer.address().c_str(), 0, options);
        ASSERT_EQ(c.open(), 1);
        EXPECT_TRUE(c.connection().capabilities().empty());
        EXPECT_FALSE(c.login("joe", "pw"));
        EXPECT_NE(c.setGroup("alt.test"), nullptr);
        c.connection().sendText("xhdr lines 10-12\r\n");
        XhdrTable table;
        table.reset(10, 12);
        EXPECT_EQ(c.connection().readReply(), "221 ok\r\n");
        bool lost = false;
        EXPECT_EQ(c.connection().readXhdrLines(table, false, lost), 3);
        EXPECT_FALSE(c.connection().compressed());
        c.close();
        peer.finish();
        EXPECT_EQ(peer.capabilitiesAnswered(), 1);
        sent[compress] = peer.received();
    }
    EXPECT_EQ(sent[0], sent[1]);
}

TEST_F(SessionStart, RefusedCompressLeavesTheSessionPlain) {
    for (const char* refusal : {"403 Cannot compress\r\n", "502 No\r\n", "500 What?\r\n"}) {
        SCOPED_TRACE(refusal);
        ScriptedNntpServer peer;
        peer.setCapabilitiesReply(kCompressList);
        peer.send("200 hi\r\n")
            .reply("COMPRESS DEFLATE\r\n", refusal)
            .reply("group alt.test\r\n", "211 3 1 3 alt.test\r\n")
            .expectClientClose();
        NntpOptions options;
        options.compress = true;
        NntpClient c(peer.address().c_str(), 0, options);
        ASSERT_EQ(c.open(), 1);
        EXPECT_NE(c.setGroup("alt.test"), nullptr);
        EXPECT_FALSE(c.connection().compressed());
        c.close();
        peer.finish();
    }
}

// After the log-in the list is read again and COMPRESS follows; from its 206 on
// every byte both ways is one raw deflate stream per direction. The trace
// shows the plain exchange, the counts the bytes on the wire.
TEST_F(SessionStart, CompressedSessionAfterTheLoginAndAgainOnANewConnection) {
    Deflater fromServer, fromClient, fromServer2, fromClient2;
    std::string body = "222 0 <a@b> body\r\n";
    for (int i = 0; i < 200; ++i) body += "the same line of text again and again\r\n";
    body += ".\r\n";
    server.setCapabilitiesReply("");
    server.send("200 hi\r\n")
        .reply("CAPABILITIES\r\n", "101 x\r\nAUTHINFO USER\r\nCOMPRESS DEFLATE\r\n.\r\n")
        .reply("authinfo user joe\r\n", "381 more\r\n")
        .reply("authinfo pass pw\r\n", "281 ok\r\n")
        .reply("CAPABILITIES\r\n", "101 x\r\nCOMPRESS DEFLATE\r\n.\r\n")
        .reply("COMPRESS DEFLATE\r\n", "206 on\r\n")
        .expect(fromClient("group alt.test\r\n"))
        .send(fromServer("211 3 1 3 alt.test\r\n"))
        .expect(fromClient("body 1\r\n"))
        .send(fromServer(body))
        // A new connection of the same session: log-in first, then COMPRESS.
        .acceptNext()
        .send("200 hi\r\n")
        .reply("CAPABILITIES\r\n", "101 x\r\nAUTHINFO USER\r\nCOMPRESS DEFLATE\r\n.\r\n")
        .reply("authinfo user joe\r\n", "381 more\r\n")
        .reply("authinfo pass pw\r\n", "281 ok\r\n")
        .reply("CAPABILITIES\r\n", "101 x\r\nCOMPRESS DEFLATE\r\n.\r\n")
        .reply("COMPRESS DEFLATE\r\n", "206 on\r\n")
        .expect(fromClient2("group alt.test\r\n"))
        .send(fromServer2("211 3 1 3 alt.test\r\n"))
        .expectClientClose();
    auto c = client(true);
    c->setTraceFile(dir.file("txrx_log"));
    ASSERT_EQ(c->open(), 1);
    EXPECT_FALSE(c->connection().compressed());
    ASSERT_TRUE(c->login("joe", "pw"));
    EXPECT_TRUE(c->connection().compressed());
    EXPECT_NE(c->setGroup("alt.test"), nullptr);
    const NntpConnection::ByteCounts before = c->connection().byteCounts();
    std::string got;
    {
        PipelinedFetch fetch(c->connection(), true, nullptr);
        got = fetch.getBody(1, 0, nullptr, 1000).value_or("");
    }
    c->connection().setBandwidthLimit(0);
    EXPECT_EQ(got, body.substr(body.find("\r\n") + 2, body.size() - body.find("\r\n") - 5));
    const NntpConnection::ByteCounts after = c->connection().byteCounts();
    EXPECT_EQ(after.plainReceived - before.plainReceived, body.size());
    EXPECT_LT((after.wireReceived - before.wireReceived) * 10, body.size());
    // At 1000 bytes a second, a sleep of a millisecond for each byte on the wire.
    ASSERT_FALSE(sleeps.empty());
    EXPECT_LE(*std::max_element(sleeps.begin(), sleeps.end()),
              static_cast<int64_t>(after.wireReceived + after.wireSent));

    c->close();
    ASSERT_EQ(c->open(), 1);
    EXPECT_NE(c->setGroup("alt.test"), nullptr);
    EXPECT_TRUE(c->connection().compressed());
    c->close();
    server.finish();

    const std::string trace = dir.read("txrx_log");
    for (const char* plain : {"group alt.", "211 3 1 3 ", "the same l", "COMPRESS D", "206 on"}) {
        EXPECT_NE(trace.find(plain), std::string::npos) << plain;
    }
}

TEST_F(SessionStart, DamagedCompressedStreamIsALostConnection) {
    Deflater fromClient;
    server.setCapabilitiesReply(kCompressList);
    server.send("200 hi\r\n")
        .reply("COMPRESS DEFLATE\r\n", "206 on\r\n")
        .expect(fromClient("group alt.test\r\n"))
        .send("211 not deflated\r\n")
        .expectClientClose();
    auto c = client(true);
    ASSERT_EQ(c->open(), 1);
    EXPECT_EQ(c->setGroup("alt.test"), nullptr);
    EXPECT_TRUE(c->isClosed());
    const std::string log = logText();
    EXPECT_NE(log.find("   Error: rx - compressed stream damaged"), std::string::npos) << log;
}

}  // namespace
}  // namespace ql

// COMPRESS DEFLATE against the real INN of tests/support/peers.sh, which lists
// it on its reader: the same header walk and bodies over a plain and a
// compressed session, the wire bytes of the walk, the trace in plain text,
// and the password-protected reader (log-in first, then COMPRESS).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "nntp/XhdrTable.h"
#include "tests/nntp/NntpTestFixture.h"
#include "tests/support/Peers.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ShellQuote.h"

namespace ql {
namespace {

// Before each test, SetUp() creates a new group and posts kArticles generated articles to it. Each
// test then runs walk() twice on that group, plain first and compressed second, and compares the
// two Walked results. Headers and bodies must match byte for byte, so every server address used in
// a test has to serve the same articles under the same numbers. The byte counts show what
// compression saved, and the trace file in the fixture's directory shows what was said.
constexpr int kArticles = 400;
constexpr int kBatch = 100;

// The process id separates test runs going on at once, the microseconds separate calls within one
// run. Message-IDs also carry the article index, so two calls in the same microsecond still give
// different IDs.
std::string uniqueTag() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(::getpid()) + "x" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// Both byte counts cover the header walk only, sent plus received; log-in, group selection and
// bodies are left out.
struct Walked {
    std::string headers;  // every XHDR entry, "N lines subject" a line
    std::string bodies;
    uint64_t walkWire = 0;
    uint64_t walkPlain = 0;
    bool compressed = false;
};

class CompressInn : public NntpFixture {
  protected:
    void SetUp() override {
        NntpFixture::SetUp();
        QL_REQUIRE_PEER(server_, "QL_INN_SERVER");
        group_ = "alt.test.compress.x" + uniqueTag();
        ASSERT_TRUE(test::innCtl("newgroup " + group_));
        // Subjects as a binary group has them: long, alike, numbered parts.
        std::string files;
        // Article 47, for example, gets "[2/20]", picture 2, part (8/20) and "Lines: 5": the three
        // fixed body lines plus 47 % 5 = 2 more from the loop below. The stream closes at the end
        // of each pass, so every file is complete before the posting command reads it.
        for (int i = 0; i < kArticles; ++i) {
            const std::string file = dir.file("a" + std::to_string(i));
            std::ofstream out(file, std::ios::binary);
            out << "Path: ql-test!not-for-mail\nFrom: Poster <p@ql.test>\nNewsgroups: " << group_
                << "\nSubject: [" << i / 20 << "/20] - \"holiday pictures " << i / 20
                << ".jpg\" yEnc (" << i % 20 + 1 << "/20)\nMessage-ID: <" << i << "." << uniqueTag()
                << "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " << 3 + i % 5
                << "\n\nline one of " << i << "\nline two\n.dot line\n";
            for (int l = 0; l < i % 5; ++l) out << "more text " << l << "\n";
            files += " " + test::shellQuoted(file);
        }
        ASSERT_EQ(test::runShell(test::shellQuoted(test::peerEnv("QL_INN_POST")) + files), 0);
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion can't return from a function with a
    // result. A null user skips the log-in.
    Walked walk(const std::string& server, bool compress, const char* user = nullptr,
                const char* password = nullptr) {
        Walked w;
        NntpOptions options;
        options.compress = compress;
        NntpClient client(server.c_str(), 0, options);
        client.setTraceFile(dir.file(compress ? "trace.z" : "trace"));
        EXPECT_EQ(client.open(), 1);
        EXPECT_TRUE(client.connection().capabilities().has("COMPRESS", "DEFLATE"));
        if (user != nullptr) {
            EXPECT_TRUE(client.login(user, password));
        }
        std::unique_ptr<NewsGroup> group = client.setGroup(group_.c_str());
        EXPECT_NE(group, nullptr);
        if (!group) return w;
        w.compressed = client.connection().compressed();
        // Taken after log-in and group selection, so their traffic stays out of the difference.
        const NntpConnection::ByteCounts before = client.connection().byteCounts();
        const int64_t first = group->first();
        const int64_t last = group->last();
        // Ranges are inclusive and the last is cut to the group's end: 400 articles numbered from
        // 1 give 1-100 up to 301-400.
        for (int64_t from = first; from <= last; from += kBatch) {
            const int64_t to = std::min<int64_t>(from + kBatch - 1, last);
            // Each range is asked for twice, each time into its own table, so an article adds two
            // lines to headers.
            for (bool subject : {false, true}) {
                client.connection().sendText(
                    format("xhdr %s %lld-%lld\r\n", subject ? "subject" : "lines",
                           static_cast<long long>(from), static_cast<long long>(to)));
                XhdrTable table;
                table.reset(from, to);
                std::optional<std::string> reply = client.connection().readReply();
                EXPECT_TRUE(reply && reply->starts_with("221")) << reply.value_or("none");
                bool lost = false;
                client.connection().readXhdrLines(table, subject, lost);
                EXPECT_FALSE(lost);
                for (const XhdrTable::Entry& e : table.entries()) {
                    w.headers += std::to_string(e.article) + " " + std::to_string(e.lines) + " " +
                                 e.subject + "\n";
                }
            }
        }
        const NntpConnection::ByteCounts after = client.connection().byteCounts();
        w.walkWire = after.wireReceived + after.wireSent - before.wireReceived - before.wireSent;
        w.walkPlain =
            after.plainReceived + after.plainSent - before.plainReceived - before.plainSent;
        PipelinedFetch fetch(client.connection(), true, nullptr);
        // A step of 37 takes 11 of 400 articles, and since 37 % 5 is 2, the offsets run through
        // all five body lengths.
        for (int64_t a = first; a <= last; a += 37) {
            w.bodies += fetch.getBody(a, 0, nullptr, 0).value_or("(none)") + "----\n";
        }
        return w;
    }

    std::string server_;
    std::string group_;
};

TEST_F(CompressInn, HeaderWalkAndBodiesAlikeWithAtMostHalfTheBytesOnTheWire) {
    const Walked plain = walk(server_, false);
    const Walked packed = walk(server_, true);
    EXPECT_FALSE(plain.compressed);
    EXPECT_TRUE(packed.compressed);
    EXPECT_EQ(std::count(plain.headers.begin(), plain.headers.end(), '\n'), 2 * kArticles);
    EXPECT_EQ(packed.headers, plain.headers);
    EXPECT_EQ(packed.bodies, plain.bodies);
    // Two walks that both got "(none)" for every body would compare equal; this demands real text.
    EXPECT_NE(plain.bodies.find("line one of"), std::string::npos);
    // Plain, the wire carries what the walk reads; compressed, at most half.
    EXPECT_EQ(plain.walkWire, plain.walkPlain);
    EXPECT_EQ(packed.walkPlain, plain.walkPlain);
    EXPECT_LE(packed.walkWire * 2, plain.walkWire)
        << packed.walkWire << " compressed bytes against " << plain.walkWire;
    // The trace shows the compressed session as plain text.
    const std::string trace = dir.read("trace.z");
    for (const std::string& text : {std::string("COMPRESS DEFLATE"), std::string("206 "),
                                    std::string("xhdr subj"), std::string("holiday pi")}) {
        EXPECT_NE(trace.find(text), std::string::npos) << text;
    }
}

// Implicit TLS first, then COMPRESS inside it.
TEST_F(CompressInn, InsideTls) {
    std::string tls, ca;
    QL_REQUIRE_PEER(tls, "QL_INN_TLS_SERVER");
    QL_REQUIRE_PEER(ca, "QL_INN_TLS_CA");
    // Must be set before walk() opens the TLS connection, and lasts until the test ends.
    test::ScopedEnv trust("SSL_CERT_FILE", ca.c_str());
    const Walked plain = walk(server_, false);
    const Walked packed = walk(tls, true);
    EXPECT_TRUE(packed.compressed);
    EXPECT_EQ(packed.headers, plain.headers);
    EXPECT_EQ(packed.bodies, plain.bodies);
    EXPECT_LE(packed.walkWire * 2, plain.walkWire);
}

TEST_F(CompressInn, PasswordReaderLogsInFirstThenCompresses) {
    std::string auth, user, password;
    QL_REQUIRE_PEER(auth, "QL_INN_AUTH_SERVER");
    QL_REQUIRE_PEER(user, "QL_INN_USER");
    QL_REQUIRE_PEER(password, "QL_INN_PASS");
    const Walked plain = walk(server_, false);
    const Walked packed = walk(auth, true, user.c_str(), password.c_str());
    EXPECT_TRUE(packed.compressed);
    EXPECT_EQ(packed.headers, plain.headers);
    EXPECT_EQ(packed.bodies, plain.bodies);
    const std::string trace = dir.read("trace.z");
    const size_t accepted = trace.find("206 ");
    // Without this stop, npos, the largest size_t, would let the comparison below pass for any
    // password line found. A missing password line fails there, as npos is never less.
    ASSERT_NE(accepted, std::string::npos);
    EXPECT_LT(trace.find("authinfo pass"), accepted);
}

}  // namespace
}  // namespace ql

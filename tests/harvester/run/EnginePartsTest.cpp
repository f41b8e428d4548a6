// Multipart posts whose parts are stored by two sessions, as two runs of two
// processes store them, from a server without XHDR: HEAD gives the whole
// subject line, however long, and the parts store must still tie the parts
// together.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/port/HeadlessWindowPort.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/HarvestSession.h"
#include "platform/FileSystem.h"
#include "tests/harvester/run/ScriptedHarvest.h"

namespace ql::test {
namespace {

// A uuencoded body cut into two parts between its lines.
std::vector<std::string> splitInTwo(const std::string& body) {
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    std::string first, second;
    for (size_t i = 0; i < lines.size(); ++i) (i < lines.size() / 2 ? first : second) += lines[i];
    return {first, second};
}

TEST_F(ScriptedHarvest, PostsWithSubjectLinesOfAnyLengthAreJoinedAcrossTwoSessions) {
    config.MultipartEnabled = 1;
    config.MaxPartLines = 0;
    const FreeSpaceFunction plenty = [](const std::string&) { return 100000L; };
    session.control().setFreeSpaceFunction(plenty);
    const size_t lengths[] = {5000, 20000};
    struct Post {
        std::string name, content, subject[2];
        std::vector<std::string> parts;
    };
    std::vector<Post> posts;
    for (size_t length : lengths) {
        Post p;
        p.name = format("long%zu.bin", length);
        p.content = randomBytes(30000, static_cast<uint32_t>(length));
        p.parts = splitInTwo(uuBody(p.name, p.content));
        for (int n = 1; n <= 2; ++n) {
            const std::string tail = format(" - \"%s\" (%d/2)", p.name.c_str(), n);
            p.subject[n - 1] = std::string(length - tail.size(), 'S') + tail;
            ASSERT_EQ(p.subject[n - 1].size(), length);
        }
        posts.push_back(std::move(p));
    }

    // The first session stores part 1 of each post.
    NodePtr g = addGroup(addServer(server.address()), "alt.long");
    connections();
    group("alt.long", 1, 2);
    noXhdr(1);
    for (long n = 1; n <= 2; ++n) article(n, posts[n - 1].subject[0], posts[n - 1].parts[0]);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("   Incomplete post, 1 part so far"), 2);
    EXPECT_EQ(g->nextArticle(), 2);

    // A second session, as a second process on the same directories, stores part 2.
    HeadlessWindowPort port2;
    HarvestSession second(&port2);
    std::atomic<int> ended2{0};
    port2.setMessageHandler([&](int message) {
        if (int end = second.handleMessage(message); end != 0) ended2 = end;
    });
    second.control().setFreeSpaceFunction(plenty);
    second.config() = config;
    second.state().configNotLoaded = 0;
    second.state().setTimeScale(0.01);
    NodePtr s2 = second.tree().addServer(server.address(), "", "", 0);
    NodePtr g2 = second.tree().addGroup("alt.long", s2, 0, 2);
    server.acceptNext();
    greet();
    group("alt.long", 1, 4);
    noXhdr(3);
    for (long n = 3; n <= 4; ++n) article(n, posts[n - 3].subject[1], posts[n - 3].parts[1]);
    ASSERT_EQ(second.go(), kGoStarted);
    ASSERT_TRUE(waitFor([&] { return ended2 != 0; }, std::chrono::seconds(60))) << log();
    EXPECT_EQ(ended2, UM_RUN_DONE) << log();
    ASSERT_TRUE(waitFor([&] { return second.liveThreads() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(logCount("   Found all parts"), 2) << log();
    for (const Post& p : posts) EXPECT_EQ(outFile("alt.long", p.name), p.content) << p.name;
    // Nothing of either post waits any more.
    EXPECT_EQ(readFile(config.PartsDir + "parts/index"), "");
    EXPECT_EQ(listPlainFiles(config.PartsDir + "parts").size(), 1u);
}

}  // namespace
}  // namespace ql::test

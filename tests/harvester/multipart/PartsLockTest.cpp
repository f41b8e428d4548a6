// One parts directory used by several writers at once: store objects of
// other processes (forked here) and of other threads. The index file's lock
// keeps every record and every part file, also when a writer is killed
// halfway through its rewrite.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/harvester/multipart/PartsFixture.h"

namespace ql {
namespace {

using test::fileExists;
using test::listedNames;
using test::PartsFixture;

constexpr std::time_t kBase = 1720000000;

// Reads one byte from fd within the deadline.
bool awaitByte(int fd, int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) == 1;
}

TEST(PartsLock, AWriterKilledBeforeItsRenameLosesNoRecordOfAnotherWriter) {
    PartsFixture f;
    int ready[2], started[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(started), 0);
    const std::time_t t = kBase;

    // Writer A stores part 1, then part 2, whose pass rewrites the index:
    // it stops with the new index written, just before the rename.
    const pid_t a = ::fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
        PartsIndexPolicy stopped{0, 0, [&] {
                                     (void)!::write(ready[1], "r", 1);
                                     for (;;) ::pause();
                                 }};
        PartsStore store(f.partsDir, stopped);
        long c1 = 0, c2 = 0;
        store.storePart(PartsFixture::header("x.bin", 1, 3), "x1", c1, c2, 3, t);
        store.storePart(PartsFixture::header("x.bin", 2, 3), "x2", c1, c2, 3, t + 1);
        ::_exit(3);  // never reached
    }
    ASSERT_TRUE(awaitByte(ready[0])) << "writer A never reached its rename";

    // Writer B stores a part of another post meanwhile: it waits for the lock.
    const pid_t b = ::fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        PartsStore store(f.partsDir);
        long c1 = 0, c2 = 0;
        (void)!::write(started[1], "s", 1);
        const bool joined =
            store.storePart(PartsFixture::header("y.bin", 1, 2), "y1", c1, c2, 3, t + 2)
                .has_value();
        ::_exit(joined ? 1 : 0);
    }
    ASSERT_TRUE(awaitByte(started[0]));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fileExists(f.path(PartsFixture::name(t + 2, 0)))) << "B did not wait for A";
    ::kill(a, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], started[0], started[1]}) ::close(fd);

    // A's new index was left under its temporary name; the next run (a
    // group's start) takes it away and keeps every record of both writers.
    bool leftover = false;
    for (const DirEntry& e : listPlainFiles(partsDirectory(f.partsDir)))
        leftover = leftover || e.name.rfind("index.tmp", 0) == 0;
    EXPECT_TRUE(leftover);
    PartsStore next(f.partsDir);
    EXPECT_EQ(next.removeUnlistedParts(), 1);
    std::vector<std::string> names;
    for (const DirEntry& e : listPlainFiles(partsDirectory(f.partsDir))) names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{PartsFixture::name(t, 0), PartsFixture::name(t + 1, 0),
                                        PartsFixture::name(t + 2, 0), "index"}));
    std::vector<std::string> listed = listedNames(f.index());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<std::string>(names.begin(), names.end() - 1)) << f.index();
    long c1 = 0, c2 = 0;
    EXPECT_EQ(next.storePart(PartsFixture::header("x.bin", 3, 3), "x3", c1, c2, 3, t + 3),
              std::string("x1x2x3\r\n.\r\n"));
    EXPECT_EQ(next.storePart(PartsFixture::header("y.bin", 2, 2), "y2", c1, c2, 3, t + 3),
              std::string("y1y2\r\n.\r\n"));
}

// Two store objects of one directory, as two processes, in two threads:
// each post's parts arrive through both; every post is joined exactly once.
TEST(PartsLock, TwoStoresOfOneDirectoryJoinEveryPostOnce) {
    PartsFixture f;
    constexpr int kPosts = 20;
    constexpr int kParts = 6;
    std::vector<std::string> joined[2];
    auto writer = [&](int which) {
        PartsStore store(f.partsDir, PartsIndexPolicy{4, 0, {}});
        long c1 = 0, c2 = 0;
        for (int p = 0; p < kPosts; ++p) {
            for (int n = 1 + which; n <= kParts; n += 2) {
                auto text = store.storePart(PartsFixture::header(format("p%02d.bin", p), n, kParts),
                                            format("[%d.%d]", p, n), c1, c2, 3, kBase + 100);
                if (text) joined[which].push_back(*text);
            }
        }
        store.flush();
    };
    std::thread first(writer, 0), second(writer, 1);
    first.join();
    second.join();
    std::vector<std::string> all(joined[0]);
    all.insert(all.end(), joined[1].begin(), joined[1].end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected;
    for (int p = 0; p < kPosts; ++p) {
        std::string text;
        for (int n = 1; n <= kParts; ++n) text += format("[%d.%d]", p, n);
        expected.push_back(text + "\r\n.\r\n");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(f.index(), "");
    EXPECT_EQ(listPlainFiles(partsDirectory(f.partsDir)).size(), 1u);
}

// Alone in its directory a store leaves a finished post's records in the
// file until a later rewrite; once another writer has shown itself, they
// leave the file with the post, so that the other never joins it again.
TEST(PartsLock, AFinishedPostLeavesTheFileAtOnceWhenAnotherWriterIsSeen) {
    PartsFixture f{PartsIndexPolicy{}};
    PartsStore other(f.partsDir);
    const std::time_t t = kBase + 200;
    long c1 = 0, c2 = 0;
    for (bool seen : {false, true}) {
        SCOPED_TRACE(seen);
        const std::string name = seen ? "seen.bin" : "alone.bin";
        EXPECT_FALSE(f.store(name, 1, 2, "p1", t));
        if (seen) {
            EXPECT_FALSE(other.storePart(PartsFixture::header("o.bin", 1, 2), "o1", c1, c2, 3, t));
        }
        CompletedPost post;
        EXPECT_EQ(f.parts.storePart(PartsFixture::header(name, 2, 2), "p2", c1, c2, 3, t, &post),
                  std::string("p1p2\r\n.\r\n"));
        f.parts.finishPost(post);
        EXPECT_EQ(f.index().find(name) == std::string::npos, seen) << f.index();
    }
    f.log.clear();
    EXPECT_FALSE(other.storePart(PartsFixture::header("seen.bin", 2, 2), "p2", c1, c2, 3, t + 1));
    EXPECT_TRUE(f.log.contains("   Incomplete post, 1 part so far")) << f.log.text();
}

}  // namespace
}  // namespace ql

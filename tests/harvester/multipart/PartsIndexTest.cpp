// The index kept in memory while its file is only appended to between
// rewrites: what the file holds at each step is what a kill leaves, and the
// next process must read from it the same parts, ages and order.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/FileSystem.h"
#include "tests/harvester/multipart/PartsFixture.h"

namespace ql {
namespace {

using test::fileExists;
using test::listedNames;
using test::PartsFixture;

constexpr std::time_t kBase = 1710000000;

// The parts directory as a kill leaves it: a copy, which a new store object
// (a new process) then reads.
std::string killedCopy(const PartsFixture& f, const std::string& name) {
    const std::string copy = f.dir.path() + "/" + name + "/";
    std::filesystem::create_directories(copy);
    std::filesystem::copy(f.partsDir + "parts", copy + "parts",
                          std::filesystem::copy_options::recursive);
    return copy;
}

TEST(PartsIndex, AKillAtAnyStepLeavesThePartsTheirAgesAndOrder) {
    PartsFixture f{PartsIndexPolicy{}};  // the harvest's: the file is rarely rewritten
    const std::time_t t = kBase;
    const std::string bodies[] = {"one ", "two ", "three"};
    auto record = [&](std::time_t time, int n, int total, std::time_t stored, int counter,
                      const char* signature) {
        return formatPartRecord(static_cast<long>(time), n, total, f.name(stored, counter),
                                signature);
    };
    const std::string other = record(t, 1, 2, t, 0, "other.bin ");
    // What the index must say after each step, read by the next process.
    const std::string afterStep[] = {
        other,
        other + record(t + 1, 2, 3, t + 1, 0, "kill.bin "),
        other + record(t + 2, 1, 3, t + 2, 0, "kill.bin ") +
            record(t + 2, 2, 3, t + 1, 0, "kill.bin "),
        other + record(t + 3, 1, 3, t + 2, 0, "kill.bin ") +
            record(t + 3, 2, 3, t + 1, 0, "kill.bin ") + record(t + 3, 3, 3, t + 3, 0, "kill.bin "),
    };
    const int storedBy[] = {0, 2, 1, 3};  // the part of kill.bin each step stores
    CompletedPost post;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        if (step == 0) {
            EXPECT_FALSE(f.store("other.bin", 1, 2, "x", t));
        } else {
            const int n = storedBy[step];
            std::optional<std::string> joined =
                f.parts.storePart(PartsFixture::header("kill.bin", n, 3), bodies[n - 1],
                                  f.completedA, f.completedB, 3, t + step, &post);
            EXPECT_EQ(joined.has_value(), step == 3);
        }
        const std::string copy = killedCopy(f, "step" + std::to_string(step));
        // Never a record without its file.
        for (const std::string& name : listedNames(test::readFile(partsIndexPath(copy))))
            EXPECT_TRUE(fileExists(partFilePath(copy, name))) << name;
        PartsStore next(copy);
        ASSERT_TRUE(next.flush());
        EXPECT_EQ(test::readFile(partsIndexPath(copy)), afterStep[step]);
        // The next run fetches the parts not yet stored (and the last one again).
        std::optional<std::string> joined;
        for (int n = 1; n <= 3; ++n) {
            bool stored = false;
            for (int s = 1; s < step; ++s) stored = stored || storedBy[s] == n;
            if (stored) continue;
            joined = next.storePart(PartsFixture::header("kill.bin", n, 3), bodies[n - 1],
                                    f.completedA, f.completedB, 3, t + 10);
        }
        EXPECT_EQ(joined, std::string("one two three\r\n.\r\n"));
        ASSERT_TRUE(next.flush());
        EXPECT_EQ(test::readFile(partsIndexPath(copy)), other);
        EXPECT_EQ(listPlainFiles(partsDirectory(copy)).size(), 2u);
    }

    // Finished: the post's records leave the index; its files go once the
    // index file no longer lists them, at the latest when the next group starts.
    f.parts.finishPost(post);
    for (const std::string& name : listedNames(f.index()))
        EXPECT_TRUE(fileExists(f.path(name))) << name;
    EXPECT_EQ(f.parts.removeUnlistedParts(), 0);
    EXPECT_EQ(f.index(), other);
    EXPECT_EQ(listPlainFiles(partsDirectory(f.partsDir)).size(), 2u);  // other's part, the index
}

TEST(PartsIndex, DeadRecordsOutweighingTheLiveOnesRewriteTheFileKeepingOrderAndAges) {
    PartsFixture f{PartsIndexPolicy{3, uint64_t{1} << 40, {}}};
    const std::time_t t = kBase + 1000;
    EXPECT_FALSE(f.store("a.bin", 1, 3, "a1", t));
    EXPECT_FALSE(f.store("b.bin", 1, 2, "b1", t + 1));
    EXPECT_FALSE(f.store("a.bin", 2, 3, "a2", t + 2));
    // Two records moved, two dead ones: appended, not rewritten.
    EXPECT_EQ(listedNames(f.index()).size(), 5u);
    EXPECT_EQ(f.store("b.bin", 2, 2, "b2", t + 3), std::string("b1b2\r\n.\r\n"));
    // The finished post's records make the dead ones outweigh the live: rewritten,
    // and only then are its files deleted.
    const std::string a = formatPartRecord(t + 2, 1, 3, f.name(t, 0), "a.bin ") +
                          formatPartRecord(t + 2, 2, 3, f.name(t + 2, 0), "a.bin ");
    EXPECT_EQ(f.index(), a);
    EXPECT_FALSE(fileExists(f.path(f.name(t + 1, 0))));
    EXPECT_FALSE(fileExists(f.path(f.name(t + 3, 0))));

    // The ages are those of the last move: not expired three days after the
    // first part, expired three days after the move, in index order.
    f.log.clear();
    EXPECT_FALSE(f.store("c.bin", 1, 2, "c1", t + 1 + 3 * 86400));
    EXPECT_EQ(f.log.text().find("Removing old Parts"), std::string::npos);
    EXPECT_FALSE(f.store("d.bin", 1, 2, "d1", t + 3 + 3 * 86400));
    EXPECT_NE(f.log.text().find("   Removing old Parts... (" + f.path(f.name(t, 0)) +
                                ")\n   Removing old Parts... (" + f.path(f.name(t + 2, 0)) + ")\n"),
              std::string::npos)
        << f.log.text();
    ASSERT_TRUE(f.parts.flush());
    EXPECT_FALSE(fileExists(f.path(f.name(t, 0))));
    EXPECT_EQ(listedNames(f.index()), (std::vector<std::string>{f.name(t + 1 + 3 * 86400, 0),
                                                                f.name(t + 3 + 3 * 86400, 0)}));
}

TEST(PartsIndex, AnotherProcessesChangeToTheFileIsNoticed) {
    PartsFixture f{PartsIndexPolicy{}};
    const std::time_t t = kBase + 2000;
    // Another process appends part 2 of the post.
    EXPECT_FALSE(f.store("x.bin", 1, 3, "x1", t));
    f.dir.write("parts/theirs00002", "x2");
    {
        std::FILE* index = std::fopen(partsIndexPath(f.partsDir).c_str(), "a");
        std::fputs(formatPartRecord(t, 2, 3, "theirs00002", "x.bin ").c_str(), index);
        std::fclose(index);
    }
    EXPECT_EQ(f.store("x.bin", 3, 3, "x3", t + 1), std::string("x1x2x3\r\n.\r\n"));

    // Another process replaces the index with one of the same size, naming
    // another file for part 1.
    EXPECT_FALSE(f.store("y.bin", 1, 2, "y1", t + 2));
    const std::string mine = f.name(t + 2, 0);
    const std::string theirs(mine.size(), '9');
    f.dir.write("parts/" + theirs, "z1");
    std::string index = f.index();
    index.replace(index.find(mine), mine.size(), theirs);
    ASSERT_TRUE(writeFileAtomically(partsIndexPath(f.partsDir), index, 0644));
    EXPECT_EQ(f.store("y.bin", 2, 2, "y2", t + 3), std::string("z1y2\r\n.\r\n"));
}

// A file that ends in a cut line (another program's, or a crash of one) must
// not swallow the record appended after it: the next process would lose
// the part.
TEST(PartsIndex, ARecordAppendedAfterACutLineIsReadByTheNextProcess) {
    const char* tails[] = {"1700000000 1 2 xcut", "1700000000 1 2 xcut\n", "17000\nsig"};
    int i = 0;
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        PartsFixture f{PartsIndexPolicy{}};
        const std::time_t t = kBase + 3000 + 10 * i;
        const std::string keep = formatPartRecord(t, 1, 3, "kept", "kept.bin ");
        makeDirectory(partsDirectory(f.partsDir));
        f.dir.write("parts/kept", "k");
        f.dir.write("parts/index", keep + tail);
        EXPECT_FALSE(f.store("p.bin", 1, 2, "p1", t));
        const std::string copy = killedCopy(f, "next" + std::to_string(i++));
        PartsStore next(copy);
        EXPECT_EQ(next.storePart(PartsFixture::header("p.bin", 2, 2), "p2", f.completedA,
                                 f.completedB, 3, t + 1),
                  std::string("p1p2\r\n.\r\n"));
        ASSERT_TRUE(next.flush());
        EXPECT_EQ(test::readFile(partsIndexPath(copy)), keep);
    }
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// With the harvest's policy the files of dropped records are deleted later,
// at a rewrite; a part whose file is already gone is reported where it
// leaves the index (an expired part in the pass, a joined one once its post
// is finished), and only then.
TEST(PartsIndex, APartFileAlreadyGoneIsReportedOnceWhereItLeaves) {
    test::PartsFixture f{PartsIndexPolicy{}};
    const std::time_t t = kBase + 4000;
    const std::string old = f.path(f.name(t, 0));
    EXPECT_FALSE(f.store("old.bin", 1, 2, "o1", t));
    std::remove(old.c_str());
    EXPECT_FALSE(f.store("joined.bin", 1, 3, "j1", t + 3 * 86400));
    EXPECT_FALSE(f.store("joined.bin", 2, 3, "j2", t + 1 + 3 * 86400));
    EXPECT_TRUE(f.log.contains("   Removing old Parts... (" + old + ")\n   Error removing part \"" +
                               old + "\""))
        << f.log.text();
    const std::string second = f.path(f.name(t + 1 + 3 * 86400, 0));
    std::remove(second.c_str());
    CompletedPost post;
    EXPECT_EQ(f.parts.storePart(test::PartsFixture::header("joined.bin", 3, 3), "j3", f.completedA,
                                f.completedB, 3, t + 2 + 3 * 86400, &post),
              std::string("j1j3\r\n.\r\n"));
    f.parts.finishPost(post);
    ASSERT_TRUE(f.parts.flush());
    const std::string text = f.log.text();
    EXPECT_TRUE(f.log.contains("   Part 2 (" + second + ") is missing from the parts directory"));
    for (const std::string& gone : {old, second}) {
        const std::string line = "   Error removing part \"" + gone + "\"\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    }
    EXPECT_EQ(f.index(), "");
    EXPECT_EQ(listPlainFiles(partsDirectory(f.partsDir)).size(), 1u);
}

}  // namespace
}  // namespace ql

/*
 * Stores article parts at chosen times and compares the results with the joined text, the index,
 * the part files, the log and two completion counters. A part goes into its own file first; then a
 * pass over the index adds its record, drops records that are too old and looks for the rest of
 * the post. A complete post is returned as one text in part order, an incomplete one as an empty
 * optional. An index record takes two lines: time, part, total and file name, then the subject.
 * Within a test the order of calls matters, because each store works on the index and files the
 * earlier ones left.
 */
#include "harvester/multipart/PartsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "tests/harvester/multipart/PartsFixture.h"

namespace ql {
namespace {

using test::fileExists;
using test::PartsFixture;

// Tests add their own offsets to this time. Part file names are numbered from 0 within a second,
// and the numbering is shared by the whole process, so a test that reused another's second would
// not find its first part under number 0.
constexpr std::time_t kBase = 1700000000;

TEST(PartsStore, PartsOfOneSecondAndThePassOrder) {
    // The mask belongs to the process, so the old one is put back after the last store. A
    // requested mode of 0666 without the bits of 0002 gives the 0664 expected at the end.
    const mode_t oldMask = ::umask(0002);
    PartsFixture f;
    const std::time_t t = kBase;
    EXPECT_FALSE(f.store("post a.bin", 1, 3, "A1", t));
    EXPECT_FALSE(f.store("post b.bin", 1, 2, "B1", t));
    // Both parts arrive in second t, so only the number tells their files apart: 0 for the first
    // stored, 1 for the second.
    EXPECT_EQ(test::readFile(f.path(f.name(t, 0))), "A1");
    EXPECT_EQ(test::readFile(f.path(f.name(t, 1))), "B1");
    EXPECT_EQ(f.index(), format("%ld 1 3 x%s\npost a.bin \n%ld 1 2 x%s\npost b.bin \n", t,
                                f.name(t, 0).c_str(), t, f.name(t, 1).c_str()));

    // Part 2 of post a: the pass moves both of its records to the end, both
    // with the current time; post b keeps its own time.
    EXPECT_FALSE(f.store("post a.bin", 2, 3, "A2", t + 5));
    ::umask(oldMask);
    // Only the record's time moves to t + 5. The file of part 1 keeps the name made from t, so the
    // time in a record and the one in its file name may differ.
    EXPECT_EQ(
        f.index(),
        format("%ld 1 2 x%s\npost b.bin \n%ld 1 3 x%s\npost a.bin \n%ld 2 3 x%s\npost a.bin \n", t,
               f.name(t, 1).c_str(), t + 5, f.name(t, 0).c_str(), t + 5, f.name(t + 5, 0).c_str()));
    EXPECT_EQ(f.log.text(),
              "   Part 1 of 3 \"a.bin\"\n   Incomplete post, 1 part so far\n"
              "   Part 1 of 2 \"b.bin\"\n   Incomplete post, 1 part so far\n"
              "   Part 2 of 3 \"a.bin\"\n   Incomplete post, 2 parts so far\n");
    // The pass must not leave its working copy of the index behind.
    EXPECT_FALSE(fileExists(partsIndexPath(f.partsDir) + ".new"));
    EXPECT_EQ(f.completedA, 0);
    // Part files get the permissions of any file the store creates (the umask decides).
    struct stat part {
    }, index{};
    ASSERT_EQ(::stat(f.path(f.name(t, 0)).c_str(), &part), 0);
    ASSERT_EQ(::stat(partsIndexPath(f.partsDir).c_str(), &index), 0);
    EXPECT_EQ(part.st_mode & 0777, 0664u);
    EXPECT_EQ(index.st_mode & 0777, 0664u);
}

TEST(PartsStore, PostCompletedOutOfOrderIsJoinedOnce) {
    PartsFixture f;
    const std::time_t t = kBase + 1000;
    std::string b1(1000, '1'), b2(1000, '2'), b3(500, '3');
    // Part 3 arrives first and part 2 last, so the order of the joined text has to come from the
    // part numbers, not from arrival or from the order in the index.
    EXPECT_FALSE(f.store("My pictures - pic001.jpg", 3, 3, b3, t));
    EXPECT_FALSE(f.store("unrelated.zip", 1, 4, "other", t + 1));
    EXPECT_FALSE(f.store("My pictures - pic001.jpg", 1, 3, b1, t + 2));
    f.log.clear();
    std::optional<std::string> joined = f.store("My pictures - pic001.jpg", 2, 3, b2, t + 3);
    ASSERT_TRUE(joined);
    // 1000 + 1000 + 500 bytes of parts, and 5 for the closing line end, dot and line end.
    EXPECT_EQ(joined->size(), 2505u);
    EXPECT_EQ(*joined, b1 + b2 + b3 + "\r\n.\r\n");
    EXPECT_EQ(f.completedA, 1);
    EXPECT_EQ(f.completedB, 1);
    EXPECT_EQ(f.log.text(),
              "   Part 2 of 3 \"pic001.jpg\"\n   Found all parts\n   Concatenating 3 parts\n"
              "   Adding 1000 bytes from part 1\n   Adding 1000 bytes from part 2\n"
              "   Adding 500 bytes from part 3\n   Multipart article is 2505 bytes\n");
    // Only the unrelated part is left, in the index and in the directory.
    EXPECT_EQ(f.index(), format("%ld 1 4 x%s\nunrelated.zip \n", t + 1, f.name(t + 1, 0).c_str()));
    for (std::time_t s : {t, t + 2, t + 3}) EXPECT_FALSE(fileExists(f.path(f.name(s, 0))));

    // A repost of one part in a later run starts a new post; nothing is joined again.
    EXPECT_FALSE(f.store("My pictures - pic001.jpg", 2, 3, b2, t + 10));
    // Parts 2 and 3 are both stored again, but the join took part 1 away with its record, so the
    // post stays incomplete and the counter stays at 1.
    EXPECT_FALSE(f.store("My pictures - pic001.jpg", 3, 3, b3, t + 11));
    EXPECT_EQ(f.completedA, 1);
}

TEST(PartsStore, MissingPartFileAtTheJoin) {
    PartsFixture f;
    const std::time_t t = kBase + 1500;
    EXPECT_FALSE(f.store("gone.iso", 1, 3, "one", t));
    EXPECT_FALSE(f.store("gone.iso", 2, 3, "two", t + 1));
    std::string second = f.path(f.name(t + 1, 0));
    // The record of part 2 stays in the index while its file is gone. Completeness is judged by
    // the records, so part 3 still sets off the join.
    std::remove(second.c_str());
    f.log.clear();
    EXPECT_EQ(f.store("gone.iso", 3, 3, "three", t + 2), std::string("onethree\r\n.\r\n"));
    EXPECT_TRUE(f.log.contains("   Part 2 (" + second + ") is missing from the parts directory"));
    // The clean-up after the join goes through the records too, so the missing file is reported a
    // second time, when its removal fails.
    EXPECT_TRUE(f.log.contains("   Error removing part \"" + second + "\""));
    // "one" and "three" are 8 bytes, and the ending adds 5; the missing part counts for nothing.
    EXPECT_TRUE(f.log.contains("   Multipart article is 13 bytes"));
    EXPECT_FALSE(fileExists(f.path(f.name(t, 0))));
    EXPECT_FALSE(fileExists(f.path(f.name(t + 2, 0))));
    EXPECT_EQ(f.completedA, 1);
    EXPECT_EQ(f.index(), "");
}

TEST(PartsStore, DuplicatePartKeepsTheFirstCopy) {
    PartsFixture f;
    const std::time_t t = kBase + 2000;
    EXPECT_FALSE(f.store("dup.rar", 1, 2, "first", t));
    // The second copy has the same subject, part and total, so it is dropped together with its
    // file. The later join proves that the first body survived.
    EXPECT_FALSE(f.store("dup.rar", 1, 2, "second", t));
    EXPECT_TRUE(f.log.contains("   Hmmm... we've seen this part 1 before (removing)"));
    EXPECT_TRUE(fileExists(f.path(f.name(t, 0))));
    EXPECT_FALSE(fileExists(f.path(f.name(t, 1))));
    EXPECT_EQ(f.index(), format("%ld 1 2 x%s\ndup.rar \n", t, f.name(t, 0).c_str()));
    EXPECT_EQ(f.store("dup.rar", 2, 2, "+two", t + 1), std::string("first+two\r\n.\r\n"));
}

TEST(PartsStore, SubjectsDifferingInCaseAreDifferentPosts) {
    PartsFixture f;
    const std::time_t t = kBase + 3000;
    EXPECT_FALSE(f.store("Data.bin", 1, 2, "x", t));
    // With case ignored these would be parts 1 and 2 of one post and would be joined here.
    EXPECT_FALSE(f.store("data.bin", 2, 2, "y", t));
    EXPECT_EQ(f.completedA, 0);
    EXPECT_EQ(f.log.text().find("Found all parts"), std::string::npos);
}

TEST(PartsStore, SubjectStartingWithItsCounterIsTiedByFileName) {
    PartsFixture f;
    const std::time_t t = kBase + 3500;
    // Calls storePart directly, because the counter has to stand at the very front of the subject.
    auto store = [&](const char* subject, const char* body) {
        return f.parts.storePart(ArticleHeader(format("Subject: %s\r\n", subject)), body,
                                 f.completedA, f.completedB, 3, t);
    };
    EXPECT_FALSE(store("(1/2) a.jpg", "a1"));
    // No text stands before the counter in either subject, so that text cannot tell the posts
    // apart. Part 2 of b.jpg must not complete a.jpg.
    EXPECT_FALSE(store("(2/2) b.jpg", "b2"));
    EXPECT_EQ(store("(2/2) a.jpg", "a2"), std::string("a1a2\r\n.\r\n"));
    EXPECT_EQ(f.index(), format("%ld 2 2 x%s\nb.jpg\n", t, f.name(t, 1).c_str()));
}

TEST(PartsStore, MaxPartAge) {
    PartsFixture f;
    const std::time_t t = kBase + 4000;
    // Age 0: only parts of the same second can meet.
    EXPECT_FALSE(f.store("zero.bin", 1, 2, "a", t, 0));
    // The first part is one second old, which is already over an age of 0. Its record and file go,
    // and the new part is alone.
    EXPECT_FALSE(f.store("zero.bin", 2, 2, "b", t + 1, 0));
    std::string old = f.path(f.name(t, 0));
    EXPECT_TRUE(f.log.contains("   Removing old Parts... (" + old + ")"));
    EXPECT_FALSE(fileExists(old));
    EXPECT_TRUE(f.log.contains("   Incomplete post, 1 part so far"));
    // This part shares second t + 1 with the stored part 2, so the two meet and are joined.
    EXPECT_EQ(f.store("zero.bin", 1, 2, "a", t + 1, 0), std::string("ab\r\n.\r\n"));

    // Age 3 days: a record exactly 3 days old stays, one a second older goes.
    EXPECT_FALSE(f.store("three.bin", 1, 3, "1", t + 10));
    // Part 1 is now exactly 3 * 86400 seconds old and stays. The pass also gives its record the
    // current time, so its age starts again from here.
    EXPECT_FALSE(f.store("three.bin", 2, 3, "2", t + 10 + 3 * 86400));
    EXPECT_TRUE(f.log.contains("   Incomplete post, 2 parts so far"));
    // Both records carry t + 10 + 3 days, which makes them 3 days and 1 second old. They are
    // dropped, so the third part completes nothing.
    EXPECT_FALSE(f.store("three.bin", 3, 3, "3", t + 11 + 6 * 86400));
    EXPECT_TRUE(f.log.contains("   Incomplete post, 1 part so far"));
}

TEST(PartsStore, MalformedRecordLinesAreSkippedAlone) {
    PartsFixture f;
    const std::time_t t = kBase + 5000;
    f.store("seed.bin", 1, 9, "s", t);  // creates the directory and index
    std::string keep = format("%ld 1 2 x%s\nkept.bin \n", t, "00000001000");
    // The first line has no letter before a file name. It must be skipped by itself: taking the
    // next line as its subject would swallow the head of the good record.
    std::string hand = "12 1 3 no letter here\n" + keep + "junk\n";
    // Mode "w" empties the index, so the seed's record is gone as well, while its file name has
    // used up number 0 of this second.
    std::FILE* file = std::fopen(partsIndexPath(f.partsDir).c_str(), "w");
    std::fputs(hand.c_str(), file);
    std::fclose(file);
    EXPECT_FALSE(f.store("new.bin", 1, 2, "n", t));
    // The kept record survives although no file of its name was made: the pass does not ask for
    // the files of posts it leaves alone.
    EXPECT_EQ(f.index(), keep + format("%ld 1 2 x%s\nnew.bin \n", t, f.name(t, 1).c_str()));
}

TEST(PartsStore, PartNumbersWithoutASlotAreCopiedThrough) {
    PartsFixture f;
    const std::time_t t = kBase + 6000;
    f.store("big.bin", 1, 9, "s", t);
    // Three records with the subject of the real post: a part number above 500, a negative one,
    // and a part 7 of only 3.
    std::string odd =
        format("%ld 501 600 xa\nbig.bin \n%ld -5 9 xb\nbig.bin \n%ld 7 3 xc\nbig.bin \n", t, t, t);
    std::FILE* file = std::fopen(partsIndexPath(f.partsDir).c_str(), "a");
    std::fputs(odd.c_str(), file);
    std::fclose(file);
    EXPECT_TRUE(PartsFixture::header("big.bin", 501, 600).isMultipart());
    EXPECT_FALSE(f.store("big.bin", 501, 600, "far", t));
    EXPECT_FALSE(f.store("big.bin", 2, 9, "two", t));
    std::string index = f.index();
    // The three records must come out as one unbroken run, unchanged and in their old order.
    EXPECT_NE(index.find(odd), std::string::npos) << index;
    EXPECT_NE(index.find(format("%ld 501 600 x%s\nbig.bin \n", t, f.name(t, 1).c_str())),
              std::string::npos);
    // Only parts 1 and 2 of 9 are counted. The record of part -5 also has a total of 9, yet does
    // not raise the count.
    EXPECT_TRUE(f.log.contains("   Incomplete post, 2 parts so far"));
}

TEST(PartsStore, PartFileNamesAreUniqueAcrossThreadsAndProcesses) {
    const std::time_t t = kBase + 7000;
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    // Each thread fills its own list, so the lists need no lock. The outer vector keeps its size,
    // which keeps the captured references valid until the joins.
    for (auto& list : names) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 250; ++i) list.push_back(nextPartFileName(t));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    // The set drops duplicates, so 4 * 250 calls give 1000 entries only if no name was handed out
    // twice.
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.count(PartsFixture::name(t, 0)), 1u);
    EXPECT_EQ(all.count(PartsFixture::name(t, 999)), 1u);

    // A file left by another process under the next name is not overwritten.
    PartsFixture f;
    const std::time_t u = kBase + 7100;
    std::string taken = f.path(PartsFixture::name(u, 0));
    // Storing in the second before u creates the directory without using up a number of u, so the
    // next name tried for u is number 0, the one taken below.
    f.store("seed.bin", 1, 9, "s", u - 1);
    f.dir.write("parts/" + PartsFixture::name(u, 0), "someone else's");
    EXPECT_FALSE(f.store("mine.bin", 1, 2, "mine", u));
    EXPECT_EQ(test::readFile(taken), "someone else's");
    EXPECT_EQ(test::readFile(f.path(PartsFixture::name(u, 1))), "mine");
}

TEST(PartsStore, UnwritableStoreLogsAndJoinsNothing) {
    PartsFixture f;
    // The parents of this directory are missing too, so the part file cannot be opened and the
    // error is ENOENT.
    std::string missing = f.dir.path() + "/no/such/dir/";
    long a = 0, b = 0;
    CompletedPost outcome;
    EXPECT_FALSE(PartsStore(missing).storePart(PartsFixture::header("x.bin", 1, 2), "body", a, b, 3,
                                               kBase + 8000, &outcome));
    std::string part = partFilePath(missing, PartsFixture::name(kBase + 8000, 0));
    // A part without its file gets no record either: the post would be
    // joined with a hole in it.
    EXPECT_EQ(f.log.text(), "Failed to open \"" + part + "\", out of space?\n\n");
    EXPECT_EQ(outcome.storeError, ENOENT);
    EXPECT_FALSE(outcome.pending());
}

// With a completion record the joined post stays listed, its files in place,
// until finishPost: a kill before the decoded file exists loses nothing.
TEST(PartsStore, AJoinedPostWaitsForFinishPost) {
    PartsFixture f;
    const std::time_t t = kBase + 9000;
    EXPECT_FALSE(f.store("keep.bin", 1, 2, "one", t));
    EXPECT_FALSE(f.store("other.bin", 1, 3, "x", t));
    CompletedPost post;
    // The body is given back once its part file is written, before the join.
    std::string released;
    bool partFileThen = false;
    // The callback moves the body away before the join, so the text of part 2 in the result has to
    // come from its file.
    std::optional<std::string> joined =
        f.parts.storePart(PartsFixture::header("keep.bin", 2, 2), "two", f.completedA, f.completedB,
                          3, t + 1, &post, [&](std::string&& body) {
                              released = std::move(body);
                              partFileThen = test::readFile(f.path(f.name(t + 1, 0))) == "two";
                          });
    ASSERT_EQ(joined, std::string("onetwo\r\n.\r\n"));
    EXPECT_EQ(released, "two");
    EXPECT_TRUE(partFileThen);
    ASSERT_TRUE(post.pending());
    EXPECT_EQ(post.storeError, 0);
    const std::string other = format("%ld 1 3 x%s\nother.bin \n", t, f.name(t, 1).c_str());
    // The pass has moved both records to the end with time t + 1, as for an incomplete post; the
    // join has not taken them out.
    EXPECT_EQ(f.index(), other + format("%ld 1 2 x%s\nkeep.bin \n%ld 2 2 x%s\nkeep.bin \n", t + 1,
                                        f.name(t, 0).c_str(), t + 1, f.name(t + 1, 0).c_str()));
    EXPECT_TRUE(fileExists(f.path(f.name(t, 0))));
    // The last part fetched again (the run was killed): the post completes again.
    CompletedPost again;
    EXPECT_EQ(f.parts.storePart(PartsFixture::header("keep.bin", 2, 2), "two", f.completedA,
                                f.completedB, 3, t + 2, &again),
              joined);
    EXPECT_TRUE(f.log.contains("   Hmmm... we've seen this part 2 before (removing)"));
    // Only this call removes the two records and their files, and it clears the pending state. The
    // other post keeps its record and file.
    f.parts.finishPost(again);
    EXPECT_FALSE(again.pending());
    EXPECT_EQ(f.index(), other);
    EXPECT_FALSE(fileExists(f.path(f.name(t, 0))));
    EXPECT_FALSE(fileExists(f.path(f.name(t + 1, 0))));
    EXPECT_TRUE(fileExists(f.path(f.name(t, 1))));
}

TEST(PartsStore, PartFilesTheIndexDoesNotListAreRemoved) {
    PartsFixture f;
    const std::time_t t = kBase + 9500;
    EXPECT_FALSE(f.store("listed.bin", 1, 2, "one", t));
    f.dir.write("parts/17000095009", "orphan");
    f.dir.write("parts/index.new", "half a pass");
    f.dir.write("parts/index.tmpQ3xZ7a", "a pass of a killed writer");
    f.dir.write("parts/notes.txt", "not ours");
    // The three are the unlisted file with a name of digits and the two index leftovers. The
    // listed part and notes.txt stay.
    EXPECT_EQ(f.parts.removeUnlistedParts(), 3);
    EXPECT_TRUE(fileExists(f.path(f.name(t, 0))));
    EXPECT_FALSE(fileExists(f.path("17000095009")));
    EXPECT_FALSE(fileExists(f.path("index.new")));
    EXPECT_FALSE(fileExists(f.path("index.tmpQ3xZ7a")));
    EXPECT_TRUE(fileExists(f.path("notes.txt")));
    // A directory that does not exist counts as nothing to remove.
    EXPECT_EQ(PartsStore(f.dir.path() + "/none/").removeUnlistedParts(), 0);
}

}  // namespace
}  // namespace ql

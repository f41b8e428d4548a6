// FileStat, HistoryEntry and the "decodes" file.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ActivityLog.h"

#include "common/TextUtil.h"
#include "harvester/records/FileStat.h"
#include "harvester/records/HistoryEntry.h"
#include "harvester/records/HistoryIndex.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(FileStatTest, ResetValuesExtensionCaseAndDisplayNames) {
    FileStat r;
    r.setName("Pic.JPG");
    r.setFullPath("out/Pic.JPG");
    // The extension is stored in lower case, whatever case it is given in.
    r.setExtension("JPG");
    r.setSize(12);
    r.setEncoding(kEncodingYenc);
    r.setAction(FileStat::kActionNew);
    r.setErrorCode(FileStat::kNoBytes);
    EXPECT_EQ(r.extension(), "jpg");
    EXPECT_TRUE(r.hasExtension());
    r.reset();
    EXPECT_EQ(r.errorCode(), 0);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.encoding(), kEncodingNone);
    EXPECT_EQ(r.action(), FileStat::kActionNone);
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(r.fullPath(), "");
    EXPECT_FALSE(r.hasExtension());
    EXPECT_EQ(r.extension(), "");

    // The index is the encoding number: 0 to 3 have names of their own, 4 and 5 both give
    // "Unknown".
    const char* names[] = {"UUencoded", "XXencoded", "Base64", "Y-Enc", "Unknown", "Unknown"};
    for (int k = 0; k <= 5; ++k) EXPECT_STREQ(encodingDisplayName(k), names[k]) << k;
}

struct CompareCase {
    uint32_t sizeA;
    const char* nameA;
    uint32_t sizeB;
    const char* nameB;
    int expected;
};
const CompareCase kCompareCases[] = {
    {150000, "Pic.JPG", 150500, "pic.jpg", 0},
    {150000, "pic.jpg", 151600, "pic.jpg", -1},
    {151600, "pic.jpg", 150000, "pic.jpg", 1},
    {1023, "a", 1024, "a", -1},
    {1024, "a", 2047, "a", 0},
    {10, "a.jpg", 10, "b.jpg", -1},
    {10, "b.jpg", 10, "A.JPG", 1},
    {10, "ab", 10, "abc", -1},
    {4294967295u, "Z[", 4294966272u, "z[", 0},  // '[' is not a letter: no folding
    {5, "", 7, "", 0},
    // Long names differing in case in every eight-byte stretch; the neighbours
    // of A to Z and bytes above 127 are not letters.
    {3000, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.Part01.RAR", 2049, "abcdefghijklmnopqrstuvwxyz.pART01.rar",
     0},
    {1, "@[`{.jpg", 1, "`{@[.jpg", -1},
    {1, "\xc1\xdax", 1, "\xe1\xfax", -1},
    // Each length class of the index's hash: below 4, 4 to 7, 8 to 16, past 16.
    {10, "ABC", 10, "abc", 0},
    {10, "AbCdE", 10, "aBcDe", 0},
    {10, "Short.JPG.x", 10, "short.jpg.X", 0},
    {10, "0123456789abcdefX", 10, "0123456789ABCDEFx", 0},
    {10, "abcd", 10, "abce", -1},
    {10, "0123456789abcdefX", 10, "0123456789abcdefY", -1},
};

TEST(HistoryEntryTest, CompareByNameIgnoringCaseThenSizeBlock) {
    for (const CompareCase& c : kCompareCases) {
        int r =
            HistoryEntry::compare(HistoryEntry(c.sizeA, c.nameA), HistoryEntry(c.sizeB, c.nameB));
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.expected)
            << c.nameA << " " << c.sizeA << " / " << c.nameB << " " << c.sizeB;
    }
}

// The index answers what a scan with compare (and, for names alone, with
// equalsIgnoreCase) would answer.
TEST(HistoryIndexTest, AnswersAsTheCompareRule) {
    for (const CompareCase& c : kCompareCases) {
        HistoryIndex index;
        EXPECT_FALSE(index.containsName(c.nameA));
        EXPECT_FALSE(index.containsFile(c.sizeA, c.nameA));
        ASSERT_TRUE(index.add(c.sizeA, c.nameA));
        const bool sameName = equalsIgnoreCase(c.nameA, c.nameB);
        EXPECT_EQ(index.containsFile(c.sizeB, c.nameB), c.expected == 0) << c.nameB << c.sizeB;
        EXPECT_EQ(index.containsName(c.nameB), sameName) << c.nameB;
        EXPECT_EQ(index.add(c.sizeB, c.nameB), c.expected != 0) << c.nameB << c.sizeB;
        EXPECT_EQ(index.size(), c.expected == 0 ? 1u : 2u);
    }
}

// Many distinct names, and one name in many size blocks (the repost key, not
// the name, decides), through every growth of the tables.
TEST(HistoryIndexTest, EveryEntryStaysFoundAsTheIndexGrows) {
    HistoryIndex index;
    constexpr uint32_t kNames = 100000, kBlocks = 2000;
    for (uint32_t i = 0; i < kNames; ++i) {
        ASSERT_TRUE(index.add(i, format("File%06u.PART%02u.rar", i, i % 50)));
    }
    for (uint32_t b = 0; b < kBlocks; ++b) ASSERT_TRUE(index.add(b * 2048 + 5, "same.bin"));
    EXPECT_EQ(index.size(), kNames + kBlocks);
    for (uint32_t i = 0; i < kNames; i += 7) {
        const std::string name = format("file%06u.part%02u.RAR", i, i % 50);
        EXPECT_TRUE(index.containsName(name)) << name;
        EXPECT_TRUE(index.containsFile(i | 1023, name)) << name;
        EXPECT_FALSE(index.containsFile(i + 1024, name)) << name;
    }
    for (uint32_t b = 0; b < kBlocks; ++b) {
        EXPECT_TRUE(index.containsFile(b * 2048 + 1000, "SAME.BIN"));
        EXPECT_FALSE(index.containsFile(b * 2048 + 1024, "same.bin"));  // the odd blocks
    }
    EXPECT_FALSE(index.containsName("file100000.part00.rar"));
    EXPECT_FALSE(index.add(7, "FILE000007.part07.rar"));
}

// Loading keeps the reading rules of the file: the index holds exactly the
// files readHistoryFile gives, once each; a new load replaces the contents.
TEST(HistoryIndexTest, LoadingHoldsWhatTheFileReadingGives) {
    test::TestDir dir;
    const std::string longName(1100, 'n');
    dir.write("decodes",
              "12 05Mar2001 one.jpg\r\n"
              "900 05Mar2001 One.JPG\n"   // the same file again
              "5000 05Mar2001 one.jpg\n"  // another size block
              "ab\n"
              "13 05Mar2001\n"
              "77 05Mar2001 " +
                  longName +
                  " 1 2 tail\n"  // read in two pieces of at most 1023 bytes
                  "99 01Jan2000 last.jpg");
    std::vector<HistoryEntry> read = readHistoryFile(dir.file("decodes"));
    HistoryIndex index;
    index.add(1, "gone.jpg");
    index.load(dir.file("decodes"));
    EXPECT_FALSE(index.containsName("gone.jpg"));
    ASSERT_EQ(read.size(), 5u);
    for (const HistoryEntry& e : read) EXPECT_TRUE(index.containsFile(e.size(), e.name()));
    EXPECT_EQ(index.size(), 4u);
    EXPECT_TRUE(index.containsName("2 tail"));
    EXPECT_FALSE(index.containsName("last.jpg"));
    index.load(dir.file("none"));
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.containsName("one.jpg"));
}

// The name table is made on the first look-up by name after a load: files
// added before and after it, through growths of the tables, are all found.
TEST(HistoryIndexTest, NamesAddedAroundTheFirstLookUpByNameAreFound) {
    test::TestDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += format("%d 05Mar2001 Loaded%04d.rar\n", i * 10, i);
    text += "0 05Mar2001 LOADED0007.RAR\n";  // the same file again
    dir.write("decodes", text);
    HistoryIndex index;
    index.load(dir.file("decodes"));
    EXPECT_EQ(index.size(), 3000u);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(index.add(7, format("before%04d.rar", i)));
    EXPECT_TRUE(index.containsName("loaded2999.rar"));
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(index.add(7, format("after%05d.rar", i)));
    EXPECT_FALSE(index.add(1000, "Before0001.RAR"));
    EXPECT_EQ(index.size(), 28000u);
    for (int i = 0; i < 3000; i += 13) EXPECT_TRUE(index.containsName(format("LOADED%04d.rar", i)));
    for (int i = 0; i < 5000; i += 13) EXPECT_TRUE(index.containsName(format("Before%04d.rar", i)));
    for (int i = 0; i < 20000; i += 13) EXPECT_TRUE(index.containsName(format("after%05d.RAR", i)));
    EXPECT_FALSE(index.containsName("loaded3000.rar"));
    EXPECT_TRUE(index.containsFile(29990, "loaded2999.rar"));
    EXPECT_FALSE(index.containsFile(29990 + 1024, "loaded2999.rar"));
}

// Large histories are indexed on a second thread while the file is read:
// the index holds what readHistoryFile gives, once each, also when the
// lines grow shorter than the file's first ones promised (the stores and
// the table then grow during the load).
TEST(HistoryIndexTest, LargeHistoriesHoldWhatTheFileReadingGives) {
    for (const bool shorterLater : {false, true}) {
        std::string text;
        if (shorterLater) {
            while (text.size() < 70000) text += format("5 05Mar2001 %0100zu.long\n", text.size());
        }
        const int count = shorterLater ? 400000 : 100000;
        for (int i = 0; i < count; ++i) {
            text += format("%d 05Mar2001 f%d\n", i % 3000, i);
            if (i % 10 == 0) text += format("%d 05Mar2001 F%d\n", i % 3000, i / 2);  // repeats
        }
        test::TestDir dir;
        dir.write("decodes", text);
        std::vector<HistoryEntry> read = readHistoryFile(dir.file("decodes"));
        std::set<std::pair<std::string, uint32_t>> distinct;
        for (const HistoryEntry& e : read) distinct.emplace(lowerAscii(e.name()), e.size() >> 10);
        HistoryIndex index;
        index.load(dir.file("decodes"));
        EXPECT_EQ(index.size(), distinct.size()) << shorterLater;
        for (size_t i = 0; i < read.size(); i += 97) {
            EXPECT_TRUE(index.containsFile(read[i].size(), read[i].name())) << read[i].name();
        }
        EXPECT_TRUE(index.containsName("F4"));
        EXPECT_FALSE(index.containsName(format("f%d", count)));
        EXPECT_FALSE(index.add(1, "F4"));
        EXPECT_TRUE(index.add(1, format("f%d", count)));
    }
}

// The reading rules, spelled out byte by byte: pieces to the line feed or
// of 1023 bytes, the text to the first LF, CR or NUL, a piece the end cut
// short not used. Lines of every length around the piece size, with CR and
// NUL inside, show that the block-wise reading keeps them.
std::vector<std::pair<uint32_t, std::string>> readByTheRules(const std::string& bytes) {
    std::vector<std::pair<uint32_t, std::string>> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && end - at < 1023 && bytes[end] != '\n') ++end;
        const bool lf = end < bytes.size() && bytes[end] == '\n';
        if (!lf && end - at < 1023) break;
        std::string line = bytes.substr(at, end - at);
        at = lf ? end + 1 : end;
        line = line.substr(0, std::min(line.find('\r'), line.find('\0')));
        if (line.size() <= 3) continue;
        const size_t first = line.find(' ');
        if (first == std::string::npos || line.find(' ', first + 1) == std::string::npos) continue;
        out.emplace_back(static_cast<uint32_t>(leadingLong(line)),
                         line.substr(line.find(' ', first + 1) + 1));
    }
    return out;
}

TEST(HistoryEntryTest, ReadingKeepsTheRulesAroundPiecesCarriageReturnsAndNuls) {
    std::string bytes;
    for (size_t length : {1000, 1006, 1007, 1008, 1009, 1010, 1022, 1023, 1024, 2046, 2047, 3000}) {
        std::string name(length, 'n');
        name[length / 2] = static_cast<char>('a' + length % 26);
        bytes += "123 05Mar2001 " + name.substr(0, length - 14) + "\n";
        bytes += "4 05Mar2001 a\rb" + name.substr(0, length % 50) + "\n";
        bytes += std::string("5 05Mar2001 a\0b", 16) + name.substr(0, length % 1100) + "\n";
    }
    bytes += " 77 x y\n-1 x y\n99999999999999999999 x y\n12a x y\n4294967297 x y\n";
    for (const std::string& tail : {std::string(), std::string(1023, 'z'), std::string(1022, 'z'),
                                    std::string("9 05Mar2001 cut")}) {
        test::TestDir dir;
        dir.write("decodes", bytes + tail);
        std::vector<std::pair<uint32_t, std::string>> read;
        readHistoryLines(dir.file("decodes"), [&](uint32_t size, std::string_view name) {
            read.emplace_back(size, std::string(name));
        });
        EXPECT_EQ(read, readByTheRules(bytes + tail)) << tail.size();
    }
}

TEST(HistoryEntryTest, LineFormatWithPaddedDayAndNamesWithBlanksSurviveTheFile) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March. Noon keeps the local date the
    // same even if daylight saving moves the hour.
    tm.tm_year = 2001 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 12;
    std::time_t when = std::mktime(&tm);
    EXPECT_EQ(HistoryEntry(150000, "a b.jpg").historyLine(when), "150000 05Mar2001 a b.jpg\n");

    test::TestDir dir;
    std::string file = dir.file("decodes");
    // Both entries go to the same file, so the second call must append. The double blank in the
    // name must survive, as only the first two blanks of a line separate fields.
    ASSERT_TRUE(HistoryEntry(150000, "a b  c.jpg").appendTo(file, when));
    ASSERT_TRUE(HistoryEntry(7, "x.gif").appendTo(file, when));
    std::vector<HistoryEntry> read = readHistoryFile(file);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].size(), 150000u);
    EXPECT_EQ(read[0].name(), "a b  c.jpg");
    EXPECT_EQ(read[1].name(), "x.gif");
    EXPECT_FALSE(HistoryEntry(1, "y").appendTo(dir.file("missing/decodes"), when));
}

TEST(HistoryEntryTest, ReadingSkipsShortAndMalformedLinesAndAnUnterminatedLastLine) {
    test::TestDir dir;
    dir.write("decodes",
              "12 05Mar2001 one.jpg\r\n"
              "ab\n"                     // 3 characters or fewer
              "nospaces\n"               // no second blank
              "13 05Mar2001\n"           // no second blank either
              "-1 x \n"                  // an empty name is still an entry
              "99 01Jan2000 last.jpg");  // no line feed: not used
    // Only the first and the fifth line give entries; the carriage return of the first is not part
    // of its name.
    std::vector<HistoryEntry> read = readHistoryFile(dir.file("decodes"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name(), "one.jpg");
    EXPECT_EQ(read[0].size(), 12u);
    EXPECT_EQ(read[1].name(), "");
    EXPECT_TRUE(readHistoryFile(dir.file("none")).empty());
}

#ifndef QL_SANITIZER
// A 2 GB copy under an address-space limit fails as on a machine out of
// memory; the process ends with status 2 after the system's line.
void failCopyUnderLimit(void (*copy)(std::string_view)) {
    // The first number in statm is the size of the process in pages. It is read so that the limit
    // can be set 256 MiB above what is already in use.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit r{};
    // The hard limit is lowered as well, and an ordinary process cannot raise it again, so this
    // must run only in the child process of a death test.
    r.rlim_cur = r.rlim_max = static_cast<rlim_t>(pages) * 4096 + (256u << 20);
    setrlimit(RLIMIT_AS, &r);
    static const char kByte = 'x';
    copy(std::string_view(&kByte, (1u << 31) - 2));  // never read: the allocation fails first
}
#endif

TEST(RecordsDeathTest, AFailedAllocationOfARecordTextEndsTheProcessWithStatus2) {
#ifdef QL_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator reports the failure itself";
#else
    // The fast style forks the child from this point, so it shares the log file set up below; a
    // child that ran the test anew would log into its own directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TestDir dir;
    setLogFile(dir.file("log.txt").c_str());
    setLogEnabled(1);
    // The child has to exit by itself with status 2; death by a signal would fail the check.
    EXPECT_EXIT(failCopyUnderLimit([](std::string_view v) { FileStat().setName(v); }),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(failCopyUnderLimit([](std::string_view v) { HistoryEntry(1, v); }),
                ::testing::ExitedWithCode(2), "");
    setLogEnabled(0);
    std::string log = dir.read("log.txt");
    // The view holds 2147483646 characters, and one more byte makes the 2147483647 in the log. The
    // two record types word their messages differently, so each search finds its own.
    EXPECT_NE(log.find("FATAL - PANIC - Failed to allocate 2147483647 bytes of memory (FILESTAT:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("FATAL - PANIC - failed to allocate 2147483647 bytes of memory\n"),
              std::string::npos)
        << log;
#endif
}

}  // namespace
}  // namespace ql

// FileStat, HistoryEntry and the "decodes" file.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <string_view>

#include "common/ActivityLog.h"

#include "harvester/records/FileStat.h"
#include "harvester/records/HistoryEntry.h"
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

// Sizes are compared in whole blocks of 1024 bytes. 150000 and 150500 both fall in block 146 and
// count as equal, while 151600 is in block 148; likewise 1023 is in block 0, and 1024 and 2047 are
// in block 1.
TEST(HistoryEntryTest, CompareByNameIgnoringCaseThenSizeBlock) {
    struct Case {
        uint32_t sizeA;
        const char* nameA;
        uint32_t sizeB;
        const char* nameB;
        int expected;
    } cases[] = {
        {150000, "Pic.JPG", 150500, "pic.jpg", 0},
        {150000, "pic.jpg", 151600, "pic.jpg", -1},
        {151600, "pic.jpg", 150000, "pic.jpg", 1},
        {1023, "a", 1024, "a", -1},
        {1024, "a", 2047, "a", 0},
        {10, "a.jpg", 10, "b.jpg", -1},
        {10, "b.jpg", 10, "A.JPG", 1},
        {10, "ab", 10, "abc", -1},
    };
    for (const Case& c : cases) {
        int r =
            HistoryEntry::compare(HistoryEntry(c.sizeA, c.nameA), HistoryEntry(c.sizeB, c.nameB));
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
        // check.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.expected)
            << c.nameA << " " << c.sizeA << " / " << c.nameB << " " << c.sizeB;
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

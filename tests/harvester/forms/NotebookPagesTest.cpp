// Each notebook page's initialise, store and default as plain values.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/ActivityLog.h"
#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

TEST(NotebookPages, PriorityRoundsClampsAndMapsTheSlider) {
    struct Case {
        int32_t cls;
        int32_t value;
        double bandwidth;
        bool normal;
        int slider;
        long shown;
        int32_t storedClass;
    };
    // The slider is the priority value plus 31, so -31..31 becomes 0..62 and -8 gives 23.
    // Bandwidth is rounded to a whole number (1234.6 to 1235) and held between 0 and 2000000000.
    // Only class 1 shows as normal here, and a page that is not normal is stored as class 2, so
    // class 0 does not survive the round trip.
    const Case cases[] = {
        {1, 0, 0.0, true, 31, 0, 1},
        {2, -8, 1234.6, false, 23, 1235, 2},
        {0, 31, 1e30, false, 62, 2000000000, 2},
        {1, 0, 300e6, true, 31, 300000000, 1},
        {1, -31, -5.0, true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Config config;
        config.PriorityClass = c.cls;
        config.PriorityValue = c.value;
        config.BandwidthLimit = c.bandwidth;
        const PriorityValues v = priorityValues(config);
        EXPECT_EQ(v.normal, c.normal);
        EXPECT_EQ(v.slider, c.slider);
        EXPECT_EQ(v.bandwidth, c.shown);
        Config stored;
        storePriority(v, stored);
        EXPECT_EQ(stored.PriorityClass, c.storedClass);
        // Storing takes the 31 off again, so the value comes back unchanged for each row.
        EXPECT_EQ(stored.PriorityValue, c.slider - 31);
        EXPECT_EQ(stored.BandwidthLimit, static_cast<double>(c.shown));
    }
    const PriorityValues d = priorityDefaults();
    EXPECT_TRUE(d.normal);
    EXPECT_EQ(d.slider, 31);
    EXPECT_EQ(d.bandwidth, 0);
}

TEST(NotebookPages, TextsAreTrimmedAndNumbersTakeTheirLeadingDigits) {
    Config c;
    storeFiltering({"  my filters \t", true, true}, c);
    EXPECT_EQ(c.FilterFile, "my filters");
    EXPECT_EQ(c.FilterEnabled, 1);
    EXPECT_EQ(c.FastNameFilterEnabled, 1);
    storeLogging({" /tmp/log.txt ", false, true}, c);
    EXPECT_EQ(c.LogFile, "/tmp/log.txt");
    EXPECT_EQ(c.LoggingEnabled, 0);
    EXPECT_EQ(c.LogSpawn, 1);
    storePostProcessing({"  echo done  ", true}, c);
    EXPECT_EQ(c.PostProcessCommand, "echo done");
    EXPECT_EQ(c.PostProcessingEnabled, 1);
    // Reading the number stops at the first character that is not a digit, so "12x" is stored as
    // 12 and not refused.
    storeOutput({" /srv/out/ ", "12x"}, c);
    EXPECT_EQ(c.OutputDir, "/srv/out/");
    EXPECT_EQ(c.MaxDownloadSize, 12);
    storeOutput({"", ""}, c);
    EXPECT_EQ(c.MaxDownloadSize, 0);
}

TEST(NotebookPages, UserInterfaceFields) {
    Config c;
    // The five slots are, in order, unattended, show all, small icons, loops and wait; storing
    // must keep this order, since the config holds them as bare numbers.
    c.UserInterface = {1, 1, 0, 12, 600};
    UserInterfaceValues v = userInterfaceValues(c);
    EXPECT_TRUE(v.unattended);
    EXPECT_TRUE(v.showAll);
    EXPECT_FALSE(v.smallIcons);
    EXPECT_EQ(v.loops, "12");
    EXPECT_EQ(v.wait, "600");
    v.smallIcons = true;
    v.loops = "";
    v.wait = "7";
    storeUserInterface(v, c);
    EXPECT_EQ(c.UserInterface, (std::array<int32_t, 5>{1, 1, 1, 0, 7}));
    storeUserInterface(userInterfaceDefaults(), c);
    EXPECT_EQ(c.UserInterface, (std::array<int32_t, 5>{0, 1, 1, 0, 0}));
}

TEST(NotebookPages, MultipartDiskFullChoiceBothWays) {
    struct Case {
        int32_t stored;
        PartsDiskFull shown;
        int32_t back;
    };
    // The stored number 7 has no choice of its own and shows as RemoveOldest, so storing the page
    // again turns it into 2.
    const Case cases[] = {
        {1, PartsDiskFull::StopAll, 1},
        {0, PartsDiskFull::DisableMultipart, 0},
        {2, PartsDiskFull::RemoveOldest, 2},
        {7, PartsDiskFull::RemoveOldest, 2},
    };
    for (const Case& c : cases) {
        Config config;
        config.MultipartFullStop = c.stored;
        const MultipartValues v = multipartValues(config);
        EXPECT_EQ(v.full, c.shown) << c.stored;
        Config back;
        storeMultipart(v, back);
        EXPECT_EQ(back.MultipartFullStop, c.back) << c.stored;
    }
    MultipartValues none = multipartValues(Config());
    // With no choice made, 1 is stored, the same number as for StopAll, so the page would show
    // StopAll when next filled from this config.
    none.full = PartsDiskFull::None;
    Config c;
    storeMultipart(none, c);
    EXPECT_EQ(c.MultipartFullStop, 1);
}

TEST(NotebookPages, DefaultsOfThePagesAgainstAFreshConfig) {
    ::setenv("HOME", "/home/user", 1);
    // HOME is set before this because the default paths checked below are built from it.
    const Config fresh;
    EXPECT_EQ(multipartValues(fresh).maxParts, "30");
    // A page's defaults are not the values of a fresh Config: the part limit is 100 here but 30
    // there. The argument is the line limit now on the page, which is handed back as it came.
    const MultipartValues m = multipartDefaults("40000");
    EXPECT_EQ(m.maxParts, "100");
    EXPECT_EQ(m.maxAge, "3");
    EXPECT_EQ(m.maxLines, "40000");  // unchanged: what the page shows
    EXPECT_EQ(m.path, "/home/user/QLOutput/");
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.full, PartsDiskFull::RemoveOldest);
    EXPECT_EQ(outputDefaults().path, "/home/user/QLOutput/");
    EXPECT_EQ(outputDefaults().maxMegabytes, "0");
    EXPECT_EQ(loggingDefaults().path, "/home/user/QLOutput/Logfile.txt");
    EXPECT_TRUE(loggingDefaults().enabled);
    EXPECT_FALSE(loggingDefaults().spawns);
    EXPECT_EQ(filteringDefaults().file, "filters");
    EXPECT_TRUE(filteringDefaults().enabled);
    EXPECT_FALSE(filteringDefaults().fastNames);
    // The command typed on the page is kept as well; only its check box is cleared.
    EXPECT_EQ(postProcessingDefaults("keep me").command, "keep me");
    EXPECT_FALSE(postProcessingDefaults("keep me").enabled);
}

TEST(NotebookPages, LeavingTheLoggingPageSwitchesTheLog) {
    test::TestDir dir;
    const std::string log = dir.file("activity.log");
    // The last argument is the LoggingEnabled value in force before the page is left. It is 0
    // here, yet the log is on afterwards, because the page's own check box decides once its file
    // has been accepted.
    EXPECT_TRUE(applyLogging({"  " + log + " ", true, false}, 0));
    writeLog("line one");
    // The log is closed before its file is read back. Closing does not switch it off: the next
    // writeLog adds to the same file.
    closeLog();
    EXPECT_EQ(test::readFile(log), "line one\n");

    // A file that cannot take lines: refused, and the log is as LoggingEnabled says.
    EXPECT_FALSE(applyLogging({dir.path(), true, false}, 1));
    writeLog("line two");
    closeLog();
    EXPECT_EQ(test::readFile(log), "line one\nline two\n");
    // The same refusal with LoggingEnabled 0 leaves the log off, so the next line is dropped and
    // the file keeps its two lines.
    EXPECT_FALSE(applyLogging({dir.path(), true, false}, 0));
    writeLog("not written");
    closeLog();
    EXPECT_EQ(test::readFile(log), "line one\nline two\n");

    // Unchecked: switched off and given the path, without a test.
    EXPECT_TRUE(applyLogging({dir.path(), false, false}, 1));
    writeLog("off");
    // The log's switch and path outlive this test, so they are reset here to keep later tests from
    // inheriting them.
    setLogEnabled(0);
    setLogFile("");
}

TEST(NotebookPages, SocksPageText) {
    ::unsetenv("SOCKS_SERVER");
    EXPECT_EQ(socksServerText(), "Environment variable SOCKS_SERVER is not set");
    ::setenv("SOCKS_SERVER", "proxy:1080", 1);
    // Without an '@' there is no user part, so the colon before the port hides nothing.
    EXPECT_EQ(socksServerText(), "proxy:1080");
    ::setenv("SOCKS_SERVER", "me:s3cr:et@proxy:1080", 1);
    // The password runs from the first colon to the '@' and may itself hold a colon. The eight
    // stars do not follow its length, which is seven here.
    EXPECT_EQ(socksServerText(), "me:********@proxy:1080");
    ::setenv("SOCKS_SERVER", "me@[::1]:1080", 1);
    // A user without a password: the colons come only after the '@', inside the IPv6 address and
    // before the port, so nothing is masked.
    EXPECT_EQ(socksServerText(), "me@[::1]:1080");
    ::unsetenv("SOCKS_SERVER");
}

}  // namespace
}  // namespace ql

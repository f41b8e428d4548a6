// The fetch worker against the scripted server: what it sends, what it
// writes, and the faults a real server will not produce on demand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fetcher/GroupFetcher.h"
#include "tests/fetcher/RecordingStatus.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using test::lines;
using test::RecordingStatus;
using test::ScriptedNntpServer;

// Formatted in UTC this gives the date line "Jan 05 2001/010105 123456" that the tests expect in a
// written file.
constexpr std::time_t kJan5th2001 = 978698096;  // 2001-01-05 12:34:56 UTC

// One scripted server, one status and one directory per test. Tests that need several runs make
// their own server and RecordingStatus for each, because the records of a status add up.
class Fetch : public ::testing::Test {
  protected:
    // With TZ set to UTC0 and tzset() called, a conversion to local time also gives 12:34:56,
    // whatever the zone of the machine.
    void SetUp() override {
        ::unsetenv("SOCKS_SERVER");
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }

    // Runs one fetch on the worker thread for args (server filled in).
    FetchOutcome fetch(FetchArguments args, const std::string& listPath) {
        // An empty server name stands for the fixture's scripted server, whose address is known
        // only at run time.
        if (args.server.empty()) args.server = server.address();
        GroupFetcher fetcher(std::move(args), listPath, status);
        // The clock is replaced before start(), so the worker never sees the real time.
        fetcher.setClock([] { return kJan5th2001; });
        EXPECT_TRUE(fetcher.start());
        EXPECT_TRUE(test::waitFor([&] { return !fetcher.running(); }));
        fetcher.join();
        // The worker must report its end exactly once. Since status belongs to the fixture and
        // keeps counting, this helper can be called once per test.
        EXPECT_EQ(status.finishedCalls(), 1);
        return status.outcome();
    }
    // Passes no environment login, so the argument list alone decides about log-on.
    FetchOutcome fetch(const std::vector<std::string>& argv) {
        return fetch(*parseFetchArguments(argv, nullptr, nullptr), listFile());
    }

    std::string listFile() const { return dir.file("groups.list"); }

    test::TestDir dir;
    ScriptedNntpServer server;
    RecordingStatus status;
};

// Ten list lines go in and five names come out: two lines differ only in case and become one, and
// four are dropped for a character that is not allowed or for being too short.
TEST_F(Fetch, ListIsLowerCasedFilteredSortedAndWritten) {
    server.send("200 ready\r\n")
        .expect("list\r\n")
        .send(
            "215 list follows\r\n"
            "Alt.Test 10 1 y\r\n"
            "alt.test 11 2 y\r\n"
            "comp.lang.c++ 5 1 y\r\n"  // '+' is not a group character
            "alt.binaries.pictures 3 1 m\r\n"
            "-dash.group 0 0 y\r\n"  // the fetcher takes these first characters
            "_under.score 0 0 y\r\n"
            "ab\r\n"  // three characters or fewer
            "alt\ttab 1 1 y\r\n"
            "alt.caf\xc3\xa9 1 1 y\r\n"
            " 1 1 y\r\n"  // accepted: the empty name
            ".\r\n",
            {40, 200});
    // Four arguments: the server name alone counts; no AUTHINFO is sent.
    EXPECT_EQ(fetch({server.address(), "bob", "secret", "extra"}), FetchOutcome::Written);
    server.finish();

    // The order is by byte value: the empty name, then '-' (0x2d), '_' (0x5f) and the lower-case
    // letters. The count line says 5 because the empty name is counted too.
    EXPECT_EQ(lines(test::readFile(listFile())),
              (std::vector<std::string>{"Jan 05 2001/010105 123456", "5", "", "-dash.group",
                                        "_under.score", "alt.binaries.pictures", "alt.test"}));
    EXPECT_EQ(status.steps(), (std::vector<std::string>{"Connecting...", "Fetching Groups...",
                                                        "Sorting Groups...", "Writing File..."}));
    std::vector<std::string> counts = status.counts();
    ASSERT_FALSE(counts.empty());
    // The last count shown is "0", directly after the "100 %" that ends the sorting.
    EXPECT_EQ(counts.back(), "0");
    EXPECT_EQ(counts[counts.size() - 2], "100 %");
    EXPECT_EQ(status.timerStops(), 1);
    EXPECT_EQ(status.message(), "");
}

// Three arguments carry a login, and a server alone takes it from the environment. A fourth
// argument turns log-on off, even with a user in the environment.
TEST_F(Fetch, LogonFromThreeArgumentsOrTheEnvironmentOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        const char* envUser;
        bool logon;
    };
    // The columns are the label, the arguments, the user from the environment and whether AUTHINFO
    // is expected.
    const Case cases[] = {
        {"server only", {"S"}, nullptr, false},
        {"three arguments", {"S", "bob", "secret"}, nullptr, true},
        {"environment", {"S"}, "bob", true},
        {"four arguments", {"S", "bob", "secret", "x"}, "bob", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(listFile().c_str());
        // Each case has its own server, since a script is used up by one connection.
        ScriptedNntpServer scripted;
        scripted.send("200 ready\r\n");
        // AUTHINFO is scripted only for the cases with log-on. In the others the next command
        // expected is "list", so a login sent unasked does not fit the script.
        if (c.logon) {
            scripted.reply("authinfo user bob\r\n", "381 more\r\n")
                .reply("authinfo pass secret\r\n", "281 welcome\r\n");
        }
        scripted.reply("list\r\n", "215 list\r\nalt.test 1 1 y\r\n.\r\n");
        // The environment password is given in each case, so the first case also shows that a
        // password without a user causes no log-on.
        FetchArguments args = *parseFetchArguments(c.argv, c.envUser, "secret");
        // The address is filled in after parsing, so that the number of arguments in the table
        // stays what the parser judged.
        args.server = scripted.address();
        RecordingStatus recorded;
        GroupFetcher fetcher(args, listFile(), recorded);
        // run() does the work on the calling thread, so neither waiting nor join() is needed.
        EXPECT_EQ(fetcher.run(), FetchOutcome::Written);
        scripted.finish();
        std::vector<std::string> steps = recorded.steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "Logon... OK"), c.logon ? 1 : 0);
    }
}

// Whatever the reason for writing nothing, the old list must survive byte for byte, since its date
// is where the next fetch starts.
TEST_F(Fetch, FailuresLeaveTheFileAsItWas) {
    const std::string old = "Jan 05 2001/010105 123456\n1\nalt.old\n";
    // The message field says whether a text for the user is expected at all; the text itself is
    // checked for the log-on case below.
    struct Case {
        const char* what;
        std::function<void(ScriptedNntpServer&)> script;
        FetchOutcome outcome;
        bool message;
    };
    // An empty answer and a 502 both count as nothing new and stay silent. A list cut off before
    // its final "." is Incomplete: alt.new did arrive, but it must not be stored.
    const Case cases[] = {
        {"nothing new",
         [](ScriptedNntpServer& s) { s.reply("newgroups 010105 123456\r\n", "231 new\r\n.\r\n"); },
         FetchOutcome::NothingNew, false},
        {"refused",
         [](ScriptedNntpServer& s) { s.reply("newgroups 010105 123456\r\n", "502 no\r\n"); },
         FetchOutcome::NothingNew, false},
        {"dropped mid-list",
         [](ScriptedNntpServer& s) {
             s.reply("newgroups 010105 123456\r\n", "231 new\r\nalt.new 1 1 y\r\n").close();
         },
         FetchOutcome::Incomplete, true},
        {"log-on refused",
         [](ScriptedNntpServer& s) { s.reply("authinfo user bob\r\n", "481 no\r\n"); },
         FetchOutcome::LogonFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that no case depends on what the one before left.
        dir.write("groups.list", old);
        ScriptedNntpServer scripted;
        scripted.send("200 ready\r\n");
        c.script(scripted);
        // The second field switches log-on on, and only the refused log-on case needs it;
        // elsewhere the user and password are present but must not be sent.
        FetchArguments args{scripted.address(), c.outcome == FetchOutcome::LogonFailed, "bob",
                            "pw"};
        RecordingStatus recorded;
        GroupFetcher fetcher(args, listFile(), recorded);
        EXPECT_EQ(fetcher.run(), c.outcome);
        scripted.finish();
        EXPECT_EQ(test::readFile(listFile()), old);
        EXPECT_EQ(!recorded.message().empty(), c.message) << recorded.message();
        if (c.outcome == FetchOutcome::LogonFailed) {
            EXPECT_EQ(recorded.message(), "Failed to logon user \"bob\"");
        }
    }
}

// The two ends of a fetch that can fail outside the protocol: no connection at all, and a complete
// list that cannot be stored.
TEST_F(Fetch, UnreachableServerAndUnwritableFile) {
    std::string unreachable;
    {
        // The inner block ends the server's life before the fetch, while the copied address lives
        // on.
        ScriptedNntpServer gone;  // nobody listens on its port once it is destroyed
        unreachable = gone.address();
    }

    RecordingStatus refused;
    // Uses a status of its own, because fetch() below expects exactly one finished() call on the
    // fixture's.
    GroupFetcher fetcher(test::serverOnly(unreachable), listFile(), refused);
    EXPECT_EQ(fetcher.run(), FetchOutcome::ConnectFailed);
    EXPECT_EQ(refused.message(), "Failed to connect to " + unreachable);
    EXPECT_FALSE(test::fileExists(listFile()));

    // The server plays a faultless session here, so the missing directory in the path is the one
    // thing that can fail.
    server.send("200 ready\r\n").reply("list\r\n", "215 list\r\nalt.test 1 1 y\r\n.\r\n");
    EXPECT_EQ(fetch(test::serverOnly(server.address()), dir.file("missing/dir/list")),
              FetchOutcome::WriteFailed);
    EXPECT_EQ(status.message(), "Unable to record group list");
}

// The script sends two groups and no final ".", so the worker is left waiting for more data and
// stop() has to end it.
TEST_F(Fetch, StopMidListEndsTheWorkerWithoutWriting) {
    server.send("200 ready\r\n")
        .expect("list\r\n")
        .send("215 list\r\nAlt.First 1 1 y\r\nalt.second 2 1 y\r\n")
        .expectClientClose();
    GroupFetcher fetcher(test::serverOnly(server.address()), listFile(), status);
    // Before start() there is nothing to report, and tick() gives an empty optional.
    EXPECT_FALSE(fetcher.tick().has_value());
    ASSERT_TRUE(fetcher.start());
    // Waiting for both lines makes the tick below predictable: count "2" and the second name. It
    // also makes sure that stop() comes in the middle of the list.
    ASSERT_TRUE(test::waitFor([&] { return fetcher.progress() == 2; }));
    std::optional<FetchTick> tick = fetcher.tick();
    ASSERT_TRUE(tick.has_value());
    EXPECT_EQ(tick->count, "2");
    EXPECT_EQ(tick->lastGroup, "alt.second");

    fetcher.stop();
    // The limit of two seconds shows that stop() interrupts a worker blocked on the connection,
    // without waiting for the server.
    EXPECT_TRUE(test::waitFor([&] { return !fetcher.running(); }, std::chrono::seconds(2)));
    fetcher.join();
    server.finish();
    // A stop asked for by the user is not an error, so the outcome is Stopped with no message, and
    // the two names received are not written.
    EXPECT_EQ(status.outcome(), FetchOutcome::Stopped);
    EXPECT_EQ(status.message(), "");
    EXPECT_FALSE(test::fileExists(listFile()));
}

}  // namespace
}  // namespace ql

// qlharvest as a user runs it: in a working directory with a "groups" file,
// against the real INN of tests/support/peers.sh; exit codes, the saved
// configuration, the terminal output, Ctrl-C as Stop, --trace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "tests/support/NewsText.h"
#include "tests/support/Peers.h"
#include "tests/support/PoolServer.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

// Starts qlharvest as a child process in a test directory and checks its exit status, its output
// files, the log, the saved "groups" and the harvested files. Some tests post articles to the real
// INN first; the others play the server in the test itself, with the conversation laid down before
// the program starts and closed by finish() after it has ended. A Harvester runs from its
// construction on, so "groups" and, where it is wanted, out/ must be in place before one is made.
// Its wait() then collects the exit status.
const std::string kProgram = std::string(QL_BINARY_DIR) + "/apps/qlharvest/qlharvest";

// qlharvest started in dir with its output in dir/stdout and dir/stderr
// (with a prefix to the names, for several runs in one directory).
class Harvester {
  public:
    // Returns as soon as the child is forked; the program may not have opened its files or read
    // "groups" by then. args is taken by value because execv wants pointers to writable
    // characters.
    Harvester(const TestDir& dir, std::vector<std::string> args, std::string prefix = "")
        : dir_(dir), prefix_(std::move(prefix)) {
        const std::string outName = prefix_ + "stdout", errName = prefix_ + "stderr";
        pid_ = fork();
        if (pid_ == 0) {
            // Comes before the two opens, whose names are relative, and puts the program where it
            // looks for "groups".
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kProgram.c_str(), argv.data());
            // Only reached when execv failed. _exit ends the child without running the test
            // program's own exit work a second time.
            _exit(127);
        }
    }
    // Exit status, or -1 when it did not end within the deadline (it is killed).
    int wait(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        int status = 0;
        // Polling with WNOHANG keeps the deadline in force. Call wait() once per object: after the
        // child has been collected, waitpid no longer returns its pid.
        bool done = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!done) {
            kill(pid_, SIGKILL);
            // Blocks only briefly after SIGKILL and collects the child, so that no zombie is left.
            waitpid(pid_, &status, 0);
            return -1;
        }
        // A run ended by a signal gives -1 as well, so a crash never looks like one of the
        // program's own exit codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Goes to this one process, where Ctrl-C on a terminal would reach the whole foreground
    // process group.
    void interrupt() { kill(pid_, SIGINT); }
    pid_t pid() const { return pid_; }
    // Reads the file anew at each call, so a test can poll it while the program is still writing.
    std::string out() const { return dir_.read(prefix_ + "stdout"); }
    std::string err() const { return dir_.read(prefix_ + "stderr"); }

  private:
    // A reference: the directory must outlive the Harvester. Here it is a member of the fixture
    // and the Harvesters are locals of the test.
    const TestDir& dir_;
    std::string prefix_;
    pid_t pid_ = -1;
};

class QlHarvest : public ::testing::Test {
  protected:
    // settings is pasted in as it is, so it must be whole indented lines, each with its newline,
    // or empty. The output directory is named but not made; each test that needs out/ makes it
    // itself.
    void writeGroups(const std::string& settings, const std::string& server,
                     const std::string& groupLine) {
        dir.write("groups", "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" +
                                dir.file("log") + "\n    LoggingEnabled=1\n" + settings +
                                "    NumServers=1\n\nServer\n    Name=" + server +
                                "\n    NumGroups=1\n    Group=" + groupLine + "\n");
    }
    // Meant for one call per test: the mkdir of posts fails if the directory is there, and the
    // Message-ID is made from the group name alone, so a second article would repeat it. A failed
    // ASSERT leaves this helper only, not the test that called it.
    void makeGroupWithArticle(const std::string& name, const std::string& content) {
        ASSERT_TRUE(innCtl("newgroup " + group_));
        dir.write("in.bin", content);
        ASSERT_EQ(runShell("uuencode '" + dir.file("in.bin") + "' '" + name + "' > '" +
                           dir.file("in.uu") + "'"),
                  0);
        std::string body = dir.read("in.uu");
        std::string article =
            "Path: ql-test!not-for-mail\nFrom: poster@example.com\nNewsgroups: " + group_ +
            "\nSubject: " + name + "\nMessage-ID: <" + group_ +
            "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
            std::to_string(std::count(body.begin(), body.end(), '\n')) + "\n\n" + body;
        ASSERT_EQ(mkdir(dir.file("posts").c_str(), 0755), 0);
        ASSERT_TRUE(postArticle(dir.file("posts"), article));
    }

    TestDir dir;
    // The tests share one INN, so a name of its own keeps each test's group at a single article,
    // which is why they can expect the number 1 to be saved.
    std::string group_ = uniqueGroupName("alt.test.qlharvest");
};

TEST_F(QlHarvest, UsageAndUnusableOutputDirectoryExitTwo) {
    Harvester bad(dir, {"--bogus"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.err().find("usage: qlharvest [--trace]"), std::string::npos);

    writeGroups("", "127.0.0.1:1", "alt.test,0,0k,Expanded,Include");  // out/ does not exist
    // Nothing needs to listen on port 1: the run must end over the output directory before the
    // server matters. A server it could not reach would give status 3, not 2.
    Harvester noDir(dir, {});
    EXPECT_EQ(noDir.wait(), 2);
    EXPECT_NE(noDir.err().find("There is a problem with the Configured Output Path.\n Does it "
                               "exist?\n Allow long filenames?"),
              std::string::npos);
    // The log lies beside out/, not in it, so it can be written although the output directory is
    // missing.
    EXPECT_NE(dir.read("log").find("Problem with Configured Output Path"), std::string::npos);
}

// A damaged "groups": the warning on standard error and in the log, the
// original kept as "groups.bad" before the run's save replaces the file.
TEST_F(QlHarvest, ADamagedConfigurationIsKeptAndReported) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    // The unknown setting is the fifth line, after Config, OutputDir, LogFile and LoggingEnabled;
    // the warning must give that number. With no groups there is nothing to fetch, yet the run
    // still saves "groups".
    dir.write("groups",
              "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" + dir.file("log") +
                  "\n    LoggingEnabled=1\n    NoSuchSetting=1\n" +
                  "    NumServers=1\n\nServer\n    Name=" + server + "\n    NumGroups=0\n");
    const std::string original = dir.read("groups");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    Harvester run(dir, {});
    EXPECT_EQ(run.wait(), 0) << run.err();
    const std::string warning =
        "Warning: \"groups\" line 5: unknown setting, skipped: \"NoSuchSetting=1\"\n";
    EXPECT_NE(run.err().find(warning), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("Warning: the original of \"groups\" is kept as \"groups.bad\"\n"),
              std::string::npos);
    EXPECT_NE(dir.read("log").find(warning), std::string::npos);
    EXPECT_EQ(dir.read("groups.bad"), original);
    // The save writes only what was understood, so the skipped line survives in "groups.bad"
    // alone.
    EXPECT_EQ(dir.read("groups").find("NoSuchSetting"), std::string::npos);
}

TEST_F(QlHarvest, HarvestsLoopsSavesAndTraces) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    const std::string content = randomBytes(20000, 1);
    makeGroupWithArticle("cli.gif", content);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // The last two values ask for 2 passes with 1 second between them. The stored number 0 puts
    // article 1 still ahead.
    writeGroups("    UserInterface=0,0,0,2,1\n", server, group_ + ",0,0k,Expanded,Include");
    // Stands for the temporary file of a save that never finished; the run must have cleared it
    // away by its end.
    dir.write("groups.tmpK1lled", "a save cut short by a kill");
    Harvester run(dir, {"--trace"});
    ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
    EXPECT_EQ(readFile(dir.path() + "/out/" + group_ + "/cli.gif"), content);
    std::string groups = dir.read("groups");
    // The number is that of the last article taken, so 0 has become 1, and the second pass finds
    // nothing new.
    EXPECT_NE(groups.find("    Group=" + group_ + ",1,0k,Expanded,Include"), std::string::npos)
        << groups;
    std::string log = dir.read("log");
    EXPECT_NE(log.find("           Quarlen,  v1.7"), std::string::npos);
    // Loop count 2: two passes with the countdown between them.
    size_t first = log.find("Processing group " + group_);
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 skips the first hit, so this one can only come from the second
    // pass.
    EXPECT_NE(log.find("Processing group " + group_, first + 1), std::string::npos);
    EXPECT_NE(run.out().find("Restarting in 1 sec"), std::string::npos) << run.out();
    EXPECT_NE(log.find("Window Closed "), std::string::npos);
    // Not a terminal: plain lines.
    EXPECT_NE(run.out().find("server   " + server + " (connected)\n"), std::string::npos)
        << run.out();
    EXPECT_NE(run.out().find("article  Article 1 (fetching header)\n"), std::string::npos);
    EXPECT_NE(run.out().find("article  Article 1 (fetching body)\n"), std::string::npos);
    // A carriage return would mean that a status line was being redrawn in place, which has no use
    // in a file.
    EXPECT_EQ(run.out().find('\r'), std::string::npos);
    EXPECT_TRUE(fileExists(dir.file("txrx_log")));
    // Compared whole, so a warning of whatever kind would fail the test too.
    EXPECT_EQ(run.err(), "qlharvest: Transmission log enabled\n");
    EXPECT_TRUE(fileExists(dir.file("lastgroup")));
    EXPECT_FALSE(fileExists(dir.file("groups.tmpK1lled")));
}

// Two harvests started together on one directory: the one that took the lock
// harvests (two passes a second apart, so the runs surely overlap), the other
// says who holds it and exits 2 without touching anything.
TEST_F(QlHarvest, TwoRunsStartedTogetherOneHarvestsTheOtherExitsTwo) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    const std::string content = randomBytes(20000, 4);
    makeGroupWithArticle("twice.gif", content);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    writeGroups("    UserInterface=0,0,0,2,1\n", server, group_ + ",0,0k,Expanded,Include");
    // The prefixes give each run its own output files; with the same names the two would overwrite
    // each other's output.
    Harvester a(dir, {}, "a."), b(dir, {}, "b.");
    const int aStatus = a.wait(), bStatus = b.wait();
    // Which of the two gets the lock is left open; only the pairing of 0 with 2 is fixed.
    ASSERT_TRUE((aStatus == 0 && bStatus == 2) || (aStatus == 2 && bStatus == 0))
        << aStatus << " " << bStatus << a.err() << b.err();
    const Harvester& winner = aStatus == 0 ? a : b;
    const Harvester& loser = aStatus == 0 ? b : a;
    char* real = realpath(dir.path().c_str(), nullptr);
    // The pid returned by fork stays the same across execv, so it is the one the winner reports as
    // its own.
    EXPECT_EQ(loser.err(), "another Quarlen harvest is running in " + std::string(real) +
                               " (process " + std::to_string(winner.pid()) + ")\n");
    free(real);
    EXPECT_EQ(loser.out(), "");
    EXPECT_NE(winner.out().find("qlharvest: run done"), std::string::npos) << winner.out();
    EXPECT_EQ(readFile(dir.path() + "/out/" + group_ + "/twice.gif"), content);
    EXPECT_NE(dir.read("groups").find("    Group=" + group_ + ",1,0k,Expanded,Include"),
              std::string::npos)
        << dir.read("groups");
    // One harvest's lines in the log: the loser wrote none.
    const std::string log = dir.read("log");
    size_t banners = 0;
    // Stepping on by one after each hit keeps the search from finding the same banner again.
    for (size_t at = 0; (at = log.find("           Quarlen,  v1.7", at)) != std::string::npos; ++at)
        ++banners;
    // The banner is written once for a run and not for each pass, so the winner's two passes still
    // give one.
    EXPECT_EQ(banners, 1u) << log;
}

// cron learns of a server it could not use: exit status 3 and a line naming
// it, while the working server's group is still harvested; no server at all
// is a configuration error.
TEST_F(QlHarvest, UnusableServersExitThreeAndNoServerExitsTwo) {
    std::string server, authServer;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    QL_REQUIRE_PEER(authServer, "QL_INN_AUTH_SERVER");
    const std::string content = randomBytes(5000, 3);
    makeGroupWithArticle("ok.gif", content);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // All three servers list the same group, so the file can only have come from the third, the
    // one that works.
    const std::string group = "    NumGroups=1\n    Group=" + group_ + ",0,0k,Expanded,Include\n";
    // In order: a port where nothing is expected to listen, a server that refuses the login, and
    // the working INN. The run has to get past two failures of different kinds to reach the last.
    dir.write("groups", "Config\n    OutputDir=" + dir.path() +
                            "/out\n    LogFile=" + dir.file("log") +
                            "\n    LoggingEnabled=1\n    UserInterface=1,0,0,0,0\n"
                            "    NumServers=3\n\nServer\n    Name=127.0.0.1:1\n" +
                            group + "\nServer\n    Name=" + authServer + ",nobody,wrong\n" + group +
                            "\nServer\n    Name=" + server + "\n" + group);
    Harvester run(dir, {});
    EXPECT_EQ(run.wait(), 3) << run.out() << run.err();
    EXPECT_NE(run.err().find("qlharvest: server 127.0.0.1:1 could not be reached\n"),
              std::string::npos)
        << run.err();
    EXPECT_NE(run.err().find("qlharvest: server " + authServer + " refused the login\n"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(readFile(dir.path() + "/out/" + group_ + "/ok.gif"), content);

    // The same directory is used again; replacing "groups" is enough, as the first run has ended
    // and given up its lock.
    dir.write("groups", "Config\n    OutputDir=" + dir.path() + "/out\n    NumServers=0\n");
    Harvester none(dir, {});
    EXPECT_EQ(none.wait(), 2);
    EXPECT_EQ(none.err(), "qlharvest: no server in the configuration file \"groups\"\n");
}

// A body that stops in the middle (the scripted server sends nothing more):
// Ctrl-C still ends the run, its blocked receive woken by the socket's shutdown.
TEST_F(QlHarvest, CtrlCStopsTheRunAndKeepsWhatWasRecorded) {
    ScriptedNntpServer server;
    std::string body;
    // Each line is 38 characters and CRLF, 40 bytes, so the body is 12000 bytes. The half sent
    // below is 6000 bytes, exactly 150 whole lines.
    for (int i = 0; i < 300; ++i) body += "a line of the body that is long enough\r\n";
    const std::string head =
        "221 1 <s1@scripted>\r\nSubject: slow.gif\r\nFrom: p@example.com\r\nLines: 300\r\n.\r\n";
    server.send("200 ready\r\n");
    server.reply("group alt.slow\r\n", "211 1 1 1 alt.slow\r\n");
    // The refused XHDR sends the program on to HEAD for the article; the script then expects that
    // HEAD twice.
    server.reply("xhdr lines 1-128\r\n", "500 no\r\n");
    server.reply("head 1\r\n", head).reply("head 1\r\n", head);
    server.expect("body 1\r\n");
    // No closing "." line follows, so the program has to keep waiting for the rest of the body.
    server.send("222 1 <s1@scripted>\r\n" + body.substr(0, body.size() / 2));
    // Silent: Ctrl-C must not wait for it. The run shuts its socket down.
    server.expectClientClose(std::chrono::milliseconds(20000));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    writeGroups("", server.address(), "alt.slow,0,0k,Expanded,Include");
    Harvester run(dir, {});
    // Stopping any earlier would test an interrupt before the body was asked for, not one during
    // the blocked receive.
    ASSERT_TRUE(waitFor([&] { return run.out().find("(fetching body)") != std::string::npos; },
                        std::chrono::seconds(30)))
        << run.out();
    // The article's status comes before its body is read: time for the half
    // that was sent to be taken, so that the receive is the one left blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.interrupt();
    // 1 is the status of a stopped run; wait() would give -1 if the signal itself had killed the
    // process.
    EXPECT_EQ(run.wait(std::chrono::seconds(30)), 1) << run.out() << run.err();
    EXPECT_NE(run.out().find("qlharvest: run stopped"), std::string::npos);
    EXPECT_NE(run.out().find("(disconnected)"), std::string::npos) << run.out();
    EXPECT_NE(dir.read("log").find("   Error: getBody - socket closed"), std::string::npos);
    // Saved at the close; the stopped article is not recorded.
    EXPECT_NE(dir.read("groups").find("    Group=alt.slow,0,0k,Expanded,Include"),
              std::string::npos)
        << dir.read("groups");
    server.finish();
}

// A server that drops the connection on one article every time: the group
// is given up part-way, said on standard error, and the exit status is 4.
TEST_F(QlHarvest, AGroupGivenUpPartWayExitsFour) {
    ScriptedNntpServer server;
    server.send("200 ready\r\n");
    server.reply("group alt.drops\r\n", "211 1 1 1 alt.drops\r\n");
    server.reply("xhdr lines 1-128\r\n", "500 no\r\n");
    // Four attempts at the same HEAD, each ended by a reset: the first and three after
    // reconnecting. After each of the first three the script takes a new connection, greets it and
    // expects GROUP again, but no second XHDR.
    for (int i = 0; i < 4; ++i) {
        server.expect("head 1\r\n").reset();
        // After the fourth reset no further connection is scripted, as the program is expected to
        // give up there.
        if (i == 3) break;
        server.acceptNext().send("200 again\r\n");
        server.reply("group alt.drops\r\n", "211 1 1 1 alt.drops\r\n");
    }
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    writeGroups("", server.address(), "alt.drops,0,0k,Expanded,Include");
    Harvester run(dir, {});
    EXPECT_EQ(run.wait(std::chrono::seconds(30)), 4) << run.out() << run.err();
    EXPECT_NE(run.err().find("qlharvest: group alt.drops on " + server.address() +
                             " given up part-way\n"),
              std::string::npos)
        << run.err();
    // Giving up one group does not stop the run: it still reaches its normal end, and only the
    // status tells of the loss.
    EXPECT_NE(run.out().find("qlharvest: run done"), std::string::npos) << run.out();
    server.finish();
}

// A server that takes two connections and answers 502 to the rest, four
// asked for: every file, exit 0.
TEST_F(QlHarvest, AServerAllowingTwoOfFourConnectionsHarvestsEveryFileAndExitsZero) {
    std::vector<std::string> contents, bodies;
    for (int n = 1; n <= 8; ++n) {
        // Sizes run from 6300 to 8400 bytes and no two are alike, so files mixed up between
        // connections would show.
        contents.push_back(randomBytes(6000 + 300 * n, static_cast<uint32_t>(200 + n)));
        bodies.push_back(
            uuencodeCrLf(dir.path(), "f" + std::to_string(n) + ".bin", contents.back()));
    }
    // The last argument is the number of connections the server lets in; the configuration below
    // asks for twice as many.
    PoolServer server("alt.pool", bodies, 2);
    server.delayXhdr(std::chrono::milliseconds(200));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    dir.write("groups",
              "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" + dir.file("log") +
                  "\n    LoggingEnabled=1\n    NumServers=1\n\nServer\n" +
                  "    Name=" + server.address() +
                  "\n    Connections=4\n    NumGroups=1\n    Group=alt.pool,0,0k,Expanded,"
                  "Include\n");
    Harvester run(dir, {});
    EXPECT_EQ(run.wait(std::chrono::seconds(30)), 0) << run.out() << run.err();
    for (int n = 1; n <= 8; ++n) {
        // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure prints the file's number
        // and not kilobytes of binary data. Files count from 1, contents from 0.
        EXPECT_TRUE(dir.read("out/alt.pool/f" + std::to_string(n) + ".bin") == contents[n - 1])
            << n;
    }
    // Four asked for less two let in leaves two. A refused connection that was tried again would
    // push the count higher.
    EXPECT_EQ(server.refused(), 2);
}

// Groups the walk passes over for their names: a warning line for each in
// the log and on standard error, no GROUP sent, the stored number kept, and
// nothing made outside the output directory; the next group is walked.
TEST_F(QlHarvest, ShortAndUnsafeGroupNamesAreNamedAndPassedOver) {
    ScriptedNntpServer server;
    server.send("200 ready\r\n");
    // An empty group: no articles, first number 1, last 0. The script therefore needs no further
    // commands after GROUP, and a GROUP for either of the other names would not match it.
    server.reply("group alt.fine\r\n", "211 0 1 0 alt.fine\r\n");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // "misc" is one character short of the five needed and "../escape" holds a slash. Their
    // numbers 77 and 5 are unlike the 0 of alt.fine, so that a reset or a mix-up would show in the
    // saved file.
    dir.write("groups", "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" +
                            dir.file("log") + "\n    LoggingEnabled=1\n    NumServers=1\n\n" +
                            "Server\n    Name=" + server.address() + "\n    NumGroups=3\n" +
                            "    Group=misc,77,0k,Expanded,Include\n" +
                            "    Group=../escape,5,0k,Expanded,Include\n" +
                            "    Group=alt.fine,0,0k,Expanded,Include\n");
    Harvester run(dir, {});
    // Passing over a name leaves the exit status at 0; the warnings are the only sign.
    ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
    const std::string host = server.address();
    const std::string warnings[] = {
        "Warning: group \"misc\" on " + host +
            " is not processed: a group name has at least 5 characters\n",
        "Warning: group \"../escape\" on " + host +
            " is not processed: a group name holds no \"/\" and is not \"..\"\n"};
    const std::string log = dir.read("log");
    for (const std::string& w : warnings) {
        EXPECT_NE(run.err().find(w), std::string::npos) << run.err();
        EXPECT_NE(log.find(w), std::string::npos) << log;
        // The first and last hit being the same place means one occurrence; the check above has
        // made sure that there is one.
        EXPECT_EQ(log.find(w), log.rfind(w)) << "once: " << w;
    }
    EXPECT_NE(log.find("Processing group alt.fine"), std::string::npos) << log;
    const std::string groups = dir.read("groups");
    EXPECT_NE(groups.find("    Group=misc,77,0k,Expanded,Include\n"), std::string::npos) << groups;
    EXPECT_NE(groups.find("    Group=../escape,5,0k,Expanded,Include\n"), std::string::npos);
    // Taken from out/, the name "../escape" leads to this path in the test directory.
    EXPECT_FALSE(fileExists(dir.file("escape")));
    EXPECT_EQ(server.received().find("group misc"), std::string::npos);
    server.finish();
}

// Article numbers past 32 bits, and groups that straddle 2^31 and 2^32: every
// article harvested through the XHDR cache and the pipelined fetch, the exact
// number saved in "groups" and read back by the next run, which resumes after it.
struct WideCase {
    int64_t first;
    int64_t next;  // given to add-group --next
};

// QlHarvest is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class WideNumbers : public QlHarvest, public ::testing::WithParamInterface<WideCase> {
  protected:
    // Queues one article for the next script() call, which answers XHDR from heads_ and subjects_
    // and HEAD and BODY from articles_. body must end in CRLF, as the closing "." line is put
    // directly after it.
    void article(int64_t n, const std::string& name, const std::string& body) {
        heads_ += format("%" PRId64 " %ld\r\n", n, std::count(body.begin(), body.end(), '\n'));
        subjects_ += format("%" PRId64 " %s\r\n", n, name.c_str());
        articles_.push_back({n, name, body});
    }
    // One run's script: GROUP, one XHDR batch from the first article queued,
    // HEAD of it, then the rest of the articles' HEAD and BODY in flight together.
    void script(int64_t first, int64_t last) {
        // The reply gives count, first and last: for three articles from 5000000001 it reads "211
        // 3 5000000001 5000000003". At least one article must have been queued, since the next
        // step takes the front of the list.
        server.reply("group alt.wide\r\n",
                     format("211 %" PRId64 " %" PRId64 " %" PRId64 " alt.wide\r\n",
                            last - first + 1, first, last));
        // The first article queued, not the group's first: on a resumed run the group still starts
        // at `first`, but the program must ask only from where it left off.
        const int64_t from = articles_.front().n;
        // A batch covers 128 numbers whether or not that many exist: from 5000000001 it runs to
        // 5000000128.
        server.reply(format("xhdr lines %" PRId64 "-%" PRId64 "\r\n", from, from + 127),
                     "221 lines follow\r\n" + heads_ + ".\r\n");
        server.reply(format("xhdr subject %" PRId64 "-%" PRId64 "\r\n", from, from + 127),
                     "221 subject follows\r\n" + subjects_ + ".\r\n");
        std::string commands, replies;
        for (size_t i = 0; i < articles_.size(); ++i) {
            const Posted& a = articles_[i];
            const std::string head =
                format("221 %" PRId64 " <a%" PRId64
                       "@wide>\r\nSubject: %s\r\nFrom: p@example.com\r\n"
                       "Lines: %ld\r\n.\r\n",
                       a.n, a.n, a.name.c_str(), std::count(a.body.begin(), a.body.end(), '\n'));
            // Only the first HEAD is answered by itself. For three articles the commands that must
            // follow together are BODY of the first, then HEAD and BODY of the second, then HEAD
            // and BODY of the third.
            if (i == 0) {
                server.reply(format("head %" PRId64 "\r\n", a.n), head);
            } else {
                commands += format("head %" PRId64 "\r\n", a.n);
                replies += head;
            }
            commands += format("body %" PRId64 "\r\n", a.n);
            replies +=
                format("222 %" PRId64 " <a%" PRId64 "@wide>\r\n", a.n, a.n) + a.body + ".\r\n";
        }
        // Nothing is answered until all the commands have come. A program that waited for one
        // reply before sending its next command would get stuck here, so this proves the
        // pipelining.
        server.expect(commands).send(replies);
        // Emptied so that the next run's script holds only the articles queued after this point.
        heads_.clear();
        subjects_.clear();
        articles_.clear();
    }
    std::string savedGroupLine(int64_t n) {
        // The number is written out in full, so a value cut to 32 bits anywhere on the way would
        // not match.
        return format("    Group=alt.wide,%" PRId64 ",0k,Expanded,Include\n", n);
    }

    struct Posted {
        int64_t n;
        std::string name, body;
    };
    ScriptedNntpServer server;
    std::string heads_, subjects_;
    std::vector<Posted> articles_;
};

TEST_P(WideNumbers, HarvestedSavedExactlyAndResumed) {
    const int64_t first = GetParam().first;
    const std::string c0 = randomBytes(3000, 70), c1 = randomBytes(3000, 71),
                      c2 = randomBytes(3000, 72), c3 = randomBytes(3000, 73);
    server.setTimeout(std::chrono::milliseconds(20000));
    server.send("200 ready\r\n");
    article(first, "zero.gif", uuencodeCrLf(dir.path(), "zero.gif", c0));
    article(first + 1, "one.gif", uuencodeCrLf(dir.path(), "one.gif", c1));
    article(first + 2, "two.gif", uuencodeCrLf(dir.path(), "two.gif", c2));
    script(first, first + 2);
    // Everything from here to the second script() call belongs to the second run's connection,
    // laid down before either run has started.
    server.acceptNext();
    server.send("200 ready\r\n");
    article(first + 3, "three.gif", uuencodeCrLf(dir.path(), "three.gif", c3));
    // The group now reports four articles, but only the fourth is queued: the script accepts a
    // resume after first + 2 and nothing earlier.
    script(first, first + 3);

    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    dir.write("groups",
              "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" + dir.file("log") +
                  "\n    LoggingEnabled=1\n    LineCullAmount=0\n" + "    NumServers=1\n\n" +
                  "Server\n    Name=" + server.address() + "\n    NumGroups=0\n");
    // add-group only edits the file. The script has no conversation for it, so a connection made
    // here would use up the greeting meant for the first run.
    Harvester add(dir, {"add-group", server.address(), "alt.wide", "--next",
                        std::to_string(GetParam().next)});
    ASSERT_EQ(add.wait(), 0) << add.err();
    ASSERT_NE(dir.read("groups").find(savedGroupLine(GetParam().next)), std::string::npos)
        << dir.read("groups");

    Harvester run(dir, {});
    ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
    const std::string out = dir.path() + "/out/alt.wide/";
    EXPECT_TRUE(readFile(out + "zero.gif") == c0) << "zero.gif\n" << dir.read("log");
    EXPECT_TRUE(readFile(out + "one.gif") == c1) << "one.gif\n" << dir.read("log");
    EXPECT_TRUE(readFile(out + "two.gif") == c2) << "two.gif\n" << dir.read("log");
    // Saved is the last article taken, first + 2, which the second run must read back without
    // loss.
    EXPECT_NE(dir.read("groups").find(savedGroupLine(first + 2)), std::string::npos)
        << dir.read("groups");
    EXPECT_NE(run.out().find(format("article  Article %" PRId64 " (fetching body)\n", first + 2)),
              std::string::npos)
        << run.out();

    Harvester again(dir, {});
    ASSERT_EQ(again.wait(), 0) << again.out() << again.err();
    EXPECT_TRUE(readFile(out + "three.gif") == c3) << "three.gif\n" << dir.read("log");
    EXPECT_NE(dir.read("groups").find(savedGroupLine(first + 3)), std::string::npos)
        << dir.read("groups");
    const std::string log = dir.read("log");
    // The log holds the lines of both runs, so one search over it shows that each of the four
    // articles was processed exactly once and none was fetched again on resuming.
    for (int64_t n = first; n <= first + 3; ++n) {
        const std::string line = format("Processing article %" PRId64 ":\n", n);
        EXPECT_EQ(log.find(line), log.rfind(line)) << "once: " << line;
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    EXPECT_EQ(log.find("Article cancelled"), std::string::npos) << log;
    server.finish();
}

// The first case jumps from 0 to a number past 32 bits. The others start at the last number before
// a boundary: 2147483647 is 2^31 - 1, so its run takes 2147483647, 2147483648 and 2147483649;
// 4294967295 is 2^32 - 1 and crosses in the same way. Their stored number is one below the first
// article, so nothing is skipped.
INSTANTIATE_TEST_SUITE_P(Beyond32Bits, WideNumbers,
                         ::testing::Values(WideCase{5000000001, 0},
                                           WideCase{2147483647, 2147483646},
                                           WideCase{4294967295, 4294967294}),
                         [](const ::testing::TestParamInfo<WideCase>& c) {
                             // gtest allows only letters, digits and underscores here and needs
                             // each name to be unique; the first article number gives both.
                             return "From" + std::to_string(c.param.first);
                         });

}  // namespace
}  // namespace ql::test

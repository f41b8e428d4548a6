// qlharvest's configuration subcommands on a copy of a configuration file:
// each edit changes only its own lines of the file as writeConfig writes it;
// bad input is one error line, exit status 2 and an unchanged file; the
// password of add-server is read from the terminal without echo and never
// appears on a command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileLock.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

// Runs the built qlharvest program in a directory of its own and judges each command by its exit
// status, its captured output and the "groups" file it leaves behind. The fixture first lets the
// program rewrite a hand-written configuration, so that later comparisons are against the
// program's own layout. Tables of commands then pair each edit with the whole file expected, or
// each bad input with its message. The password test goes another way: it starts the program on a
// pseudo-terminal, since the shell helper gives it no terminal as standard input.
const std::string kProgram = std::string(QL_BINARY_DIR) + "/apps/qlharvest/qlharvest";

// Input for the program to rewrite, not the text the edits are compared with: settings absent
// here, such as PriorityValue and BandwidthLimit, are in the rewritten file and the cases below
// rely on that. The first server has a port, a login and two groups that differ in every field;
// the second has none of these.
const char* const kGroups =
    "Config\n    OutputDir=/tmp/\n    LogFile=logfile.txt\n    LineCullAmount=7\n"
    "    UserInterface=0,0,0,2,30\n    NumServers=2\n\n"
    "Server\n    Name=news.example:119,joe,pw,x\n    NumGroups=2\n"
    "    Group=alt.one,120,0k,Expanded,Include\n    Group=alt.two,-50,20k,Collapsed,Skip\n\n"
    "Server\n    Name=nntps://secure.example\n    NumGroups=0\n";

class ConfigCommands : public ::testing::Test {
  protected:
    // alt.one is already marked Include, so unskip succeeds and saves without changing a value. A
    // failed ASSERT in SetUp keeps the test body from running on a file that was never rewritten.
    void SetUp() override {
        dir.write("groups", kGroups);
        // The file as writeConfig writes it: an edit that changes nothing.
        ASSERT_EQ(run("unskip news.example:119 alt.one"), 0) << err();
        // The stamp may differ from one save to the next, so it is cut here and again from each
        // result before they are compared.
        baseline = withoutTimeStamp(dir.read("groups"));
    }
    // QL_NNTP_PASS is removed first and env applied after it, so a password set in the tester's
    // own environment cannot leak in. Both args and env are pasted into the shell line as they
    // are: a value with blanks needs its own quotes. Each call overwrites stdout and stderr, so
    // err() speaks of the last run only.
    int run(const std::string& args, const std::string& env = "") {
        return runShell("cd '" + dir.path() + "' && env -u QL_NNTP_PASS " + env + " '" + kProgram +
                        "' " + args + " >stdout 2>stderr </dev/null");
    }
    std::string err() const { return dir.read("stderr"); }
    static std::string withoutTimeStamp(const std::string& text) {
        // Cuts from the indentation up to, but not including, the newline, so an empty line stays
        // where the stamp was. That does no harm as both sides of a comparison pass through here.
        // The stamp's line must end in a newline, or the second substr throws.
        size_t at = text.find("    TimeStamp=");
        return at == std::string::npos ? text
                                       : text.substr(0, at) + text.substr(text.find('\n', at));
    }
    // The baseline with `from` replaced by `to` (from must occur in it).
    std::string edited(const std::string& from, const std::string& to) const {
        // Only the first occurrence is replaced, so `from` has to be long enough to pick out the
        // intended line.
        size_t at = baseline.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // EXPECT has already recorded the failure; returning the baseline lets the remaining cases
        // still be built.
        return at == std::string::npos
                   ? baseline
                   : baseline.substr(0, at) + to + baseline.substr(at + from.size());
    }

    TestDir dir;
    std::string baseline;
};

TEST_F(ConfigCommands, EachEditChangesOnlyItsLines) {
    // The text after the login holds a comma and must come through the rewrite whole; several
    // expected texts below search for this line.
    ASSERT_NE(baseline.find("    Name=news.example:119,joe,pw,x\n"), std::string::npos) << baseline;
    const std::string secure = "Server\n    Name=nntps://secure.example\n    NumGroups=0\n";
    // Expected texts are all built from the baseline before the first command runs. Where a second
    // replace uses an offset found in the baseline, the first edit must keep the length:
    // "NumServers=2" to "NumServers=1" does, so the offset still fits. Connections 1 and Compress
    // 0 are the values of a server without such lines, so setting them expects the plain baseline.
    // NEWS.example finds news.example, and the file keeps its own spelling.
    struct Case {
        std::string args;
        std::string env;
        std::string expected;
    } cases[] = {
        {"skip news.example:119 alt.one", "",
         edited("alt.one,120,0k,Expanded,Include", "alt.one,120,0k,Expanded,Skip")},
        {"unskip NEWS.example:119 alt.two", "",
         edited("alt.two,-50,20k,Collapsed,Skip", "alt.two,-50,20k,Collapsed,Include")},
        {"add-group nntps://secure.example alt.new alt.newer --next -100 --cull 50", "",
         edited(secure,
                "Server\n    Name=nntps://secure.example\n    NumGroups=2\n"
                "    Group=alt.new,-100,50k,Expanded,Include\n"
                "    Group=alt.newer,-100,50k,Expanded,Include\n")},
        {"add-group news.example:119 alt.big --next 9223372036854775807", "",
         edited("    NumGroups=2\n", "    NumGroups=3\n")
             .replace(baseline.find("\n\nServer\n    Name=nntps"), 0,
                      "\n    Group=alt.big,9223372036854775807,0k,Expanded,Include")},
        {"remove-group news.example:119 alt.one", "",
         edited("    NumGroups=2\n    Group=alt.one,120,0k,Expanded,Include\n",
                "    NumGroups=1\n")},
        {"remove-server news.example:119", "",
         edited("    NumServers=2\n", "    NumServers=1\n")
             .replace(baseline.find("\nServer\n    Name=news.example"),
                      baseline.find("\nServer\n    Name=nntps") -
                          baseline.find("\nServer\n    Name=news.example"),
                      "")},
        {"add-server nntps://new.example:8563 --login ann", "QL_NNTP_PASS=se,cret",
         edited("    NumServers=2\n", "    NumServers=3\n") +
             "\nServer\n    Name=nntps://new.example:8563,ann,se,cret\n    NumGroups=0\n"},
        {"add-server many.example --connections 16", "",
         edited("    NumServers=2\n", "    NumServers=3\n") +
             "\nServer\n    Name=many.example\n    Connections=16\n    NumGroups=0\n"},
        {"set Connections 8 --server NEWS.example:119", "",
         edited("Name=news.example:119,joe,pw,x\n",
                "Name=news.example:119,joe,pw,x\n    Connections=8\n")},
        {"set Connections 1 --server nntps://secure.example", "", baseline},
        // Compress after Connections where there is one, else after Name.
        {"add-server packed.example --connections 4 --compress", "",
         edited("    NumServers=2\n", "    NumServers=3\n") +
             "\nServer\n    Name=packed.example\n    Connections=4\n    Compress=1\n"
             "    NumGroups=0\n"},
        {"set Compress 1 --server NEWS.example:119", "",
         edited("Name=news.example:119,joe,pw,x\n",
                "Name=news.example:119,joe,pw,x\n    Compress=1\n")},
        {"set Compress 0 --server nntps://secure.example", "", baseline},
        {"add-server plain.example", "",
         edited("    NumServers=2\n", "    NumServers=3\n") +
             "\nServer\n    Name=plain.example\n    NumGroups=0\n"},
        {"add-server 'nntps://[::1]:8563'", "",
         edited("    NumServers=2\n", "    NumServers=3\n") +
             "\nServer\n    Name=nntps://[::1]:8563\n    NumGroups=0\n"},
        {"set LineCullAmount 12", "", edited("LineCullAmount=7", "LineCullAmount=12")},
        {"set userinterface 1,1,0,3,60", "",
         edited("UserInterface=0,0,0,2,30", "UserInterface=1,1,0,3,60")},
        {"set PriorityValue -8", "", edited("PriorityValue=0", "PriorityValue=-8")},
        // Today's lines: hundreds of MB/s, kept as a decimal number.
        {"set BandwidthLimit 300000000", "",
         edited("BandwidthLimit=0     \n", "BandwidthLimit=300000000\n")},
        {"set OutputDir " + dir.path(), "",
         edited("OutputDir=/tmp/", "OutputDir=" + dir.path() + "/")},
        {"set PostProcessCommand 'echo done'", "",
         edited("PostProcessCommand=\n", "PostProcessCommand=echo done\n")},
    };
    for (const Case& c : cases) {
        // Each case starts from the baseline again, so the order of the cases does not matter and
        // one failure does not spoil the next.
        dir.write("groups", baseline);
        EXPECT_EQ(run(c.args, c.env), 0) << c.args << ": " << err();
        // The whole file is compared, which also catches a change to a line the command had no
        // business with.
        EXPECT_EQ(withoutTimeStamp(dir.read("groups")), c.expected) << c.args;
        struct stat st {};
        ASSERT_EQ(stat(dir.file("groups").c_str(), &st), 0);
        // The file holds server passwords in plain text, so after an edit only its owner may read
        // or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.args;
    }
}

TEST_F(ConfigCommands, ServersTable) {
    ASSERT_EQ(run("servers"), 0);
    EXPECT_EQ(dir.read("stdout"),
              "SERVER                  LOGIN  CONN  COMPRESS  GROUP    NEXT  SKIP\n"
              "news.example:119        joe    1     no        alt.one  120   no\n"
              "news.example:119        joe    1     no        alt.two  -50   yes\n"
              "nntps://secure.example  -      1     no        -        -     -\n");
    // 50 is the highest number of connections accepted; 51 is refused in BadInputChangesNothing.
    ASSERT_EQ(run("set Connections 50 --server nntps://secure.example"), 0) << err();
    ASSERT_EQ(run("set Compress 1 --server nntps://secure.example"), 0) << err();
    ASSERT_EQ(run("servers"), 0);
    EXPECT_NE(dir.read("stdout").find("nntps://secure.example  -      50    yes       -"),
              std::string::npos)
        << dir.read("stdout");
}

// A server name in "groups" that is not one is listed as written and named
// in a warning; an edit keeps it.
TEST_F(ConfigCommands, AMalformedServerNameInTheFileIsSaid) {
    std::string text = kGroups;
    // 27 is the length of the text searched for: 5 for "Name=" and 22 for the server name. The new
    // value has no brackets around its IPv6 address, so its port cannot be told from the address.
    text.replace(text.find("Name=nntps://secure.example"), 27, "Name=::1:119");
    dir.write("groups", text);
    ASSERT_EQ(run("servers"), 0);
    // The newline in front and the blank behind pin the name to the start of a row, with nothing
    // added to it.
    EXPECT_NE(dir.read("stdout").find("\n::1:119 "), std::string::npos) << dir.read("stdout");
    EXPECT_NE(err().find("not a server name (An IPv6 address goes in brackets: [v6] or "
                         "[v6]:port), kept as written: \"Name=::1:119\""),
              std::string::npos)
        << err();
    // An edit of an unrelated setting rewrites the file, which is where a name that could not be
    // parsed might get lost.
    ASSERT_EQ(run("set LineCullAmount 9"), 0) << err();
    EXPECT_NE(dir.read("groups").find("\n    Name=::1:119\n"), std::string::npos);
}

// A running harvest rewrites "groups" at its end: while one holds the
// directory's lock, every change is refused; the table is still shown.
TEST_F(ConfigCommands, NothingChangesWhileAHarvestHoldsTheDirectory) {
    const std::string before = dir.read("groups");
    FileLock harvest;
    // The test process itself plays the harvest, so the refusal must name getpid() as the holder.
    ASSERT_TRUE(harvest.tryLock(dir.file("harvest.lock")));
    // The message gives the resolved path, which differs from dir.path() when a part of that is a
    // symbolic link. With a null second argument realpath allocates the result, hence the free.
    char* real = realpath(dir.path().c_str(), nullptr);
    const std::string line = "another Quarlen harvest is running in " + std::string(real) +
                             " (process " + std::to_string(getpid()) + ")\n";
    free(real);
    for (const char* args :
         {"set LineCullAmount 9", "add-server other.example",
          "remove-group news.example:119 alt.one", "skip news.example:119 alt.one"}) {
        EXPECT_EQ(run(args), 2) << args;
        // Compared whole: this line comes without the "qlharvest: " prefix that other errors
        // carry.
        EXPECT_EQ(err(), line) << args;
        // The time stamp is not cut here, so even a save that changed nothing else would be
        // noticed.
        EXPECT_EQ(dir.read("groups"), before) << args;
    }
    EXPECT_EQ(run("servers"), 0) << err();
    harvest.unlock();
    // The same command that was refused above now succeeds, so the lock alone was what stopped it.
    EXPECT_EQ(run("set LineCullAmount 9"), 0) << err();
    EXPECT_NE(dir.read("groups").find("    LineCullAmount=9\n"), std::string::npos);
}

TEST_F(ConfigCommands, BadInputChangesNothing) {
    const std::string before = dir.read("groups");
    // Several cases sit just past a limit: 51 connections, a bandwidth of 2000000001, and
    // 9223372036854775808, one more than a signed 64-bit number holds. Where a command names a
    // good group and a bad one, as in "alt.one alt.none", the good one must not be applied either.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"set NoSuchKey 1", "unknown key \"NoSuchKey\""},
        {"set LineCullAmount 12x", "LineCullAmount: \"12x\" is not a number"},
        {"set FilterEnabled 2", "FilterEnabled: 2 is outside 0 to 1"},
        {"set PriorityValue 40", "PriorityValue: 40 is outside -31 to 31"},
        {"set BandwidthLimit 2000000001", "BandwidthLimit: 2000000001 is outside 0 to 2000000000"},
        {"set OutputDir /no/such/dir", "Output path is not a valid directory: /no/such/dir"},
        {"set MultipartEnabled 1", "Part path is not a valid directory"},
        {"set UserInterface 1,2", "UserInterface: five values"},
        {"set LineCullAmount", "usage: qlharvest set KEY VALUE"},
        {"set Connections 4", "Connections is a server's setting"},
        {"set Connections 51 --server news.example:119", "Connections: 51 is outside 1 to 50"},
        {"set Connections 0 --server news.example:119", "Connections: 0 is outside 1 to 50"},
        {"set Connections 2 --server missing.example", "no server \"missing.example\""},
        {"set LineCullAmount 3 --server news.example:119",
         "--server goes only with Connections or Compress"},
        {"set Compress 1", "Compress is a server's setting"},
        {"set Compress 2 --server news.example:119", "Compress: 2 is outside 0 to 1"},
        {"set Compress yes --server news.example:119", "Compress: \"yes\" is not a number"},
        {"add-server x.example --compress 1", "usage: qlharvest add-server"},
        {"add-server x.example --connections many", "--connections: \"many\" is not a number"},
        {"add-group missing.example alt.x", "no server \"missing.example\""},
        {"remove-server missing.example", "no server \"missing.example\""},
        {"skip news.example:119 alt.none", "no group \"alt.none\" on server \"news.example:119\""},
        {"remove-group news.example:119 alt.one alt.none", "no group \"alt.none\""},
        {"add-group news.example:119 alt.one", "group \"alt.one\" is already"},
        {"add-group news.example:119 alt.x --next many", "--next: \"many\" is not a number"},
        {"add-group news.example:119 alt.x --next 9223372036854775808",
         "--next: \"9223372036854775808\" is not a number of at most 19 digits"},
        {"add-group news.example:119 alt,x", "\"alt,x\" is not a group name"},
        {"add-group news.example:119 ../ESCAPE",
         "\"../ESCAPE\" is not a group name: a group name holds no \"/\" and is not \"..\""},
        {"add-group news.example:119 alt.fine ..", "\"..\" is not a group name"},
        {"add-group news.example:119 misc",
         "\"misc\" is not a group name: a group name has at least 5 characters"},
        {"add-server news.example:119", "server \"news.example:119\" is already there"},
        {"add-server bad:host:99999", "\"bad:host:99999\" is not a server name"},
        {"add-server 'with blank'", "\"with blank\" is not a server name"},
        {"add-server '[::1'", "\"[::1\" is not a server name: the \"[\" before an IPv6"},
        {"add-server ::1:119",
         "\"::1:119\" is not a server name: an IPv6 address goes in brackets"},
        {"add-server nntps://[::1]:99999",
         "\"nntps://[::1]:99999\" is not a server name: the port after \":\" must be"},
        {"add-server nntp://news.example",
         "\"nntp://news.example\" is not a server name: only nntps:// may come"},
        {"add-server x.example --password pw", "unknown option \"--password\""},
        // No QL_NNTP_PASS and no terminal to ask on.
        {"add-server x.example --login joe", "no password"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args;
        EXPECT_NE(err().find("qlharvest: " + c.message), std::string::npos)
            << c.args << ": " << err();
        // The first newline being the last character means exactly one line. Empty output would
        // pass this comparison too, as both sides are then npos; the search for the message above
        // rules that out.
        EXPECT_EQ(err().find('\n'), err().size() - 1) << c.args << ": one line\n" << err();
        // The file is not reset between cases, so a case that did change it makes the later ones
        // fail as well.
        EXPECT_EQ(dir.read("groups"), before) << c.args;
    }
}

// On a terminal: the prompt, no echo of what is typed, and at no moment a
// password on the command line that ps shows.
TEST_F(ConfigCommands, AddServerAsksForThePasswordWithoutEcho) {
    int master = -1;
    // The child gets the new terminal as its standard input, output and error and as its
    // controlling terminal, so it has somewhere to ask; the parent types and reads through master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // With the variable set, the program would take the password from there and not ask.
        unsetenv("QL_NNTP_PASS");
        execl(kProgram.c_str(), kProgram.c_str(), "add-server", "tty.example", "--login", "kim",
              static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit keeps the forked copy of the test program from
        // running on as a second test run.
        _exit(127);
    }
    // Without this a read with nothing to deliver would block, and waitFor could not keep its
    // deadline.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string seen;
    // False both when nothing is there yet and when the terminal's other end is closed; the
    // callers need no distinction.
    auto readSome = [&] {
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
        return n > 0;
    };
    // The secret must not be typed before the prompt is out, as the terminal might still be
    // echoing then. The prompt can arrive in pieces, so it is searched for in all that was read so
    // far.
    ASSERT_TRUE(waitFor(
        [&] {
            return readSome() &&
                   seen.find("Password for kim on tty.example: ") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << seen;
    const std::string ps = dir.file("ps.txt");
    ASSERT_EQ(runShell("ps -ww -o args= -p " + std::to_string(pid) + " > '" + ps + "'"), 0);
    // Shows that ps did catch the running command, without which the later search for the secret
    // in this text would prove nothing.
    EXPECT_NE(readFile(ps).find("add-server tty.example --login kim"), std::string::npos);
    const std::string secret = "typed-S3cret";
    ASSERT_EQ(write(master, (secret + "\n").data(), secret.size() + 1),
              static_cast<ssize_t>(secret.size() + 1));
    int status = 0;
    // Reading goes on while waiting, so that the child cannot block on a full terminal buffer and
    // so that an echo would be collected.
    ASSERT_TRUE(waitFor(
        [&] {
            readSome();
            return waitpid(pid, &status, WNOHANG) == pid;
        },
        std::chrono::seconds(20)));
    // Output may still be buffered when the child has ended; it belongs in seen before the search
    // for the secret.
    while (readSome()) {
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    EXPECT_EQ(readFile(ps).find(secret), std::string::npos);
    EXPECT_NE(dir.read("groups").find("    Name=tty.example,kim," + secret + "\n"),
              std::string::npos)
        << dir.read("groups");
}

}  // namespace
}  // namespace ql::test

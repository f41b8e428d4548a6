// qlmain as a user runs it, under the offscreen platform: unattended mode
// end to end against the real INN of tests/support/peers.sh (it starts,
// harvests, saves "groups", writes the close lines and exits 0 with no user
// action), and one instance per user (a second start asks the first to raise
// its window and exits 0; another user's instance is left alone).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

// Starts the built programs as child processes in temporary directories and judges them from
// outside: by exit status, by the decoded files, "groups" and the log, and by the lock and socket
// files. The fixture makes the directories and writes "groups" before a program is started there.
// The process handle returns as soon as it has forked, so a test that needs a running instance
// first waits for the file that instance creates. A handle still holding a live child kills it
// when it goes out of scope, so a failed assertion leaves no process behind.
const std::string kProgram = std::string(QL_BINARY_DIR) + "/bin/qlmain";
const std::string kHarvester = std::string(QL_BINARY_DIR) + "/apps/qlharvest/qlharvest";

// qlmain started in a working directory, with its own runtime directory for
// the single-instance files; output to files in the working directory.
class Qlmain {
  public:
    // Only the child runs past the fork into the setup below; it leaves by exec or by _exit, which
    // skips the exit handlers and stdio buffers copied from the test process. A failed setup shows
    // as exit status 126 (change of user) or 127 (directory or exec).
    Qlmain(const std::string& workDir, const std::string& runtimeDir, uid_t uid = getuid())
        : dir_(workDir) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(workDir.c_str()) != 0) _exit(127);
            // Append mode matters when two instances share a working directory: each opens the
            // file itself, and without it one would write over the other's lines.
            int out = open("stdout", O_WRONLY | O_CREAT | O_APPEND, 0666);
            dup2(out, 1);
            dup2(out, 2);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            // The user is changed last, after the output file is open, and the group before the
            // user, since setgid needs the privilege that setuid gives up. The group id takes the
            // same number as the user id.
            if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
            execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // A child already reaped is not signalled, because its process id may by then belong to
    // another process.
    ~Qlmain() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not end within the deadline.
    int wait(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        int status = 0;
        // Polls without blocking, so the deadline holds. On a timeout done_ stays false and the
        // destructor still kills the child.
        if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return -1;
        done_ = true;
        // A child ended by a signal also gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reaps the child if it has ended, and its exit status is dropped. A wait() after this has
    // returned false can only run to its deadline and give -1.
    bool running() {
        int status = 0;
        if (done_) return false;
        if (waitpid(pid_, &status, WNOHANG) == pid_) done_ = true;
        return !done_;
    }
    // Holds stdout and stderr together, from each instance started in this directory so far.
    std::string output() const { return readFile(dir_ + "/stdout"); }
    pid_t pid() const { return pid_; }
    // Killed as a crash would end it; nothing of its close runs.
    void crash() {
        ::kill(pid_, SIGKILL);
        // Until it is reaped, a killed child keeps its process id as a zombie; after this call the
        // process is really gone.
        waitpid(pid_, nullptr, 0);
        done_ = true;
    }

  private:
    std::string dir_;
    // Stays at -1 if there is no child. The destructor tests for a positive value because kill
    // with -1 would signal every process it may reach.
    pid_t pid_ = -1;
    bool done_ = false;
};

// The user id is part of the name, so two users can share one runtime directory: user 1000 gets
// "quarlen-1000.socket".
std::string socketPath(const std::string& runtimeDir, uid_t uid = getuid()) {
    return runtimeDir + "/quarlen-" + std::to_string(uid) + ".socket";
}

// One exchange with the instance's socket: the line it answers.
std::string ask(const std::string& path, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated;
    // a path too long for the field is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        // Kept distinct from the empty string, which means that the connection was made but no
        // answer came.
        return "<no connection>";
    }
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    // The limit applies to each read. A silent peer ends the loop below after five seconds instead
    // of hanging the test.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[64];
    // Reads until the peer closes or the limit passes, so an answer that arrives in pieces is put
    // together.
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    close(fd);
    return answer;
}

class QlmainProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = work_.path() + "/run";
        // A runtime directory is meant for its user alone, hence 0700; the test with two users
        // widens it.
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    }
    // Both arguments are pasted in as they are, so each line needs its own indent and newline. The
    // settings continue the Config section, and so does the NumServers line that opens the servers
    // text, before the first Server section.
    void writeGroups(const std::string& settings, const std::string& servers) {
        work_.write("groups", "Config\n    OutputDir=" + work_.path() +
                                  "/out\n    LogFile=" + work_.file("log") +
                                  "\n    LoggingEnabled=1\n" + settings + servers);
    }

    // A member of the fixture, so it outlives the Qlmain objects local to a test body: the process
    // is killed before its directory object is destroyed.
    TestDir work_;
    std::string runtime_;
};

TEST_F(QlmainProgram, UnattendedHarvestsSavesAndExits) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    const std::string group = uniqueGroupName("alt.test.qlmainapp");
    ASSERT_TRUE(innCtl("newgroup " + group));
    // A fixed seed gives the same bytes on each run, and they cover binary values that text would
    // not.
    std::mt19937 gen(7);
    std::string content(30000, '\0');
    for (auto& c : content) c = static_cast<char>(gen() & 0xff);
    work_.write("in.bin", content);
    // The name given to uuencode goes into the begin line, so the harvested file must be called
    // unattended.gif although the source is in.bin.
    ASSERT_EQ(runShell("cd '" + work_.path() + "' && uuencode in.bin unattended.gif > in.uu"), 0);
    const std::string body = work_.read("in.uu");
    ASSERT_EQ(mkdir(work_.file("posts").c_str(), 0755), 0);
    ASSERT_TRUE(postArticle(
        work_.file("posts"),
        "Path: ql-test!not-for-mail\nFrom: poster@example.com\nNewsgroups: " + group +
            "\nSubject: unattended.gif\nMessage-ID: <" + group +
            "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
            std::to_string(std::count(body.begin(), body.end(), '\n')) + "\n\n" + body));
    ASSERT_EQ(mkdir(work_.file("out").c_str(), 0755), 0);
    writeGroups("    UserInterface=1,0,0,0,0\n", "    NumServers=1\n\nServer\n    Name=" + server +
                                                     "\n    NumGroups=1\n    Group=" + group +
                                                     ",0,0k,Expanded,Include\n");

    Qlmain qlmain(work_.path(), runtime_);
    ASSERT_EQ(qlmain.wait(), 0) << qlmain.output();
    EXPECT_EQ(readFile(work_.path() + "/out/" + group + "/unattended.gif"), content);
    // The first number after the group name was written as 0 and must be saved as 1 after the
    // single article.
    EXPECT_NE(work_.read("groups").find("    Group=" + group + ",1,0k,Expanded,Include"),
              std::string::npos)
        << work_.read("groups");
    const std::string log = work_.read("log");
    const size_t banner = log.find("           Quarlen,  v1.7\n");
    const size_t decoded = log.find("   Decoded \"unattended.gif\"");
    const size_t closed = log.find("Window Closed ");
    ASSERT_NE(banner, std::string::npos) << log;
    ASSERT_NE(decoded, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LT(banner, decoded);
    EXPECT_LT(decoded, closed);
    // The closing rule is 65 characters with three newlines on either side, 71 in all, and must be
    // the very end of the log.
    EXPECT_EQ(log.substr(log.size() - 71),
              "\n\n\n_.-'~`-._.-'~`-._.-'~`-._.-'~`-._.-'~`-._.-'~`-._.-'~`-._.-'~`-._\n\n\n");
}

// qlmain open on a directory holds its harvest lock: qlharvest started there
// says so and exits 2, and neither a harvest nor a change of "groups" gets
// in. Once qlmain is killed, its lock is taken over and the harvest runs.
TEST_F(QlmainProgram, QlharvestIsRefusedWhileQlmainHoldsTheDirectory) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    const std::string group = uniqueGroupName("alt.test.qlmainlock");
    ASSERT_TRUE(innCtl("newgroup " + group));
    ASSERT_EQ(mkdir(work_.file("posts").c_str(), 0755), 0);
    // One uuencoded line: "#" gives a length of 3 and "86)C" decodes to "abc". With begin, the
    // zero-length line and end that makes the 4 lines stated in the header.
    const std::string body = "begin 644 held.gif\n#86)C\n`\nend\n";
    ASSERT_TRUE(
        postArticle(work_.file("posts"),
                    "Path: ql-test!not-for-mail\nFrom: poster@example.com\nNewsgroups: " + group +
                        "\nSubject: held.gif\nMessage-ID: <" + group +
                        "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: 4\n\n" + body));
    ASSERT_EQ(mkdir(work_.file("out").c_str(), 0755), 0);
    writeGroups("    LineCullAmount=0\n", "    NumServers=1\n\nServer\n    Name=" + server +
                                              "\n    NumGroups=1\n    Group=" + group +
                                              ",0,0k,Expanded,Include\n");
    // The refused "set" below would turn LineCullAmount from 0 into 9, so comparing with this copy
    // shows that nothing was written.
    const std::string before = work_.read("groups");

    Qlmain qlmain(work_.path(), runtime_);
    const std::string holder = std::to_string(qlmain.pid()) + "\n";
    // The lock file holds the process id and a newline. Waiting for that exact text avoids reading
    // a half-written file, and the running() check ends the wait early if qlmain dies.
    ASSERT_TRUE(waitFor([&] { return work_.read("harvest.lock") == holder || !qlmain.running(); }))
        << qlmain.output();
    ASSERT_TRUE(qlmain.running()) << qlmain.output();
    // The message names the directory with symbolic links resolved, which may differ from the path
    // the test uses.
    char* real = realpath(work_.path().c_str(), nullptr);
    const std::string line = "another Quarlen harvest is running in " + std::string(real) +
                             " (process " + std::to_string(qlmain.pid()) + ")\n";
    free(real);
    const std::string run = "cd '" + work_.path() + "' && '" + kHarvester + "' ";
    EXPECT_EQ(runShell(run + ">stdout.h 2>stderr.h"), 2);
    EXPECT_EQ(work_.read("stderr.h"), line);
    EXPECT_EQ(runShell(run + "set LineCullAmount 9 2>stderr.h"), 2);
    EXPECT_EQ(work_.read("stderr.h"), line);
    EXPECT_EQ(work_.read("groups"), before);
    EXPECT_FALSE(fileExists(work_.path() + "/out/" + group + "/held.gif"));

    qlmain.crash();
    // The same command that was refused with 2 must now succeed, with no one removing the dead
    // holder's lock file first.
    EXPECT_EQ(runShell(run + ">stdout.h 2>stderr.h"), 0) << work_.read("stderr.h");
    EXPECT_EQ(readFile(work_.path() + "/out/" + group + "/held.gif"), "abc")
        << work_.read("stdout.h") << work_.read("log");
    EXPECT_NE(work_.read("groups").find("    Group=" + group + ",1,0k,Expanded,Include"),
              std::string::npos)
        << work_.read("groups");
}

TEST_F(QlmainProgram, NoDisplayExitsTwoAndArgumentsAreIgnored) {
    writeGroups("", "    NumServers=0\n");
    EXPECT_EQ(runShell("cd '" + work_.path() +
                       "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + kProgram +
                       "' 2>stderr"),
              2);
    EXPECT_NE(work_.read("stderr").find("qlmain: no display"), std::string::npos);
    // A platform name that Qt does not know must end the same way as a missing display.
    EXPECT_EQ(runShell("cd '" + work_.path() + "' && env QT_QPA_PLATFORM=nosuch '" + kProgram +
                       "' 2>stderr"),
              2);
    // Any argument: the program starts normally (and, unattended with no servers, ends at once).
    writeGroups("    UserInterface=1,0,0,0,0\n", "    NumServers=0\n");
    ASSERT_EQ(mkdir(work_.file("out").c_str(), 0755), 0);
    // If the program stayed open, timeout would end it after 30 seconds with a status other than
    // 0, so the test fails instead of hanging.
    EXPECT_EQ(
        runShell("cd '" + work_.path() + "' && env XDG_RUNTIME_DIR='" + runtime_ +
                 "' QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 timeout 30 '" +
                 kProgram + "' -obsolete 2>stderr"),
        0)
        << work_.read("stderr");
    EXPECT_NE(work_.read("log").find("Window Closed "), std::string::npos);
}

TEST_F(QlmainProgram, SecondStartRaisesTheFirstAndExitsZero) {
    writeGroups("", "    NumServers=0\n");
    Qlmain first(work_.path(), runtime_);
    const std::string path = socketPath(runtime_);
    ASSERT_TRUE(waitFor([&] { return fileExists(path) || !first.running(); })) << first.output();
    ASSERT_TRUE(first.running()) << first.output();
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masks the group and other bits: 0700 or 0600 passes, 0755 would leave 055.
    EXPECT_EQ(info.st_mode & 077, 0u);  // the user's alone

    Qlmain second(work_.path(), runtime_);
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.output();
    EXPECT_TRUE(first.running());
    // The request the second one made, made by hand: the first answers it.
    EXPECT_EQ(ask(path, "raise\n"), "raised\n");
    // An unknown request gets no answer, and the instance must survive it.
    EXPECT_EQ(ask(path, "anything else\n"), "");
    EXPECT_TRUE(first.running());
}

TEST_F(QlmainProgram, AnotherUsersInstanceIsNotTouched) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    writeGroups("", "    NumServers=0\n");
    // A directory both users can use: each has its own files in it.
    ASSERT_EQ(chmod(runtime_.c_str(), 01777), 0);
    Qlmain mine(work_.path(), runtime_);
    ASSERT_TRUE(waitFor([&] { return fileExists(socketPath(runtime_)) || !mine.running(); }));
    ASSERT_TRUE(mine.running()) << mine.output();

    TestDir theirs;
    // The directory was made by root, and the other user's instance has to create its files in it.
    ASSERT_EQ(chmod(theirs.path().c_str(), 0777), 0);
    Qlmain other(theirs.path(), runtime_, nobody->pw_uid);
    // It becomes the first instance of its user and stays up.
    ASSERT_TRUE(waitFor([&] {
        return fileExists(socketPath(runtime_, nobody->pw_uid)) || !other.running();
    })) << other.output();
    EXPECT_TRUE(other.running()) << other.output();
    EXPECT_TRUE(mine.running());
    // And cannot talk to this user's instance.
    struct stat info {};
    ASSERT_EQ(stat(socketPath(runtime_).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, getuid());
    // On Linux, connecting to a Unix socket needs write permission on its file, so with these bits
    // clear an ordinary other user is turned away.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace ql::test

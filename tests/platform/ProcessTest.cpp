/*
 * Starts real child processes and checks what reached them. A recorder script writes its session,
 * standard streams, credentials and arguments to a file that appears only when complete, so the
 * tests wait for the file and then read it in one go. In the split record, entry 0 holds session
 * and streams, entry 1 the credentials, and the arguments follow from entry 2. A scan of /proc
 * shows whether finished children were reaped. The last tests cover the program's own directory
 * and the program search, with PATH and the working directory changed for the duration.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using test::ScopedEnv;

// The "#!" line and mode 0755 let the file be executed directly, without the caller going through
// a shell.
void writeScript(const test::TestDir& dir, const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(dir.file(name).c_str(), 0755);
}

// A script that writes facts about itself and its arguments, one per line,
// to out (complete once the file exists).
void writeRecorder(const test::TestDir& dir, const std::string& name, const std::string& out) {
    // Both streams are looked up before the braces, because the redirection of the group would
    // make fd 1 point at the .tmp file. Field 6 of stat is the session id; cut counts blanks, so a
    // script name with a blank in it would shift the fields. The final mv makes the finished file
    // appear in one step.
    writeScript(dir, name,
                "stdin=$(readlink /proc/$$/fd/0)\n"
                "stdout=$(readlink /proc/$$/fd/1)\n"
                "{\n"
                "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) stdin=$stdin stdout=$stdout\"\n"
                "  echo \"user=$QL_NNTP_USER pass=$QL_NNTP_PASS\"\n"
                "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                "} > '" +
                    out +
                    ".tmp'\n"
                    "mv '" +
                    out + ".tmp' '" + out + "'\n");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the line feed, and a final one adds no empty entry. An argument holding a line
    // feed would count as two.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Children of this process that still exist, zombies included.
std::vector<int> ourChildren() {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    while (const dirent* e = ::readdir(d)) {
        // Process directories in /proc have numeric names; the other entries are no processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat = test::readFile(std::string("/proc/") + e->d_name + "/stat");
        // The command name stands in parentheses and may itself hold blanks or ")", so fields are
        // taken after the last ")". For "42 (a b) S 7 1" the rest is "S 7 1", which gives state S
        // and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        fields >> state >> ppid;
        if (ppid == ::getpid()) out.push_back(std::atoi(e->d_name));
    }
    ::closedir(d);
    return out;
}

std::string expectedSession() {
    return "sid=" + std::to_string(::getsid(0));
}

TEST(Process, ShellCommandGetsArticleTextOnlyAsPositionalParameters) {
    test::TestDir dir;
    std::string out = dir.file("out");
    writeRecorder(dir, "record", out);
    // A name an article could carry: blank, $, backtick, quotes, a command.
    std::string path =
        dir.path() + "/my $HOME `touch " + dir.file("pwned") + "` \"q\" 'x'; $(id).jpg";
    // The user's own command line is shell text: a variable and a fixed word.
    std::string command = "R=" + dir.file("record") + "; \"$R\" first";
    // The command is expanded by the shell and the list is handed over as parameters after it, so
    // the recorder sees "first", "jpg" and the path.
    ASSERT_TRUE(runDetachedShell(command, {"jpg", path}));
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(out); }));

    auto got = lines(test::readFile(out));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NE(got[0].find("stdin=/dev/null stdout=/dev/null"), std::string::npos) << got[0];
    // The blank after the number keeps session 12 from matching "sid=123".
    EXPECT_EQ(got[0].find(expectedSession() + " "), std::string::npos) << "not a new session";
    EXPECT_EQ(got[2], "first");
    EXPECT_EQ(got[3], "jpg");
    EXPECT_EQ(got[4], path);
    // This file would exist only if a shell had run the backtick part of the path.
    EXPECT_FALSE(test::fileExists(dir.file("pwned")));
    // Polled, because the script may still be on its way out after its mv.
    EXPECT_TRUE(test::waitFor([] { return ourChildren().empty(); })) << "a child was left unreaped";
}

TEST(Process, ManyPositionalParametersKeepTheirOrder) {
    test::TestDir dir;
    std::string out = dir.file("out");
    writeRecorder(dir, "record", out);
    std::vector<std::string> args;
    // Goes past nine on purpose: a shell reads $10 as $1 followed by a 0, so later parameters need
    // another form.
    for (int i = 1; i <= 12; ++i) args.push_back("a" + std::to_string(i));
    ASSERT_TRUE(runDetachedShell(dir.file("record"), args));
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(out); }));
    auto got = lines(test::readFile(out));
    ASSERT_EQ(got.size(), 14u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[2 + i], args[i]);
    // A blank command is refused even when parameters are given; otherwise the first parameter
    // could end up being run as the command.
    EXPECT_FALSE(runDetachedShell("  ", {dir.file("record")}));
}

TEST(Process, DetachedProgramGetsCredentialsInItsEnvironmentAndNoOpenFiles) {
    test::TestDir dir;
    std::string out = dir.file("out");
    writeRecorder(dir, "record", out);
    // A value already in the environment must give way to the one passed for the child.
    ScopedEnv old("QL_NNTP_USER", "stale");
    int leaked = ::open(dir.file("record").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 3);
    // Reports whether the descriptor number opened above also exists in the child. It has to be 3
    // or higher, since 0 to 2 are the standard streams.
    writeScript(dir, "fds",
                "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo open > '" +
                    dir.file("fds.out") + "' || echo closed > '" + dir.file("fds.out") + "'\n");

    ASSERT_TRUE(runDetachedArgv({dir.file("record"), "news.example:119"},
                                {{"QL_NNTP_USER", "joe"}, {"QL_NNTP_PASS", "se cr$t"}}));
    ASSERT_TRUE(runDetachedArgv({dir.file("fds")}));
    ASSERT_TRUE(test::waitFor(
        [&] { return test::fileExists(out) && test::fileExists(dir.file("fds.out")); }));
    ::close(leaked);

    auto got = lines(test::readFile(out));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "user=joe pass=se cr$t");
    EXPECT_EQ(got[2], "news.example:119");
    EXPECT_EQ(test::readFile(dir.file("fds.out")), "closed\n");
    // A program that cannot be executed and an empty argument list are both reported to the caller
    // as false.
    EXPECT_FALSE(runDetachedArgv({dir.file("no-such-program")}));
    EXPECT_FALSE(runDetachedArgv({}));
    EXPECT_TRUE(test::waitFor([] { return ourChildren().empty(); }));
}

TEST(Process, StartProgramRunsWithoutShellAndLogsTheStart) {
    test::TestDir dir;
    std::string out = dir.file("out");
    writeRecorder(dir, "viewer", out);
    setLogFile(dir.file("log").c_str());
    setLogEnabled(1);
    // The vector is what the program receives; the last string is the text that the log shows as
    // its options.
    long pid = startProgram(dir.file("viewer"), {"/s", "a b$c", "/q"}, 1, "/s \"a b$c\" /q");
    // A failed start gives 0 instead of a process id, and the log compared below holds no entry
    // for it.
    EXPECT_EQ(startProgram(dir.file("missing"), {}, 0), 0);
    // Switched off before the ASSERTs, which leave the test at once and would otherwise keep
    // logging on for later tests.
    setLogEnabled(0);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(out); }));
    auto got = lines(test::readFile(out));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2], "/s");
    EXPECT_EQ(got[3], "a b$c");
    EXPECT_EQ(got[4], "/q");

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(dir.read("log"), "Launching program \"" + dir.file("viewer") +
                                   "\"\noptions are \"/s \"a b$c\" /q\"\ndir is      \"" + cwd +
                                   "\"\n");
    EXPECT_TRUE(test::waitFor([] { return ourChildren().empty(); }));
}

TEST(Process, ProgramDirectoryHoldsThisTest) {
    std::string dir = programDirectory();
    ASSERT_FALSE(dir.empty());
    // realpath resolves links, so the directory under test must be in resolved form too. The
    // result is allocated and has to be freed.
    char* real = ::realpath(QL_BINARY_DIR "/tests/platform", nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(dir, real);
    std::free(real);
}

TEST(Process, FindProgramSearchesWorkingDirectoryThenPath) {
    test::TestDir bin, work;
    writeScript(bin, "viewer", "exit 0\n");
    writeScript(bin, "show.cmd", "exit 0\n");
    bin.write("tool.exe", "any file of that name");
    writeScript(work, "local", "exit 0\n");
    // The missing first entry shows that the search goes on past a directory that does not exist.
    ScopedEnv path("PATH", "/nonexistent:" + bin.path());
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The working directory belongs to the whole process, so it is set back once the searches are
    // done.
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    setLogFile(work.file("log").c_str());
    setLogEnabled(1);

    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"viewer", bin.file("viewer")},
        {"tool", bin.file("tool.exe")},
        {"show", bin.file("show.cmd")},
        {"show.cmd", bin.file("show.cmd")},
        {"viewer.exe", ""},  // holds an ending: not searched for with another
        {"local", work.file("local")},
        {"bin/viewer", ""},  // holds a separator: used as written by the caller
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(findProgram(c.name), c.expected) << c.name;
    setLogEnabled(0);
    ASSERT_EQ(::chdir(old), 0);

    // Each line is one failed lookup. A name is tried as written, then with .exe, then with .cmd:
    // "show" fails twice before show.cmd is found, while "viewer" is found at once and logs
    // nothing. The name with a separator and the empty name are not searched for, so they leave no
    // line.
    EXPECT_EQ(test::readFile(work.file("log")),
              "DosSearchPath() returned 2 looking for tool on PATH\n"
              "DosSearchPath() returned 2 looking for show on PATH\n"
              "DosSearchPath() returned 2 looking for show.exe on PATH\n"
              "DosSearchPath() returned 2 looking for viewer.exe on PATH\n");
}

}  // namespace
}  // namespace ql

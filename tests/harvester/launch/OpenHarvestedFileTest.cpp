/*
 * Opens files through openHarvestedFile with MIME tables whose commands name small shell scripts,
 * and checks what was started, with which arguments, and what was logged. A test writes its
 * scripts and table first, then makes the call, then waits for the script's record file, since the
 * program runs in a process of its own. The desktop and the message box are replaced by callbacks
 * that store what they receive in the fixture. PATH, the log settings and, in one test, the
 * working directory belong to the whole process.
 */
#include "harvester/launch/OpenHarvestedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ActivityLog.h"
#include "harvester/launch/MimeTable.h"
#include "platform/FileSystem.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using test::ScopedEnv;

// One entry for each line, and the closing newline adds none: "a\nb\n" gives a and b. An argument
// that itself held a newline would show up as two.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A sandbox: bin/ on PATH with programs that record their arguments (one a
// line, into a file named after the program, complete once it exists), the
// output directory out/ with the group alt.pics, the activity log, and a
// desktop that remembers what it was asked to open.
class OpenHarvestedFileTest : public ::testing::Test {
  protected:
    // With bin/ first, a recorder hides a system program of the same name. The system directories
    // stay on PATH because the scripts need mv.
    OpenHarvestedFileTest() : path_("PATH", dir_.file("bin") + ":/usr/bin:/bin") {
        makeDirectory(dir_.file("bin"));
        makeDirectory(dir_.file("out"));
        makeDirectory(dir_.file("out/alt.pics"));
        setLogFile(dir_.file("log").c_str());
        setLogEnabled(1);
        // The answer is read when the callback runs, so a test can change desktopAnswer_ halfway
        // through.
        env_.openWithDesktop = [this](const std::string& p) {
            desktopAsked_.push_back(p);
            return desktopAnswer_;
        };
        env_.showMessage = [this](const std::string& text) { messages_.push_back(text); };
    }
    ~OpenHarvestedFileTest() override {
        // The log settings are not part of the fixture and would outlast it, still pointing into
        // this test's directory.
        setLogEnabled(0);
        setLogFile(nullptr);
    }

    // A program in bin/ that records its arguments into rec-NAME.
    std::string recorder(const std::string& name, bool executable = true) {
        // The script writes to a .tmp file and renames it at the end, so a reader that sees the
        // final name never finds half a list.
        std::string out = dir_.file("rec-" + name);
        dir_.write("bin/" + name,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       out +
                       ".tmp'\n"
                       "mv '" +
                       out + ".tmp' '" + out + "'\n");
        ::chmod(dir_.file("bin/" + name).c_str(), executable ? 0755 : 0644);
        return dir_.file("bin/" + name);
    }
    std::vector<std::string> recorded(const std::string& name) {
        std::string out = dir_.file("rec-" + name);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(test::waitFor([&] { return test::fileExists(out); })) << name << " never ran";
        return lines(test::readFile(out));
    }
    std::string photo(const std::string& name) { return dir_.file("out/alt.pics/" + name); }
    void table(const std::string& content) {
        dir_.write("mimes", content);
        table_.load(dir_.file("mimes"));
    }
    std::string log() {
        // The log is closed before it is read, so that what was written is in the file.
        closeLog();
        return test::readFile(dir_.file("log"));
    }

    // Must stay ahead of path_: members are initialised in the order of their declaration, and
    // path_ is built from dir_.
    test::TestDir dir_;
    ScopedEnv path_;
    MimeTable table_;
    LaunchEnvironment env_;
    std::vector<std::string> desktopAsked_;
    bool desktopAnswer_ = true;
    std::vector<std::string> messages_;
};

TEST_F(OpenHarvestedFileTest, ArgumentsAroundThePathAndTheSpawnLog) {
    std::string viewer = recorder("viewer");
    // The .JPG row has to match photo.jpg, so letter case does not count. The Default row must
    // stay unused, as its program would be the wrong one.
    table("image/jpeg .JPG " + viewer + " /s %1 /q\nDefault * never %1\n");
    env_.logSpawn = 1;
    EXPECT_EQ(openHarvestedFile(table_, photo("photo.jpg"), env_), LaunchResult::Started);
    EXPECT_EQ(recorded("viewer"), (std::vector<std::string>{"/s", photo("photo.jpg"), "/q"}));

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Compares the whole log, so an extra line would fail too. The directory shown is the test's
    // own working directory.
    EXPECT_EQ(log(), "Launching program \"" + viewer + "\"\n" + "options are \"/s " +
                         photo("photo.jpg") + " /q\"\n" + "dir is      \"" + cwd + "\"\n");
    EXPECT_TRUE(desktopAsked_.empty());
}

TEST_F(OpenHarvestedFileTest, AFileNameWithABlankIsOneArgument) {
    std::string viewer = recorder("viewer");
    table("image/jpeg .JPG " + viewer + " -s %1 -q\n");
    env_.logSpawn = 1;
    openHarvestedFile(table_, photo("my photo.jpg"), env_);
    EXPECT_EQ(recorded("viewer"), (std::vector<std::string>{"-s", photo("my photo.jpg"), "-q"}));
    // The log puts quotes around a path with a blank; the argument recorded above has none.
    EXPECT_NE(log().find("options are \"-s \"" + photo("my photo.jpg") + "\" -q\"\n"),
              std::string::npos);
}

TEST_F(OpenHarvestedFileTest, ACmdProgramIsAScriptRunByTheShellWithItsLogLine) {
    std::string show = recorder("show.cmd", false);  // a script need not be executable
    table("image/jpeg .JPG show.cmd %1 'two words'\n");
    env_.logSpawn = 1;
    EXPECT_EQ(openHarvestedFile(table_, photo("my photo.jpg"), env_), LaunchResult::RanScript);
    EXPECT_EQ(recorded("show.cmd"), (std::vector<std::string>{photo("my photo.jpg"), "two words"}));
    // The table gives only show.cmd, but the log shows the full path found on PATH. The single
    // quotes appear here as typed, while the script received two words without them.
    EXPECT_EQ(log(),
              "Launching CMD \"" + show + " \"" + photo("my photo.jpg") + "\" 'two words'\"\n");
}

TEST_F(OpenHarvestedFileTest, TheProgramWordIsFoundOnPathThenWithExeThenCmd) {
    table("image/jpeg .JPG viewer %1\n");
    env_.logSpawn = 1;
    // Each round installs one form and deletes it at the end, so the same table word "viewer" has
    // to fall through to the next form.
    const std::string forms[] = {"viewer", "viewer.exe", "viewer.cmd"};
    for (const std::string& form : forms) {
        std::string program = recorder(form, form != "viewer.cmd");
        LaunchResult result = openHarvestedFile(table_, photo("a.jpg"), env_);
        EXPECT_EQ(result, form == "viewer.cmd" ? LaunchResult::RanScript : LaunchResult::Started);
        // Waiting for the record also keeps the program in place until it has run, as it is
        // deleted a few lines below.
        EXPECT_EQ(recorded(form), (std::vector<std::string>{photo("a.jpg")})) << form;
        // A program's line closes its quote right after the path, while a script's line goes on
        // with the arguments.
        std::string shown = form == "viewer.cmd" ? "Launching CMD \"" + program + " "
                                                 : "Launching program \"" + program + "\"";
        EXPECT_NE(log().find(shown), std::string::npos) << form;
        ::unlink(program.c_str());
        // The next round needs a log of its own, or its search could match a line from this one.
        setLogFile(dir_.file("log").c_str());
        ::unlink(dir_.file("log").c_str());
    }
    // Not installed anywhere: the desktop's default application opens the
    // file, with a log line; when the desktop cannot either, the user is told.
    EXPECT_EQ(openHarvestedFile(table_, photo("a.jpg"), env_), LaunchResult::DesktopOpened);
    EXPECT_EQ(desktopAsked_, (std::vector<std::string>{photo("a.jpg")}));
    EXPECT_NE(log().find("DosSearchPath() returned 2 looking for viewer.exe on PATH"),
              std::string::npos);
    EXPECT_NE(log().find("Program \"viewer\" not found, opening \"" + photo("a.jpg") +
                         "\" with the desktop's default application"),
              std::string::npos);
    EXPECT_TRUE(messages_.empty());
    desktopAnswer_ = false;
    table("image/jpeg .JPG /no/such/eog %1\n");
    EXPECT_EQ(openHarvestedFile(table_, photo("a.jpg"), env_), LaunchResult::DesktopFailed);
    // The message gives the file name without its directory, but the program as the table has it.
    EXPECT_EQ(messages_,
              (std::vector<std::string>{
                  "Can not open \"a.jpg\": the program \"/no/such/eog\" is not "
                  "installed, and the desktop has no application for this file either."}));
}

TEST_F(OpenHarvestedFileTest, ACommandWithoutPlaceholderOrBlankStartsNothing) {
    std::string viewer = recorder("viewer");
    // In turn: options but no %1, the bare program, and %1 joined to the program without a blank.
    for (const std::string& command : {viewer + " -s", viewer, viewer + "%1"}) {
        table("image/jpeg .JPG " + command + "\n");
        // Sets the command of the first row directly, so that exactly the bare path is tested,
        // whatever loading made of the line.
        if (command == viewer) table_.setCommand(0, viewer);  // no blank at all
        EXPECT_EQ(openHarvestedFile(table_, photo("a.jpg"), env_), LaunchResult::NothingToStart)
            << command;
    }
    // A program started by mistake would need a moment to leave its record, so the test waits
    // before it checks that there is none.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(test::fileExists(dir_.file("rec-viewer")));
    EXPECT_TRUE(desktopAsked_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(OpenHarvestedFileTest, NoCommandOpensWithTheDesktop) {
    table("image/jpeg .JPG viewer %1\nimage/gif .GIF x %1\n");
    EXPECT_EQ(openHarvestedFile(table_, photo("readme.txt"), env_), LaunchResult::DesktopOpened);
    // Row 1 is the .GIF line. The row still matches b.gif, but blanks alone are treated like a
    // missing command.
    table_.setCommand(1, "   ");  // an empty command is no command
    EXPECT_EQ(openHarvestedFile(table_, photo("b.gif"), env_), LaunchResult::DesktopOpened);
    EXPECT_EQ(desktopAsked_, (std::vector<std::string>{photo("readme.txt"), photo("b.gif")}));
    EXPECT_TRUE(messages_.empty());

    desktopAnswer_ = false;
    EXPECT_EQ(openHarvestedFile(table_, photo("c.txt"), env_), LaunchResult::DesktopFailed);
    // An environment without a desktop callback counts as a desktop that failed: the result and
    // the message are the same.
    env_.openWithDesktop = nullptr;
    EXPECT_EQ(openHarvestedFile(table_, photo("d.txt"), env_), LaunchResult::DesktopFailed);
    EXPECT_EQ(messages_, (std::vector<std::string>{kUnableToOpenObject, kUnableToOpenObject}));
}

// An article chose this name. Whatever it holds arrives as one argument, and
// nothing in it runs: neither the touch nor the program y on PATH.
TEST_F(OpenHarvestedFileTest, AHostileFileNameIsOneArgumentAndNothingElseRuns) {
    const std::string name = "a b $(touch x) `y`.jpg";
    recorder("viewer");
    recorder("y");
    // This recorder hides the system's touch, so a run would leave rec-touch; the file x would
    // betray a real touch.
    recorder("touch");
    recorder("show.cmd", false);
    std::string work = dir_.file("work");
    makeDirectory(work);
    makeDirectory(work + "/alt.pics");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    // The tree's path is relative when OutputDir is empty.
    std::string relative = "alt.pics/" + name;
    // The placeholder stands bare, in double quotes and in single quotes, for a program and for a
    // script. The quotes must group the argument without becoming part of it.
    for (const char* command : {"viewer %1", "viewer \"%1\"", "show.cmd '%1'"}) {
        table(std::string("image/jpeg .JPG ") + command + "\n");
        openHarvestedFile(table_, relative, env_);
        std::string program = command[0] == 'v' ? "viewer" : "show.cmd";
        // The relative path arrives as an absolute one. The record is deleted after each round
        // because viewer runs twice, and the second wait would otherwise find the first run's
        // file.
        EXPECT_EQ(recorded(program), (std::vector<std::string>{work + "/" + relative})) << command;
        ::unlink(dir_.file("rec-" + program).c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Goes back before the checks, since later tests would otherwise run in this directory.
    EXPECT_EQ(::chdir(cwd), 0);
    EXPECT_FALSE(test::fileExists(work + "/x"));
    EXPECT_FALSE(test::fileExists(dir_.file("rec-y")));
    EXPECT_FALSE(test::fileExists(dir_.file("rec-touch")));
}

}  // namespace
}  // namespace ql

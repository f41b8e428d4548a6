#pragma once
// qlharvest runs against the real INN, several at once, each in a directory
// of its own with a "groups" file for one server and group.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql::test {

inline const std::string kQlharvest = std::string(QL_BINARY_DIR) + "/apps/qlharvest/qlharvest";

// Posts one article to group: name uuencoded, holding "hello\n". True when
// INN stored it; posts/ is made in dir.
inline bool postHello(const TestDir& dir, const std::string& group, const std::string& name) {
    if (runShell("mkdir -p '" + dir.file("posts") + "'") != 0) return false;
    const std::string body = "begin 644 " + name + "\n&:&5L;&\\*\n`\nend\n";
    return postArticle(dir.file("posts"),
                       "Path: ql-test!not-for-mail\nFrom: p@example.com\nNewsgroups: " + group +
                           "\nSubject: " + name + "\nMessage-ID: <" + group + "." + name +
                           "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: 4\n\n" + body);
}

// Makes the directory name in dir, with out/ and a "groups" for server and
// group (the log in log); the shell command that runs qlharvest there in the
// background with the environment settings env (SOCKS_SERVER unset unless
// env sets it), its output in stdout and its exit status in status.
inline std::string prepareRun(const TestDir& dir, const std::string& name,
                              const std::string& server, const std::string& group,
                              const std::string& env) {
    const std::string run = dir.file(name);
    EXPECT_EQ(runShell("mkdir -p '" + run + "/out'"), 0);
    dir.write(name + "/groups",
              "Config\n    OutputDir=" + run + "/out\n    LogFile=" + run +
                  "/log\n    LoggingEnabled=1\n    LineCullAmount=0\n    NumServers=1\n\n"
                  "Server\n    Name=" +
                  server + "\n    NumGroups=1\n    Group=" + group + ",0,0k,Expanded,Include\n");
    return "(cd '" + run + "' && env -u SOCKS_SERVER " + env + " timeout 120 '" + kQlharvest +
           "' >stdout 2>&1; echo $? >status) & ";
}

}  // namespace ql::test

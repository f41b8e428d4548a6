/*
 * Reaches the external peers through the environment and the shell: a helper reads its command
 * from a variable, runs it through runShell and takes exit status 0 as success. When the variable
 * is unset it returns false and runs nothing.
 */
#include "tests/support/Peers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/ShellQuote.h"

namespace ql::test {

std::string peerEnv(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

bool peersRequired() {
    return peerEnv("QL_REQUIRE_PEERS") == "1";
}

int runShell(const std::string& commandLine) {
    int status = std::system(commandLine.c_str());
    // WEXITSTATUS means something only after a normal exit, so death by a signal gives -1 too.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool postArticle(const std::string& dir, const std::string& article) {
    static int serial = 0;
    std::string post = peerEnv("QL_INN_POST");
    if (post.empty()) return false;
    std::string path = dir + "/article-" + std::to_string(++serial) + ".txt";
    {
        // The inner scope closes the file, so the article is flushed before the command reads it.
        std::ofstream out(path, std::ios::binary);
        out << article;
        if (!out) return false;
    }
    return runShell(shellQuoted(post) + " " + shellQuoted(path)) == 0;
}

// With prefix "t.", process 42 and salt 7000123, the first call gives "t.42r123n1", the next
// "t.42r123n2".
std::string uniqueGroupName(const std::string& prefix) {
    static const unsigned long salt = std::random_device{}();
    static int serial = 0;
    return prefix + std::to_string(getpid()) + "r" + std::to_string(salt % 1000000) + "n" +
           std::to_string(++serial);
}

bool innCtl(const std::string& arguments) {
    std::string ctl = peerEnv("QL_INN_CTL");
    if (ctl.empty()) return false;
    // ctl is not quoted, so the shell splits it and it may carry arguments of its own.
    return runShell(ctl + " " + arguments + " >/dev/null") == 0;
}

}  // namespace ql::test

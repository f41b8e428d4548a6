#pragma once
// The real peers that tests/support/peers.sh starts (see README.md here):
// their addresses come from the environment it writes to peers.env.
//
// A test that needs a peer calls QL_REQUIRE_PEER(value): when the variable is
// unset the test is skipped, unless QL_REQUIRE_PEERS=1 (CI), where it fails.

#include <gtest/gtest.h>

#include <string>

namespace ql::test {

// The value of an environment variable, empty when unset.
std::string peerEnv(const char* name);
// True when QL_REQUIRE_PEERS is 1: a missing peer is then a failure.
bool peersRequired();

// Runs a shell command line with /bin/sh; its exit status (-1 when it could
// not run). Output goes to the test's output.
int runShell(const std::string& commandLine);

// Writes one article (headers CR LF or LF, a blank line, the body) to a file
// and injects it with QL_INN_POST; true when INN confirmed it.
bool postArticle(const std::string& dir, const std::string& article);
// A newsgroup name of its own for this test: the peers' INN keeps its groups
// for the whole run, and process numbers come round again within one.
std::string uniqueGroupName(const std::string& prefix);
// ctlinnd with QL_INN_CTL, e.g. innCtl("newgroup alt.test.x"); true on exit 0.
bool innCtl(const std::string& arguments);

}  // namespace ql::test

// Skips (or, with QL_REQUIRE_PEERS=1, fails) the test when the variable named
// by `var` is unset; otherwise assigns its value to `out`.
#define QL_REQUIRE_PEER(out, var)                                          \
    do {                                                                   \
        (out) = ::ql::test::peerEnv(var);                                  \
        if ((out).empty()) {                                               \
            if (::ql::test::peersRequired()) {                             \
                FAIL() << var << " is not set but QL_REQUIRE_PEERS=1";     \
            }                                                              \
            GTEST_SKIP() << var << " is not set (tests/support/peers.sh)"; \
        }                                                                  \
    } while (0)

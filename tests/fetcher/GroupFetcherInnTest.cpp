// The fetch worker against the real INN of tests/support/peers.sh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "fetcher/GroupFetcher.h"
#include "newsgroup/GroupListFile.h"
#include "nntp/HexDump.h"
#include "tests/fetcher/RecordingStatus.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql {
namespace {

using test::lines;
using test::RecordingStatus;

// 'A' an upper-case letter, 'a' a lower-case one, '0' a digit, others themselves.
bool hasShape(const std::string& text, const std::string& shape) {
    // Equal lengths are checked first because the loop indexes shape with positions of text.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char s = shape[i];
        const bool ok = s == 'A'   ? (c >= 'A' && c <= 'Z')
                        : s == 'a' ? (c >= 'a' && c <= 'z')
                        : s == '0' ? (c >= '0' && c <= '9')
                                   : c == s;
        if (!ok) return false;
    }
    return true;
}

// Each test gets its own TestDir, which holds both the group list ("list") and the trace of the
// connection ("txrx_log"). A test runs fetch() and then judges it by the trace through sent() and
// by the file through names().
class FetchInn : public ::testing::Test {
  protected:
    // A value inherited from the shell must not reach the fetcher, so the variable is cleared
    // before each test.
    void SetUp() override { ::unsetenv("SOCKS_SERVER"); }

    // Runs one complete fetch on the worker thread. The trace file is set before start() so that
    // the first command is already in it, and the outcome is read after join(), when the worker
    // can no longer report to status.
    FetchOutcome fetch(const FetchArguments& args, RecordingStatus& status) {
        GroupFetcher fetcher(args, listFile(), status);
        fetcher.client().setTraceFile(dir.file("txrx_log"));
        EXPECT_TRUE(fetcher.start());
        EXPECT_TRUE(test::waitFor([&] { return !fetcher.running(); }));
        fetcher.join();
        return status.outcome();
    }
    std::string listFile() const { return dir.file("list"); }
    // True when the trace shows command sent in one piece.
    bool sent(const std::string& command) const {
        // The tx() heading stands directly before the dump, so the command has to begin a send to
        // match.
        return test::readFile(dir.file("txrx_log"))
                   .find("tx():\n" + hexDump(command.data(), command.size())) != std::string::npos;
    }

    // The names of the list file, after checking its first two lines.
    std::vector<std::string> names() {
        // The file is a date line, a count line and then one name per line, so the names start at
        // index 2. A file with fewer than two lines fails the expectation and gives an empty
        // vector, which keeps the indexing below in range.
        std::vector<std::string> all = lines(test::readFile(listFile()));
        EXPECT_GE(all.size(), 2u);
        if (all.size() < 2) return {};
        // "Jan 05 2001/010105 123456" has this shape: the readable date, a slash, then the date
        // and time that are sent with NEWGROUPS.
        EXPECT_TRUE(hasShape(all[0], "Aaa 00 0000/000000 000000")) << all[0];
        std::vector<std::string> result(all.begin() + 2, all.end());
        EXPECT_EQ(all[1], std::to_string(result.size()));
        // adjacent_find stops at the first pair whose left name is greater than or equal to the
        // right one, so "b", "a" and "a", "a" are both caught, and reaching end() means strictly
        // ascending.
        EXPECT_TRUE(std::adjacent_find(result.begin(), result.end(),
                                       std::greater_equal<std::string>()) == result.end())
            << "not ascending, or a name twice";
        return result;
    }
    static bool has(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Group names no other test of the run uses.
    static std::string unique(const char* what) {
        // The process id separates parallel test processes and the clock separates calls within
        // one process. The groups stay on the shared server, so a fixed name would already exist
        // on the next run.
        return "alt.fetch." + std::to_string(::getpid()) + "." +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "." +
               what;
    }

    test::TestDir dir;
};

// The first run finds no file and must ask for the full list; the second finds the date written by
// the first and must ask just for newer groups, merging them with the stored names.
TEST_F(FetchInn, FirstRunListsThenNewgroupsFromItsDateMerges) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    const std::string first = unique("first");
    const std::string second = unique("second");
    ASSERT_TRUE(test::innCtl("newgroup " + first));

    RecordingStatus run1;
    ASSERT_EQ(fetch(test::serverOnly(server), run1), FetchOutcome::Written) << run1.message();
    EXPECT_TRUE(sent("list\r\n"));
    std::vector<std::string> listed = names();
    EXPECT_TRUE(has(listed, "alt.test"));
    EXPECT_TRUE(has(listed, first));
    const std::optional<std::string> date = readGroupListStartDate(listFile());
    ASSERT_TRUE(date.has_value());

    // NEWGROUPS counts whole seconds: the new group must come after the date.
    const std::time_t written = std::time(nullptr);
    // The date in the file is no later than written. Waiting for the clock to pass that second
    // puts the creation of the second group strictly after both.
    ASSERT_TRUE(test::waitFor([&] { return std::time(nullptr) > written; }));
    ASSERT_TRUE(test::innCtl("newgroup " + second));
    // A name the server still carries but that NEWGROUPS will not repeat:
    // it stays because the stored names are merged.
    std::string edited = test::readFile(listFile()) + "zz.only.stored\n";
    // Raises the count on the second line to match the added name. The length replaced is that of
    // the old number, so a change from 99 to 100 does not eat the newline.
    edited.replace(edited.find('\n') + 1, std::to_string(listed.size()).size(),
                   std::to_string(listed.size() + 1));
    dir.write("list", edited);

    ::unlink(dir.file("txrx_log").c_str());
    // With the old trace removed, sent() can match nothing but commands of this second run.
    RecordingStatus run2;
    ASSERT_EQ(fetch(test::serverOnly(server), run2), FetchOutcome::Written) << run2.message();
    EXPECT_TRUE(sent("newgroups " + *date + "\r\n"));
    EXPECT_EQ(run2.steps()[1], "Updating Groups...");
    std::vector<std::string> merged = names();
    for (const std::string& name :
         {std::string("alt.test"), first, second, std::string("zz.only.stored")}) {
        EXPECT_TRUE(has(merged, name)) << name;
    }
}

TEST_F(FetchInn, NothingReceivedLeavesTheFileUnchanged) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    // A date a year ahead: no group of the shared server is newer.
    const std::string ahead = groupListDateLine(std::time(nullptr) + 366 * 24 * 3600);
    // The count and names are well formed, so the date alone decides what the fetcher asks for.
    const std::string stored = ahead + "\n2\nalt.kept\nalt.test\n";
    dir.write("list", stored);
    RecordingStatus status;
    EXPECT_EQ(fetch(test::serverOnly(server), status), FetchOutcome::NothingNew);
    EXPECT_EQ(test::readFile(listFile()), stored);
    // Only the part after the slash is sent: a line ending in "/010105 123456" gives "newgroups
    // 010105 123456".
    EXPECT_TRUE(sent("newgroups " + ahead.substr(ahead.find('/') + 1) + "\r\n"));
}

TEST_F(FetchInn, LogonWithThePasswordReader) {
    std::string server, user, password;
    QL_REQUIRE_PEER(server, "QL_INN_AUTH_SERVER");
    QL_REQUIRE_PEER(user, "QL_INN_USER");
    QL_REQUIRE_PEER(password, "QL_INN_PASS");
    const std::string old = "Jan 05 2001/010105 123456\n1\nalt.old\n";

    dir.write("list", old);
    RecordingStatus refused;
    // The login comes in through the two environment parameters, with the server as the single
    // argument.
    EXPECT_EQ(fetch(*parseFetchArguments({server}, user.c_str(), "wrong-password"), refused),
              FetchOutcome::LogonFailed);
    EXPECT_EQ(refused.message(), "Failed to logon user \"" + user + "\"");
    EXPECT_EQ(test::readFile(listFile()), old);
    // The trace must show the command with the password replaced by asterisks, one for each of its
    // 14 characters, and never the password itself.
    EXPECT_FALSE(sent("authinfo pass wrong-password\r\n"));
    EXPECT_TRUE(sent("authinfo pass **************\r\n"));

    ::unlink(listFile().c_str());
    // The dated file was removed above, so this run takes the full list and its names can include
    // alt.test.
    RecordingStatus accepted;
    EXPECT_EQ(fetch(*parseFetchArguments({server}, user.c_str(), password.c_str()), accepted),
              FetchOutcome::Written)
        << accepted.message();
    EXPECT_TRUE(has(names(), "alt.test"));
}

}  // namespace
}  // namespace ql

/*
 * Runs a harvest session inside a temporary directory and reports how it ended. SetUp points the
 * configuration and log there and routes port messages through the session, whose nonzero result
 * lands in `ended`. The harvest calls clear that value, start the session and poll until it
 * changes, and TearDown stops a session still running and waits for its threads.
 */
#include "tests/harvester/run/HarvestFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/ActivityLog.h"
#include "harvester/port/WindowMessages.h"
#include "tests/support/Sanitizers.h"

namespace ql::test {

void HarvestFixture::SetUp() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) oldCwd_ = cwd;
    // Must precede the mkdir calls below: their relative paths have to land where OutputDir and
    // PartsDir point.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    config.OutputDir = dir.path() + "/out/";
    config.PartsDir = dir.path() + "/parts/";
    config.LogFile = dir.file("log");
    config.LineCullAmount = 0;
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(mkdir("parts", 0755), 0);
    setLogFile(config.LogFile.c_str());
    setLogEnabled(1);

    state.configNotLoaded = 0;
    // A second of the engine's waits takes 10 ms here; under ThreadSanitizer,
    // whose threads run many times slower, 50 ms, so that a body still in
    // progress never looks like a stalled server.
#ifdef QL_TSAN
    state.setTimeScale(0.05);
#else
    state.setTimeScale(0.01);
#endif
    port.setMessageHandler([this](int message) {
        if (message == UM_SAVE_CONFIG) saves++;
        // Zero leaves `ended` alone, so messages after the final one don't erase the result.
        if (int end = session.handleMessage(message); end != 0) ended = end;
    });
}

void HarvestFixture::TearDown() {
    if (state.running) session.stop();
    // Threads, abandoned ones included, read what this fixture owns.
    EXPECT_TRUE(waitFor([this] { return session.liveThreads() == 0; }, std::chrono::seconds(60)))
        << "harvest threads still running";
    closeLog();
    setLogEnabled(0);
    if (!oldCwd_.empty()) (void)chdir(oldCwd_.c_str());
}

NodePtr HarvestFixture::addServer(const std::string& host, const std::string& login,
                                  const std::string& password) {
    return tree.addServer(host, login, password, config.LineCullAmount);
}

NodePtr HarvestFixture::addGroup(const NodePtr& server, const std::string& name, int32_t next,
                                 int32_t cullSize) {
    return tree.addGroup(name, server, cullSize, next);
}

bool HarvestFixture::go() {
    // Cleared before the start, or waitEnd would return at once with the previous run's result.
    ended = 0;
    return session.go() == kGoStarted;
}

int HarvestFixture::waitEnd(std::chrono::milliseconds deadline) {
    waitFor([this] { return ended != 0; }, deadline);
    return ended;
}

// Returns 0 both when the session doesn't start and when the deadline passes first.
int HarvestFixture::harvest(std::chrono::milliseconds deadline) {
    if (!go()) return 0;
    return waitEnd(deadline);
}

std::string HarvestFixture::log() {
    closeLog();
    return dir.read("log");
}

int HarvestFixture::logCount(const std::string& text) {
    std::string all = log();
    int n = 0;
    // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace ql::test

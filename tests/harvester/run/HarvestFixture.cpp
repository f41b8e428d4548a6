#include "tests/harvester/run/HarvestFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/ActivityLog.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/RunCommands.h"
#include "harvester/run/RunState.h"

namespace ql::test {

void HarvestFixture::SetUp() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    config.OutputDir = dir.path() + "/out/";
    config.PartsDir = dir.path() + "/parts/";
    config.LogFile = dir.file("log");
    config.LineCullAmount = 0;
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(mkdir("parts", 0755), 0);
    setLogFile(config.LogFile.c_str());
    setLogEnabled(1);

    RunState& state = runState();
    state.running = false;
    state.serverThread = 0;
    state.stoppingThread = 0;
    state.stopping = 0;
    state.loopsRemaining = -1;
    state.restartWait = 0;
    state.configNotLoaded = 0;
    state.bodyProgress = 0;
    state.articleProgress = 0;
    state.setTraceFile("");
    state.mainWindow = &port;
    // A second of the engine's waits takes 10 ms here.
    setTimeScale(0.01);

    control.window = &port;
    control.tree = &tree;
    control.config = &config;
    port.setMessageHandler([this](int message) {
        if (message == UM_SAVE_CONFIG) {
            saveConfiguration(control);
            saves++;
        } else if (message == UM_RUN_DONE || message == UM_RUN_STOPPED) {
            runEnded(control, message);
            ended = message;
        }
    });
}

void HarvestFixture::TearDown() {
    if (runState().running) stopCommand(control);
    // Threads, abandoned ones included, read what this fixture owns.
    EXPECT_TRUE(waitFor([] { return liveHarvestThreads() == 0; }, std::chrono::seconds(60)))
        << "harvest threads still running";
    runState().mainWindow = nullptr;
    setTimeScale(1.0);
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
    ended = 0;
    return goCommand(control) == kGoStarted;
}

int HarvestFixture::waitEnd(std::chrono::milliseconds deadline) {
    waitFor([this] { return ended != 0; }, deadline);
    return ended;
}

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
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace ql::test

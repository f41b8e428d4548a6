#include "harvester/run/ServerWalk.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/ActivityLog.h"
#include "common/InterruptibleWait.h"
#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/ConnectAttempts.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/Reporter.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "harvester/tree/ServerTree.h"
#include "nntp/NntpClient.h"
#include "platform/Clock.h"

namespace ql {
namespace {

constexpr int kConnectAttempts = 15;
constexpr int kNotRespondingMark = 120;
constexpr int kReplaceMark = 180;
constexpr int kSwitchSteps = 50;
constexpr int kGreetingSeconds = 30;

// Waits that stand for wall-clock seconds follow the time scale.
bool waitScaled(RunState& state, int64_t ms) {
    return interruptibleWait(state.scaledMs(ms), &state.running);
}

// A supervision step: ends as soon as the group thread is done, so that a
// group costs no idle time after its thread has finished.
void superviseStep(RunState& state, int64_t ms, GroupJob& job) {
    const int64_t end = monotonicMillis() + state.scaledMs(ms);
    while (job.done == 0 && state.running) {
        int64_t left = end - monotonicMillis();
        if (left <= 0) return;
        job.waitDone(std::min<int64_t>(left, 10));
    }
}

std::shared_ptr<NntpClient> makeClient(RunState& state, const std::string& host, bool compress) {
    NntpClient::Options options;
    options.compress = compress;
    options.running = &state.running;
    options.throttling = &state.throttling;
    options.resolver = state.resolver();
    // A server that accepts and never greets costs an attempt 30 s, as a
    // silent TLS handshake does.
    options.greetingTimeoutMs = state.scaledMs(int64_t{kGreetingSeconds} * 1000);
    return std::make_shared<NntpClient>(host.c_str(), 0, options);
}

// An opener thread's hold on the run: what its client's options point at
// lives on, and the thread counts as the run's.
struct RunHold {
    explicit RunHold(std::shared_ptr<HarvestRun> r) : run(std::move(r)), live(run->control) {}
    std::shared_ptr<HarvestRun> run;
    LiveThread live;
};

std::vector<std::shared_ptr<NntpClient>> clientsOf(
    const std::vector<std::shared_ptr<PoolOpening>>& openings) {
    std::vector<std::shared_ptr<NntpClient>> clients;
    for (const auto& opening : openings) {
        if (auto client = opening->client()) clients.push_back(std::move(client));
    }
    return clients;
}

class ServerWalk {
  public:
    // Members are set up in the order they are declared: run is copied and its control read before
    // report_ moves it away. Declaring report_ earlier would leave run empty for the others.
    explicit ServerWalk(std::shared_ptr<HarvestRun> run)
        : run_(run),
          control_(run->control),
          state_(control_.state),
          report_(std::move(run), nullptr) {}

    void run();

  private:
    bool live() const { return state_.running && report_.current(); }
    void status(ServerPhase phase) { report_.show(ServerState{phase, serverName_}); }

    // Returns true when the server was the last one and another pass starts.
    bool processServer(const NodePtr& server);
    enum class Connect { Skip, Connected, Stopped };
    Connect connect(const NodePtr& server);
    void walkGroups(const NodePtr& server);
    void supervise(std::shared_ptr<GroupJob>& job, NodePtr& switchedTo);
    static void interruptExtras(GroupJob& job);
    bool startGroupThread(const std::shared_ptr<GroupJob>& job);
    void replaceGroupThread(std::shared_ptr<GroupJob>& job);
    void switchGroup(std::shared_ptr<GroupJob>& job, bool& threadRunning, NodePtr& switchedTo,
                     int& quiet);
    void waitUntilDone(const GroupJob& job);
    bool restartCheck(const NodePtr& server);

    std::shared_ptr<HarvestRun> run_;
    RunControl& control_;
    RunState& state_;
    Reporter report_;
    // The settings published when the server's pass or its current group began.
    std::shared_ptr<const Config> settings_;
    std::shared_ptr<Decoder> decoder_;
    // The extra connections are made as client_ is.
    PoolOpening::Setup poolSetup() {
        PoolOpening::Setup setup;
        RunState* state = &state_;
        std::string host = serverName_;
        const bool compress = server_ != nullptr && server_->compress();
        setup.make = [state, host, compress] { return makeClient(*state, host, compress); };
        if (server_ != nullptr) {
            setup.login = server_->login();
            setup.password = server_->password();
        }
        std::shared_ptr<HarvestRun> run = run_;
        setup.hold = [run] { return std::make_shared<RunHold>(run); };
        setup.traceFile = state_.traceFile();
        setup.running = &state_.running;
        return setup;
    }
    void openExtras(const NodePtr& server);
    void dropExtras();

    std::shared_ptr<NntpClient> client_;
    // The extra connections open or opening between groups, for the next one.
    std::vector<std::shared_ptr<PoolOpening>> extras_;
    // client_ answered ready to its open (and took the login).
    bool clientReady_ = false;
    NodePtr server_;
    std::string serverName_;
};

void ServerWalk::run() {
    decoder_ = std::make_shared<Decoder>();
    report_.guarded([&] {
        run_->stats.runExtracted = 0;
        run_->stats.runExtractedBytes = 0;
        state_.lastYieldMs = monotonicMillis();
        state_.yieldFlag = 0;
    });
    // The tree is read directly: its reads are whole under its own lock.
    NodePtr server = control_.tree.firstServer();
    while (server != nullptr && live()) {
        bool again = processServer(server);
        server = again ? control_.tree.firstServer() : control_.tree.nextServer(server);
    }
    server_ = nullptr;
    run_->reportEnd(state_.running ? UM_RUN_DONE : UM_RUN_STOPPED);
    report_.guarded([] { closeLog(); });
    decoder_.reset();
}

bool ServerWalk::processServer(const NodePtr& server) {
    settings_ = control_.settings();
    server_ = server;
    serverName_ = server->name();
    status(ServerPhase::named);
    report_.guarded([&] { run_->stats.server = StatBlock(); });
    report_.counters(CounterSnapshot::Change::serverReset);
    status(ServerPhase::connecting);
    client_ = makeClient(state_, serverName_, server->compress());
    clientReady_ = false;
    run_->setServerConnection(client_);
    const Connect connected = connect(server);
    if (connected != Connect::Skip) {
        // Stopped during the attempts: disconnected without claiming a connection.
        if (connected == Connect::Connected) {
            status(ServerPhase::connected);
            report_.log("Connected to %s", serverName_.c_str());
            report_.logText(client_->greeting());
            openExtras(server);
            walkGroups(server);
        }
        report_.show(WindowTitle{WindowTitle::Kind::idle});
        status(ServerPhase::disconnecting);
        // A given-up run's group thread may still be in a receive on this
        // connection: its last owner closes it, never this thread under it.
        if (report_.current()) client_->close();
        dropExtras();
        if (state_.running) {
            report_.log("--------------------\nFinished\n--------------------");
            report_.logText(standardDateTime(std::time(nullptr)));
            status(ServerPhase::finished);
        } else {
            status(ServerPhase::disconnected);
        }
    }
    run_->setServerConnection(nullptr);
    client_.reset();
    return restartCheck(server);
}

// The extra connections start opening as soon as the first is ready (the
// server has taken it, and its log-in), for the first group to walk, so that
// they are in the group when its first articles are routed.
void ServerWalk::openExtras(const NodePtr& server) {
    const int total = server->connections();
    if (!clientReady_ || total <= 1 || serialFetch()) return;
    NodePtr group = control_.tree.firstGroup(server);
    while (group != nullptr && group->skip() != 0) group = control_.tree.nextGroup(group);
    if (group == nullptr) return;
    const std::string name = group->name();
    PoolOpening::Setup setup = poolSetup();
    for (int number = 2; number <= total; ++number) {
        extras_.push_back(PoolOpening::start(number, setup, name));
    }
}

void ServerWalk::dropExtras() {
    for (auto& extra : extras_) extra->interrupt();
    extras_.clear();
}

// Up to 15 attempts a second apart. Skip when the server is to be skipped.
ServerWalk::Connect ServerWalk::connect(const NodePtr& server) {
    ConnectAttempts tries(state_, kConnectAttempts, ConnectAttempts::Pause::fixed);
    while (tries.next() && live()) {
        int rc = client_->open();
        if (rc == 0) {
            // A failed TLS handshake (a refused certificate, a server without
            // TLS), a proxy's no and a name that is no server name fail the
            // same way again: no further attempts.
            const bool certainFailure = !client_->tlsFailure().empty() || client_->proxyRefused() ||
                                        !client_->isServerName();
            if (tries.last() || certainFailure || !state_.running) {
                if (state_.running) {
                    report_.guarded([&] { control_.noteServerFailure({serverName_, false, {}}); });
                }
                const std::string why = client_->connectFailure();
                report_.show(ServerState{ServerPhase::connectionFailed, serverName_, 0, why});
                report_.log("Error: DownloadThread - %s connection failed%s%s", serverName_.c_str(),
                            why.empty() ? "" : ": ", why.c_str());
                // The Group box named the last server's group: it says nothing of this one.
                report_.show(GroupState{GroupPhase::named, "Group"});
                return Connect::Skip;
            }
            const std::string why = client_->connectFailure();
            report_.show(ServerState{ServerPhase::noResponseRetrying, serverName_, 0, why});
            tries.wait();
            report_.log("Error: DownloadThread - %s not responding - retrying%s%s",
                        serverName_.c_str(), why.empty() ? "" : ": ", why.c_str());
            continue;
        }
        if (rc == 2) {
            status(ServerPhase::notReadyWaiting);
            tries.wait();
            report_.log("%s alive, but not ready to accept queries, waiting...",
                        serverName_.c_str());
            // After the last attempt the open connection is used as it is;
            // each group thread asks again.
            if (tries.last()) return Connect::Connected;
            continue;
        }
        client_->setTraceFile(state_.traceFile());
        std::string login = server->login(), password = server->password();
        if (!login.empty() && !password.empty()) {
            status(ServerPhase::login);
            if (!client_->login(login.c_str(), password.c_str())) {
                report_.guarded([&] { control_.noteServerFailure({serverName_, true, {}}); });
                status(ServerPhase::loginFailed);
                report_.log("Error: DownloadThread - login failed");
                if (report_.current()) showMessage(control_.window, *settings_, "Login Failed!");
                return Connect::Skip;
            }
            report_.log("Sending username & password - OK");
        } else {
            report_.log("No username & password needed");
        }
        clientReady_ = true;
        return Connect::Connected;
    }
    return Connect::Stopped;
}

void ServerWalk::walkGroups(const NodePtr& server) {
    NodePtr group = control_.tree.firstGroup(server);
    while (group != nullptr && live()) {
        NodePtr switchedTo;
        if (group->skip() == 0) {
            std::string name = group->name();
            report_.show(GroupState{GroupPhase::named, name});
            report_.guarded([&] { run_->stats.group = StatBlock(); });
            report_.counters(CounterSnapshot::Change::groupReset);
            report_.show(ArticleState{ArticlePhase::none});
            report_.show(ArticleSubject{ArticleSubject::Kind::cleared});
            report_.show(ArticleLines{true});
            report_.show(BodyRate{0, false});
            report_.show(BodyPercent{0});
            report_.show(WindowTitle{WindowTitle::Kind::group, name});
            settings_ = control_.settings();
            auto job = std::make_shared<GroupJob>();
            job->run = run_;
            job->settings = settings_;
            job->connection = client_;
            job->poolSetup = poolSetup();
            job->extras = std::move(extras_);
            // Woken by Stop before the group thread takes them over.
            run_->setJobPool(*job, clientsOf(job->extras));
            job->server = server;
            job->group = group;
            job->decoder = decoder_;
            job->parts = control_.partsStore(settings_->PartsDir);
            // The group before may have closed it (a lost connection, commands
            // left in flight): then the group thread opens its own.
            job->connectionReady = clientReady_ && !client_->isClosed();
            supervise(job, switchedTo);
            if (!report_.current()) return;
            // A connection the group thread had to open itself is ready now.
            if (job->done != 0 && job->connectionReady) clientReady_ = true;
            if (job->done != 0) extras_ = std::move(job->extras);
            if (job->result == GroupJob::kResultNoConnection) return;
            report_.send(UM_SAVE_CONFIG);
        }
        group = switchedTo != nullptr ? switchedTo : control_.tree.nextGroup(group);
    }
}

bool ServerWalk::startGroupThread(const std::shared_ptr<GroupJob>& job) {
    run_->setActiveJob(job);
    try {
        std::thread(processGroupThread, job).detach();
    } catch (const std::system_error&) {
        report_.log("Error: DownloadThread - cannot start group thread");
        report_.beep(200, 200);
        return false;
    }
    return true;
}

// The stuck thread is abandoned; its replacement gets a fresh connection,
// decoder and job record, and the rest of the server goes on with them.
void ServerWalk::replaceGroupThread(std::shared_ptr<GroupJob>& job) {
    run_->abandonJob(*job);
    client_ = makeClient(state_, serverName_, server_->compress());
    clientReady_ = false;
    run_->setServerConnection(client_);
    // The fresh client only takes the credentials here (no connection, no
    // traffic): the group thread opens it and logs in again when asked to.
    std::string login = server_->login(), password = server_->password();
    if (!login.empty() && !password.empty()) client_->login(login.c_str(), password.c_str());
    decoder_ = std::make_shared<Decoder>();
    auto fresh = std::make_shared<GroupJob>();
    fresh->run = run_;
    fresh->settings = job->settings;
    fresh->connection = client_;
    fresh->poolSetup = poolSetup();
    fresh->server = job->server;
    fresh->group = job->group;
    fresh->decoder = decoder_;
    fresh->parts = job->parts;
    job = std::move(fresh);
}

void ServerWalk::supervise(std::shared_ptr<GroupJob>& job, NodePtr& switchedTo) {
    RunState& state = state_;
    bool threadRunning = false;
    int quiet = 0;
    int32_t savedBody = 0, notedBody = 0;
    ArticleNumber savedArticle = 0;
    bool notResponding = false;
    while (job->done == 0 && live()) {
        if (!threadRunning) {
            if (!startGroupThread(job)) {
                interruptExtras(*job);
                return;
            }
            threadRunning = true;
            quiet = 0;
            savedBody = 0;
            savedArticle = 0;
        }
        int32_t body = state.bodyProgress;
        ArticleNumber article = state.articleProgress;
        if (body == savedBody && article == savedArticle) {
            quiet += 2;
            if (state.throttling != 0) quiet = 0;
            if (quiet == kNotRespondingMark) {
                notedBody = body;
                notResponding = true;
                report_.log("Error: DownloadThread - %s not responding", serverName_.c_str());
                status(ServerPhase::notResponding);
            } else if (quiet >= kReplaceMark && body == notedBody) {
                report_.log("Error: DownloadThread - no response from %s - re-connecting ",
                            serverName_.c_str());
                status(ServerPhase::reconnecting);
                report_.beep(200, 200);
                replaceGroupThread(job);
                report_.log("Error: DownloadThread - group thread not responding.  Terminated.");
                threadRunning = false;
                quiet = 0;
                savedBody = 0;
                savedArticle = 0;
            }
        } else {
            savedBody = body;
            savedArticle = article;
            quiet = 0;
            notedBody = 0;
            if (notResponding) {
                notResponding = false;
                report_.log("%s now responding", serverName_.c_str());
                status(ServerPhase::connected);
            }
        }
        for (int i = 0; i < 4 && threadRunning; ++i) {
            superviseStep(state_, 500, *job);
            if (control_.hasGotoGroup()) switchGroup(job, threadRunning, switchedTo, quiet);
        }
    }
    if (threadRunning) {
        waitUntilDone(*job);
    } else {
        interruptExtras(*job);
    }
}

// The openings of a job no group thread took over: nothing else ends them.
void ServerWalk::interruptExtras(GroupJob& job) {
    for (auto& extra : job.extras) extra->interrupt();
}

void ServerWalk::switchGroup(std::shared_ptr<GroupJob>& job, bool& threadRunning,
                             NodePtr& switchedTo, int& quiet) {
    RunState& state = state_;
    status(ServerPhase::switching);
    NodePtr target = control_.takeGotoGroup();
    if (target == nullptr) return;
    report_.log("Switching to group %s", target->name().c_str());
    job->stopRequest = 1;
    int32_t lastBody = state.bodyProgress;
    ArticleNumber lastArticle = state.articleProgress;
    for (int steps = 0; job->done == 0 && steps < kSwitchSteps && report_.current();) {
        job->waitDone(state.scaledMs(200));
        int32_t body = state.bodyProgress;
        ArticleNumber article = state.articleProgress;
        if (body > lastBody || article > lastArticle) {
            steps = 0;
        } else {
            ++steps;
        }
        lastBody = std::max(lastBody, body);
        lastArticle = std::max(lastArticle, article);
    }
    if (job->done == 0) {
        report_.beep(200, 200);
        replaceGroupThread(job);
        report_.log(
            "Error: DownloadThread - killed group thread after 10 seconds without response");
        threadRunning = false;
    }
    job->stopRequest = 0;
    quiet = 0;
    switchedTo = target;
}

// The connection and the decoder are not let go while the group thread may
// still use them; a thread that never ends is ended by the stop watch.
void ServerWalk::waitUntilDone(const GroupJob& job) {
    // Tests current() and not the run flag: after a Stop the flag is already down, but the thread
    // still needs time to finish.
    while (job.done == 0 && report_.current()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ServerWalk::restartCheck(const NodePtr& server) {
    RunState& state = state_;
    if (state.restartWait == 0 || !live()) return false;
    report_.guarded([&] {
        int32_t loops = state.loopsRemaining;
        if (loops != -1 && loops != 0) state.loopsRemaining = loops - 1;
    });
    int32_t loops = state.loopsRemaining;
    bool last = control_.tree.nextServer(server) == nullptr;
    if (!(loops == -1 || loops > 0) || !last || !live()) return false;
    for (int32_t left = state.restartWait; left >= 1; --left) {
        report_.show(ServerState{ServerPhase::restarting, serverName_, left});
        if (!live()) break;
        waitScaled(state_, 1000);
    }
    return true;
}

void ServerThread(std::shared_ptr<HarvestRun> run) {
    // Declared before the walk, so the thread is counted as alive until the walk and its members
    // are gone. The run parameter outlives both and keeps the control reachable for the final
    // count.
    LiveThread live(run->control);
    ServerWalk(run).run();
}

}  // namespace

std::shared_ptr<HarvestRun> startServerThread(const std::shared_ptr<RunControl>& control) {
    auto run = std::make_shared<HarvestRun>(control, newThreadId());
    // Registered before the thread starts, so the walk does not begin while another run is still
    // the current one; if the thread cannot be created, the entry is cleared again and the caller
    // gets null.
    control->setCurrentRun(run);
    try {
        std::thread(ServerThread, run).detach();
    } catch (const std::system_error&) {
        control->setCurrentRun(nullptr);
        return nullptr;
    }
    return run;
}

}  // namespace ql

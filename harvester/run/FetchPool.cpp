#include "harvester/run/FetchPool.h"

#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"

namespace ql {
namespace {

constexpr int kTooManyConnections = 502;
constexpr int kNotReady = 400;

}  // namespace

FetchPool::FetchPool(NntpClient& primary, bool serial, const std::atomic<bool>* running)
    : primary_(primary), running_(running) {
    fetches_.push_back(std::make_unique<PipelinedFetch>(primary.connection(), serial, running));
}

FetchPool::~FetchPool() {
    // The fetches first: their readers use the clients.
    fetches_.clear();
    primary_.connection().setTraceName(0);
    for (Extra& extra : extras_) extra.client->close();
    if (publish_) publish_({});
}

void FetchPool::grow(int total, const std::string& serverName, const std::string& group,
                     const std::string& login, const std::string& password, MakeClient make,
                     Publish publish) {
    if (serial() || total <= 1) return;
    total_ = total;
    serverName_ = serverName;
    group_ = group;
    login_ = login;
    password_ = password;
    publish_ = std::move(publish);
    primary_.connection().setTraceName(1);
    std::vector<Extra> opened;
    for (int number = 2; number <= total; ++number) {
        if (running_ != nullptr && !running_->load()) break;
        std::shared_ptr<NntpClient> client = make();
        // Published before the open, so that Stop interrupts a connect in progress.
        std::vector<std::shared_ptr<NntpClient>> all;
        for (const Extra& e : opened) all.push_back(e.client);
        all.push_back(client);
        if (publish_) publish_(all);
        if (openExtra(*client, number)) opened.push_back({client, number});
    }
    extras_ = std::move(opened);
    rebuild();
}

// Logged in and in the group; false (logged in one line) otherwise.
bool FetchPool::openExtra(NntpClient& client, int number) {
    // The client's own lines of a failed open would make a second line.
    std::string why;
    client.setTraceFile(primary_.connection().traceFile());
    client.connection().setTraceName(number);
    client.connection().setLogSink([&why](const std::string& line) {
        if (why.empty()) why = line;
    });
    const int rc = client.open();
    std::string refused;
    if (rc == 0) {
        refused = client.connectFailure().empty() ? "no connection" : client.connectFailure();
    } else if (rc == 2 || client.greetingCode() == kTooManyConnections ||
               client.greetingCode() == kNotReady) {
        refused =
            std::to_string(rc == 2 ? kNotReady : client.greetingCode()) + " " + client.greeting();
    } else if (!login_.empty() && !password_.empty() &&
               !client.login(login_.c_str(), password_.c_str())) {
        refused = "login failed";
    } else if (client.setGroup(group_.c_str()) == nullptr) {
        refused = "group not set";
    }
    client.connection().setLogSink(nullptr);
    if (refused.empty()) return true;
    client.close();
    if (log_) {
        log_("   Connection " + std::to_string(number) + " of " + std::to_string(total_) + " to " +
             serverName_ + " refused: " + refused);
    }
    return false;
}

void FetchPool::reopen() {
    std::vector<Extra> kept;
    for (Extra& extra : extras_) {
        if (!extra.client->isClosed() || openExtra(*extra.client, extra.number)) {
            kept.push_back(extra);
        }
    }
    if (kept.size() == extras_.size()) return;
    extras_ = std::move(kept);
    rebuild();
}

// The fetches of the extras anew (none holds commands: the walk reset them).
void FetchPool::rebuild() {
    fetches_.resize(1);
    for (const Extra& extra : extras_) {
        auto fetch = std::make_unique<PipelinedFetch>(extra.client->connection(), false, running_);
        if (!primary_.isXhdrSupported()) extra.client->connection().markXhdrUnsupported();
        fetches_.push_back(std::move(fetch));
    }
    routes_.clear();
    nextRoute_ = 0;
    if (log_) setLog(log_);
    if (whileWaiting_) setWhileWaiting(whileWaiting_);
    setBandwidthLimit(bandwidthLimit_);
    std::vector<std::shared_ptr<NntpClient>> all;
    for (const Extra& e : extras_) all.push_back(e.client);
    if (publish_) publish_(all);
}

void FetchPool::setLog(LogFunction log) {
    log_ = std::move(log);
    for (auto& fetch : fetches_) fetch->setLog(log_);
}

void FetchPool::setTraceFile(const std::string& path) {
    for (auto& fetch : fetches_) fetch->setTraceFile(path);
}

void FetchPool::setWhileWaiting(std::function<void()> f) {
    whileWaiting_ = std::move(f);
    for (auto& fetch : fetches_) fetch->setWhileWaiting(whileWaiting_);
}

double FetchPool::share(double limit) const {
    return limit > 0 ? limit / static_cast<double>(fetches_.size()) : limit;
}

void FetchPool::setBandwidthLimit(double bytesPerSecond) {
    bandwidthLimit_ = bytesPerSecond;
    for (auto& fetch : fetches_) fetch->setBandwidthLimit(share(bytesPerSecond));
}

bool FetchPool::isClosed() const {
    for (const auto& fetch : fetches_) {
        if (fetch->isClosed()) return true;
    }
    return false;
}

PipelinedFetch& FetchPool::route(long article) {
    if (fetches_.size() == 1) return *fetches_.front();
    if (!primary_.isXhdrSupported()) {
        for (Extra& extra : extras_) extra.client->connection().markXhdrUnsupported();
    }
    auto found = routes_.find(article);
    if (found == routes_.end()) {
        found = routes_.emplace(article, nextRoute_).first;
        nextRoute_ = (nextRoute_ + 1) % fetches_.size();
    }
    return *fetches_[found->second];
}

PipelinedFetch& FetchPool::headerFetch(long article) {
    return isXhdrSupported() ? *fetches_.front() : route(article);
}

std::optional<std::string> FetchPool::getHeader(long article) {
    // The walk has reached article: the routes of the ones before are done with.
    routes_.erase(routes_.begin(), routes_.lower_bound(article));
    return headerFetch(article).getHeader(article);
}

std::optional<std::string> FetchPool::getLongHead(long article) {
    return route(article).getLongHead(article);
}

std::optional<std::string> FetchPool::getBody(long article, long expectedLines,
                                              const ProgressCallback& progress,
                                              double bandwidthLimit) {
    return route(article).getBody(article, expectedLines, progress, share(bandwidthLimit));
}

void FetchPool::queue(Kind kind, long article, long expectedLines) {
    route(article).queue(kind, article, expectedLines);
}

FetchPool::Peek FetchPool::peekHeader(long article, std::string& text) {
    return headerFetch(article).peekHeader(article, text);
}

FetchPool::Peek FetchPool::peekHead(long article, int which, std::string& text) {
    return route(article).peekHead(article, which, text);
}

void FetchPool::reset() {
    for (auto& fetch : fetches_) fetch->reset();
    routes_.clear();
    nextRoute_ = 0;
}

}  // namespace ql

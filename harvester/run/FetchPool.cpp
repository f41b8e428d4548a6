#include "harvester/run/FetchPool.h"

#include <algorithm>

#include "nntp/NntpClient.h"
#include "platform/Clock.h"

namespace ql {

struct FetchPool::Connection {
    int number = 1;                      // as logged
    std::shared_ptr<NntpClient> client;  // an extra's (the primary is the walk's)
    std::unique_ptr<PipelinedFetch> fetch;
    size_t waiting = 0;  // articles routed here and not yet passed
    bool lost = false;
    ~Connection() {
        // The fetch first: its reader uses the client.
        fetch.reset();
        if (client) client->close();
    }
};

FetchPool::FetchPool(NntpClient& primary, bool serial, const std::atomic<bool>* running,
                     Clock clock)
    : primary_(primary),
      serial_(serial),
      running_(running),
      clock_(clock ? std::move(clock) : Clock(monotonicMillis)) {
    auto first = std::make_shared<Connection>();
    first->fetch = std::make_unique<PipelinedFetch>(primary.connection(), serial, running);
    live_.push_back(std::move(first));
}

FetchPool::~FetchPool() {
    // Nobody waits for an opener: one in a name lookup ends by itself.
    for (auto& opening : openings_) opening->interrupt();
    openings_.clear();
    routes_.clear();
    live_.clear();
    primary_.connection().setTraceName(0);
    if (publish_) publish_({});
}

PipelinedFetch& FetchPool::first() const {
    return *live_.front()->fetch;
}

void FetchPool::grow(int total, const std::string& serverName, const std::string& group,
                     PoolOpening::Setup setup, Openings carried, Publish publish) {
    if (serial_ || total <= 1) {
        for (auto& opening : carried) opening->interrupt();
        return;
    }
    total_ = total;
    serverName_ = serverName;
    group_ = group;
    setup_ = std::move(setup);
    publish_ = std::move(publish);
    // Read here, before the reader threads run: later changes come through setTraceFile.
    traceFile_ = primary_.connection().traceFile();
    setup_.traceFile = traceFile_;
    primary_.connection().setTraceName(1);
    for (auto& opening : carried) {
        // Fewer connections asked for than the group before had.
        if (opening->number() > total_) {
            opening->interrupt();
            continue;
        }
        opening->select(group_);
        openings_.push_back(std::move(opening));
    }
    poll();
}

void FetchPool::takeOver(const PoolOpening& opening) {
    // Interrupted by Stop or an abandon: nothing to say.
    if (opening.interrupted()) return;
    std::string refused = opening.refused();
    if (refused.empty() && opening.selected() != group_) refused = "group not set";
    if (!refused.empty()) {
        growAt_ = clock_() + kGrowAgainMs;
        if (refusedLogged_.insert(opening.number()).second) {
            lines_.push_back("   Connection " + std::to_string(opening.number()) + " of " +
                             std::to_string(total_) + " to " + serverName_ +
                             " refused: " + refused);
        }
        return;
    }
    auto c = std::make_shared<Connection>();
    c->number = opening.number();
    c->client = opening.client();
    if (!primary_.isXhdrSupported()) c->client->connection().markXhdrUnsupported();
    c->fetch = std::make_unique<PipelinedFetch>(c->client->connection(), false, running_);
    if (log_) c->fetch->setLog(log_);
    if (whileWaiting_) c->fetch->setWhileWaiting(whileWaiting_);
    c->fetch->setTraceFile(traceFile_);
    live_.push_back(std::move(c));
    setBandwidthLimit(bandwidthLimit_);
}

void FetchPool::poll() {
    if (serial_ || total_ <= 1) return;
    bool changed = false;
    size_t clients = 0;
    for (auto it = openings_.begin(); it != openings_.end();) {
        if (!(*it)->finished()) {
            // Made by its opener meanwhile: published for Stop.
            if ((*it)->client()) ++clients;
            ++it;
            continue;
        }
        takeOver(**it);
        it = openings_.erase(it);
        changed = true;
    }
    for (size_t i = 1; i < live_.size();) {
        if (live_[i]->fetch->isLost()) {
            failOver(live_[i]);  // takes it out of live_
            changed = true;
        } else {
            ++i;
        }
    }
    const bool running = running_ == nullptr || running_->load();
    if (running && clock_() >= growAt_ &&
        live_.size() + openings_.size() < static_cast<size_t>(total_)) {
        std::set<int> used;
        for (const auto& c : live_) used.insert(c->number);
        for (const auto& o : openings_) used.insert(o->number());
        for (int number = 2; number <= total_; ++number) {
            if (used.count(number) == 0)
                openings_.push_back(PoolOpening::start(number, setup_, group_));
        }
        changed = true;
    }
    if (changed || clients + live_.size() != published_) publish();
}

bool FetchPool::hasRoom() const {
    if (openings_.empty()) return true;
    for (const auto& c : live_) {
        if (c->waiting < kWhileOpening) return true;
    }
    return false;
}

void FetchPool::sayRefusals() {
    poll();
    for (const std::string& line : lines_) {
        if (log_) log_(line);
    }
    lines_.clear();
}

// The commands the lost connection had not answered whole go to the others,
// each article's together; the whole replies stay to be taken from it.
void FetchPool::failOver(ConnectionPtr lost) {
    lost->lost = true;
    live_.erase(std::find(live_.begin(), live_.end(), lost));
    setBandwidthLimit(bandwidthLimit_);
    const int64_t now = clock_();
    // A server that drops connection after connection gets a new one a minute.
    if (lastLoss_ >= 0 && now - lastLoss_ < kGrowAgainMs) {
        growAt_ = std::max(growAt_, now + kGrowAgainMs);
    }
    lastLoss_ = now;
    for (const PipelinedFetch::Queued& command : lost->fetch->takeUnanswered()) {
        auto found = routes_.find(command.article);
        if (found != routes_.end() && found->second == lost) {
            --lost->waiting;
            routes_.erase(found);
        }
        route(command.article)->fetch->queueInOrder(command);
    }
}

FetchPool::Openings FetchPool::handBack() {
    const bool running = running_ == nullptr || running_->load();
    reset();
    Openings carried;
    for (auto& opening : openings_) {
        if (!running) {
            opening->interrupt();
        } else if (!opening->finished() || opening->refused().empty()) {
            carried.push_back(std::move(opening));
        }
    }
    openings_.clear();
    for (size_t i = 1; i < live_.size(); ++i) {
        Connection& c = *live_[i];
        c.fetch.reset();
        if (running && !c.client->isClosed()) {
            carried.push_back(PoolOpening::ready(c.number, setup_, std::move(c.client), group_));
        }
    }
    live_.resize(1);
    publish();
    return carried;
}

void FetchPool::reopen() {
    for (size_t i = 1; i < live_.size();) {
        if (live_[i]->client->isClosed()) {
            live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    setBandwidthLimit(bandwidthLimit_);
    poll();
}

void FetchPool::publish() {
    if (!publish_) return;
    std::vector<std::shared_ptr<NntpClient>> all;
    for (const auto& c : live_) {
        if (c->client) all.push_back(c->client);
    }
    size_t opening = 0;
    for (const auto& o : openings_) {
        if (auto client = o->client()) {
            all.push_back(std::move(client));
            ++opening;
        }
    }
    published_ = live_.size() + opening;
    publish_(all);
}

void FetchPool::setXhdrBatchSize(int32_t size) {
    first().setXhdrBatchSize(size > 0 ? size * total_ : size);
}

void FetchPool::setLog(LogFunction log) {
    log_ = std::move(log);
    for (auto& c : live_) c->fetch->setLog(log_);
}

void FetchPool::setTraceFile(const std::string& path) {
    traceFile_ = path;
    for (auto& c : live_) c->fetch->setTraceFile(path);
}

void FetchPool::setWhileWaiting(std::function<void()> f) {
    whileWaiting_ = std::move(f);
    for (auto& c : live_) c->fetch->setWhileWaiting(whileWaiting_);
}

double FetchPool::share(double limit) const {
    return limit > 0 ? limit / static_cast<double>(live_.size()) : limit;
}

void FetchPool::setBandwidthLimit(double bytesPerSecond) {
    bandwidthLimit_ = bytesPerSecond;
    for (auto& c : live_) c->fetch->setBandwidthLimit(share(bytesPerSecond));
}

FetchPool::ConnectionPtr FetchPool::route(long article) {
    if (total_ <= 1) return live_.front();
    if (!primary_.isXhdrSupported()) {
        for (auto& c : live_) {
            if (c->client) c->client->connection().markXhdrUnsupported();
        }
    }
    auto found = routes_.find(article);
    if (found != routes_.end()) return found->second;
    // The one with the fewest articles waiting, the next in turn among equals.
    ConnectionPtr best;
    const size_t n = live_.size();
    for (size_t i = 0; i < n; ++i) {
        const ConnectionPtr& c = live_[(nextRoute_ + i) % n];
        if (!best || c->waiting < best->waiting) best = c;
    }
    nextRoute_ = (nextRoute_ + 1) % n;
    ++best->waiting;
    routes_.emplace(article, best);
    return best;
}

FetchPool::ConnectionPtr FetchPool::headerRoute(long article) {
    return isXhdrSupported() ? live_.front() : route(article);
}

FetchPool::ConnectionPtr FetchPool::awaitWhole(Kind kind, long article,
                                               const ProgressCallback* progress) {
    while (true) {
        poll();
        ConnectionPtr c = route(article);
        // The first connection's losses are the walk's.
        if (c == live_.front() || c->fetch->awaitReply(kind, article, progress)) return c;
        if (!c->lost) failOver(c);
        // Nothing of this article was handed on: it goes to another afresh.
        auto found = routes_.find(article);
        if (found != routes_.end() && found->second == c) {
            --c->waiting;
            routes_.erase(found);
        }
    }
}

bool FetchPool::getHeader(long article, Header& header) {
    // The walk has reached article: the routes of the ones before are done with.
    auto end = routes_.lower_bound(article);
    for (auto it = routes_.begin(); it != end; ++it) --it->second->waiting;
    routes_.erase(routes_.begin(), end);
    if (isXhdrSupported()) return first().getHeader(article, header);
    return awaitWhole(Kind::Head, article, nullptr)->fetch->getHeader(article, header);
}

std::optional<std::string> FetchPool::getLongHead(long article) {
    return awaitWhole(Kind::Head, article, nullptr)->fetch->getLongHead(article);
}

std::optional<std::string> FetchPool::getBody(long article, long expectedLines,
                                              const ProgressCallback& progress,
                                              double bandwidthLimit) {
    ConnectionPtr c = awaitWhole(Kind::Body, article, &progress);
    return c->fetch->getBody(article, expectedLines, progress, share(bandwidthLimit));
}

void FetchPool::recycle(std::string&& buffer) {
    // To the first connection's spares alone: kept by every connection, the
    // spare bodies would grow with the connections.
    first().recycle(std::move(buffer));
}

void FetchPool::queue(Kind kind, long article, long expectedLines) {
    poll();
    ConnectionPtr c = route(article);
    if (c->lost) {
        // Lost after whole replies of this article: the rest elsewhere.
        --c->waiting;
        routes_.erase(article);
        c = route(article);
    }
    c->fetch->queue(kind, article, expectedLines);
}

FetchPool::Peek FetchPool::peekHeader(long article, Header& header) {
    poll();
    if (isXhdrSupported()) return first().peekHeader(article, header);
    return route(article)->fetch->peekHeader(article, header);
}

void FetchPool::queueNextBatch(long groupLast) {
    if (isXhdrSupported()) first().queueNextBatch(groupLast);
}

FetchPool::Peek FetchPool::peekHead(long article, int which, std::string& text) {
    poll();
    return route(article)->fetch->peekHead(article, which, text);
}

void FetchPool::reset() {
    routes_.clear();
    for (auto& c : live_) {
        c->fetch->reset();
        c->waiting = 0;
    }
    nextRoute_ = 0;
}

}  // namespace ql

#include "harvester/run/FetchPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "nntp/NntpClient.h"
#include "platform/Clock.h"

namespace ql {

struct FetchPool::Connection {
    int number = 1;                      // as logged
    std::shared_ptr<NntpClient> client;  // an extra's (the primary is the walk's)
    std::unique_ptr<PipelinedFetch> fetch;
    size_t waiting = 0;  // articles routed here and not yet passed
    bool lost = false;
    bool primary = false;  // over the walk's own client
    ~Connection() {
        // The fetch first: its reader uses the client.
        fetch.reset();
        if (client && !primary) client->close();
    }
};

FetchPool::FetchPool(NntpClient& primary, bool serial, const std::atomic<bool>* running,
                     Clock clock)
    : primary_(primary),
      serial_(serial),
      running_(running),
      clock_(clock ? std::move(clock) : Clock(monotonicMillis)) {
    live_.push_back(makePrimary());
}

FetchPool::ConnectionPtr FetchPool::makePrimary() {
    auto c = std::make_shared<Connection>();
    c->primary = true;
    c->fetch = std::make_unique<PipelinedFetch>(primary_.connection(), serial_, running_);
    return c;
}

FetchPool::~FetchPool() {
    stopPrimaryOpening();
    // Nobody waits for an opener: one in a name lookup ends by itself.
    for (auto& opening : openings_) opening->interrupt();
    openings_.clear();
    routes_.clear();
    heldOn_.clear();
    lostPrimary_.reset();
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
    ConnectionPtr c;
    if (opening.number() == 1) {
        // The primary back: the first stays the one that has the XHDR walk.
        c = makePrimary();
        primaryOut_ = false;
        if (!isXhdrSupported()) primary_.connection().markXhdrUnsupported();
    } else {
        c = std::make_shared<Connection>();
        c->number = opening.number();
        c->client = opening.client();
        if (!isXhdrSupported()) c->client->connection().markXhdrUnsupported();
        c->fetch = std::make_unique<PipelinedFetch>(c->client->connection(), false, running_);
    }
    if (log_) c->fetch->setLog(log_);
    if (whileWaiting_) c->fetch->setWhileWaiting(whileWaiting_);
    c->fetch->setTraceFile(traceFile_);
    live_.push_back(std::move(c));
    setBandwidthLimit(bandwidthLimit_);
}

void FetchPool::poll() {
    if (serial_ || total_ <= 1 || ended_) return;
    bool changed = false;
    size_t clients = 0;
    for (auto it = openings_.begin(); it != openings_.end();) {
        if (!(*it)->finished()) {
            // Made by its opener meanwhile: published for Stop (the walk's own is not).
            if ((*it)->number() != 1 && (*it)->client()) ++clients;
            ++it;
            continue;
        }
        takeOver(**it);
        it = openings_.erase(it);
        changed = true;
    }
    // The first too, while another is left to take its commands.
    for (size_t i = 0; i < live_.size() && live_.size() > 1;) {
        if (live_[i]->fetch->isLost()) {
            failOver(live_[i]);  // takes it out of live_
            changed = true;
        } else {
            ++i;
        }
    }
    if (reopenPrimary()) changed = true;
    const bool running = running_ == nullptr || running_->load();
    if (running && clock_() >= growAt_ &&
        live_.size() + openings_.size() < static_cast<size_t>(total_)) {
        std::set<int> used;
        for (const auto& c : live_) used.insert(c->number);
        for (const auto& o : openings_) used.insert(o->number());
        for (int number = 2; number <= total_; ++number) {
            if (used.count(number) != 0) continue;
            openings_.push_back(PoolOpening::start(number, setup_, group_));
            changed = true;
        }
    }
    if (changed || clients + live_.size() != published_) publish();
}

bool FetchPool::hasRoom() const {
    const Connection* held = walkConnection();
    if (openings_.empty() && held == nullptr) return true;
    for (const auto& c : live_) {
        if (c.get() == held) continue;
        // While one is held, the others go no further ahead of it than a
        // round: the articles keep their turn over the connections.
        if (held != nullptr && c->waiting > held->waiting) continue;
        if (openings_.empty() || c->waiting < kWhileOpening) return true;
    }
    return false;
}

bool FetchPool::holdFor(long article) {
    walkArticle_ = 0;
    if (article == 0) return true;
    if (serial_ || total_ <= 1) return false;
    route(article);
    walkArticle_ = article;
    return true;
}

const FetchPool::Connection* FetchPool::walkConnection() const {
    if (walkArticle_ == 0) return nullptr;
    auto found = routes_.find(walkArticle_);
    return found != routes_.end() ? found->second.get() : nullptr;
}

void FetchPool::sayRefusals() {
    poll();
    for (const std::string& line : lines_) {
        if (log_) log_(line);
    }
    lines_.clear();
}

// The commands the lost connection had not answered whole go to the others;
// the whole replies stay to be taken from it (heldOn_ when another command
// of their article went elsewhere). The
// first lost, the next one is first: its XHDR walk starts at the walk's
// next header (it is in the group already); the lost batch is not asked again.
void FetchPool::failOver(ConnectionPtr lost) {
    lost->lost = true;
    const int32_t batch = first().xhdrBatchSize();
    const bool wasFirst = lost == live_.front();
    live_.erase(std::find(live_.begin(), live_.end(), lost));
    if (wasFirst) first().setXhdrBatchSize(batch);
    if (lost->primary) {
        lostPrimary_ = lost;
        primaryOut_ = true;
    }
    setBandwidthLimit(bandwidthLimit_);
    const int64_t now = clock_();
    // A server that drops connection after connection gets a new one a minute.
    if (lastLoss_ >= 0 && now - lastLoss_ < kGrowAgainMs) {
        growAt_ = std::max(growAt_, now + kGrowAgainMs);
    }
    lastLoss_ = now;
    for (const PipelinedFetch::Queued& command : lost->fetch->takeUnanswered()) {
        moveOff(command.article, lost);
        route(command.article)->fetch->queueInOrder(command);
    }
}

void FetchPool::moveOff(long article, const ConnectionPtr& lost) {
    auto found = routes_.find(article);
    if (found == routes_.end() || found->second != lost) return;
    --lost->waiting;
    routes_.erase(found);
    // A reply of it taken whole before the loss is taken from there: asked
    // again elsewhere, it would pass over the commands queued there after it.
    // A second loss must not hide an earlier holder of a whole reply.
    auto held = heldOn_.find(article);
    if (held != heldOn_.end() && (held->second->fetch->holdsWhole(Kind::Head, article) ||
                                  held->second->fetch->holdsWhole(Kind::Body, article))) {
        return;
    }
    heldOn_[article] = lost;
}

FetchPool::ConnectionPtr FetchPool::holder(Kind kind, long article) {
    auto found = heldOn_.find(article);
    if (found == heldOn_.end() || !found->second->fetch->holdsWhole(kind, article)) return nullptr;
    return found->second;
}

// Once the walk has taken every reply it held, its fetch is gone and the
// primary free to be opened again, as an extra is replaced.
bool FetchPool::reopenPrimary() {
    if (!primaryOut_ || (lostPrimary_ && lostPrimary_.use_count() > 1)) return false;
    lostPrimary_.reset();
    for (const auto& o : openings_) {
        if (o->number() == 1) return false;
    }
    const bool running = running_ == nullptr || running_->load();
    if (!running || clock_() < growAt_) return false;
    // Not owned: the walk's client, never handed on or published (the run
    // wakes it on Stop as the walk's).
    auto opening = PoolOpening::ready(
        1, setup_, std::shared_ptr<NntpClient>(std::shared_ptr<NntpClient>(), &primary_), "");
    opening->select(group_);
    openings_.push_back(std::move(opening));
    return true;
}

// The walk is to use the primary itself: an opening of it is waited for.
void FetchPool::stopPrimaryOpening() {
    auto it = std::find_if(openings_.begin(), openings_.end(),
                           [](const auto& o) { return o->number() == 1; });
    if (it == openings_.end()) return;
    std::shared_ptr<PoolOpening> opening = *it;
    openings_.erase(it);
    // Not interrupted: that would refuse the walk's own open for good. An
    // abort finds no socket during the name lookup or between two addresses
    // (and a GROUP's reply has no bound): it is repeated until the opener is
    // done, which leaves nothing behind for the walk's own open.
    const bool done = opening->finished();
    while (!opening->finished()) {
        primary_.connection().abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Opened and in the group, it is the next group's as it is.
    if (!done || !opening->refused().empty() || opening->selected() != group_) primary_.close();
}

FetchPool::Openings FetchPool::handBack() {
    const bool running = running_ == nullptr || running_->load();
    stopPrimaryOpening();
    Openings carried;
    // Before the reset, which may wait for a reader until Stop wakes it.
    for (auto& opening : openings_) {
        if (!running) {
            opening->interrupt();
        } else if (!opening->finished() || opening->refused().empty()) {
            carried.push_back(std::move(opening));
        }
    }
    openings_.clear();
    reset();
    for (auto& c : live_) {
        if (c->primary) continue;
        c->fetch.reset();
        if (running && !c->client->isClosed()) {
            carried.push_back(PoolOpening::ready(c->number, setup_, std::move(c->client), group_));
        }
    }
    live_.clear();
    live_.push_back(makePrimary());
    primaryOut_ = false;
    publish();
    return carried;
}

void FetchPool::reopen() {
    std::vector<ConnectionPtr> kept;
    // The walk has opened the primary again: the first, as at the start.
    if (primaryOut_) {
        kept.push_back(makePrimary());
        if (log_) kept.back()->fetch->setLog(log_);
        if (whileWaiting_) kept.back()->fetch->setWhileWaiting(whileWaiting_);
        primaryOut_ = false;
    }
    for (ConnectionPtr& c : live_) {
        if (c->primary || !(c->lost || c->client->isClosed())) kept.push_back(std::move(c));
    }
    live_ = std::move(kept);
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
        if (o->number() == 1) continue;  // the walk's own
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
    setup_.traceFile = path;  // for the openings still to come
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
    if (!isXhdrSupported()) {
        for (auto& c : live_) {
            if (c->client) c->client->connection().markXhdrUnsupported();
        }
    }
    auto found = routes_.find(article);
    if (found != routes_.end()) return found->second;
    // The one with the fewest articles waiting, the next in turn among equals
    // (not the one held for the walk while there are others).
    ConnectionPtr best;
    const size_t n = live_.size();
    const Connection* held = n > 1 ? walkConnection() : nullptr;
    for (size_t i = 0; i < n; ++i) {
        const ConnectionPtr& c = live_[(nextRoute_ + i) % n];
        if (c.get() == held) continue;
        if (!best || c->waiting < best->waiting) best = c;
    }
    if (!best) best = live_.front();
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
        if (ConnectionPtr held = holder(kind, article)) return held;
        ConnectionPtr c = route(article);
        // The last connection's losses are the walk's.
        if ((live_.size() == 1 && c == live_.front()) || article == 0 ||
            c->fetch->awaitReply(kind, article, progress)) {
            return c;
        }
        if (!c->lost && live_.size() > 1) failOver(c);
        // Nothing of this article was handed on: it goes to another afresh.
        moveOff(article, c);
    }
}

bool FetchPool::getHeader(long article, Header& header) {
    // The walk has reached article: the routes of the ones before are done with.
    auto end = routes_.lower_bound(article);
    for (auto it = routes_.begin(); it != end; ++it) --it->second->waiting;
    routes_.erase(routes_.begin(), end);
    heldOn_.erase(heldOn_.begin(), heldOn_.lower_bound(article));
    if (!isXhdrSupported()) {
        // The full header straight: a connection lost before it learnt that
        // XHDR is refused would look the article up in its XHDR cache.
        header = Header{};
        header.text = awaitWhole(Kind::Head, article, nullptr)->fetch->getLongHead(article);
        return header.text.has_value();
    }
    while (true) {
        // Held here: a loss seen while it waits takes it out of live_.
        ConnectionPtr c = live_.front();
        const bool found = c->fetch->getHeader(article, header);
        if (found && !header.text && std::find(live_.begin(), live_.end(), c) == live_.end()) {
            // Failed over while it waited: the subject's table goes with c.
            Header pair = header;
            header.text = PipelinedFetch::textOf(std::move(pair));
        }
        if (found || !c->fetch->isClosed()) return found;
        // The batch was lost with the first: the next one asks for it.
        if (c == live_.front()) {
            if (live_.size() == 1) return found;  // the walk's reconnect
            failOver(c);
        }
    }
}

std::optional<std::string> FetchPool::getHeader(long article) {
    Header header;
    if (!getHeader(article, header)) return std::nullopt;
    return PipelinedFetch::textOf(std::move(header));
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
        moveOff(article, c);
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
    stopPrimaryOpening();
    routes_.clear();
    walkArticle_ = 0;
    heldOn_.clear();
    lostPrimary_.reset();
    for (auto& c : live_) {
        c->fetch->reset();
        c->waiting = 0;
    }
    nextRoute_ = 0;
}

}  // namespace ql

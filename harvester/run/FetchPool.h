#pragma once
// The group walk's commands over one or more connections to the server, each
// its own NntpClient and PipelinedFetch. The XHDR walk goes over the first
// (the server thread's client); each article's HEAD and BODY go to one
// connection, chosen when its first command is queued (the one with the
// fewest articles waiting) and kept until the walk has passed it. Each
// connection gets its commands in the walk's order, so the walk, taking an
// article's replies from its own connection, sees every reply in the order a
// single connection gives them.
//
// The extra connections are opened in the background (PoolOpening), each on
// a thread of its own that nobody waits for, while the walk goes on over the
// ones it has; one that is ready takes articles from the next one queued.
// Those still opening at the group's end go on to the next group with the
// open ones. One refused at the greeting (400,
// 502) or failing to open is logged in one line (the first time in the
// group) and tried again no sooner than a minute later. An extra lost in
// flight hands the commands it had not answered whole to the others, in
// article order, and is replaced; the walk does not see it. So does the
// first: the next one becomes the first (the XHDR walk's, in the group
// already), and the primary is opened again once the walk has taken the
// replies it had whole. Only the last connection lost is the walk's (its
// reconnect makes the primary the first again and opens the others).
//
// Threads: the group thread, but for the openers (each uses only its own
// client until the group thread takes it over); every client is published
// to the run so that Stop and an abandon interrupt it, but the primary's
// opening (the run wakes the primary itself): it is not interrupted but
// waited for before the walk uses the primary again (reset, handBack).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harvester/run/PoolOpening.h"
#include "nntp/PipelinedFetch.h"

namespace ql {

class NntpClient;

class FetchPool {
  public:
    using Kind = PipelinedFetch::Kind;
    using Peek = PipelinedFetch::Peek;
    using LogFunction = PipelinedFetch::LogFunction;
    using Openings = std::vector<std::shared_ptr<PoolOpening>>;
    // Receives the extra clients whenever they change (for Stop).
    using Publish = std::function<void(const std::vector<std::shared_ptr<NntpClient>>&)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kGrowAgainMs = 60 * 1000;

    FetchPool(NntpClient& primary, bool serial, const std::atomic<bool>* running,
              Clock clock = nullptr);
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // Takes over the extras carried (open or opening; each selects group)
    // and starts opening the rest of total - 1, each to be logged in and in
    // group. Nothing in serial mode (the carried ones are interrupted).
    void grow(int total, const std::string& serverName, const std::string& group,
              PoolOpening::Setup setup, Openings carried, Publish publish);
    // At the group's end: the extras still opening and those open with
    // nothing in flight, taken out of the pool (the rest are closed). After
    // Stop none: all are interrupted.
    Openings handBack();
    // After the walk's reconnect: the extras that were lost are opened again.
    void reopen();
    // The connections in use (the first among them).
    size_t connections() const { return live_.size(); }
    // Takes over the extras opened meanwhile, hands on the commands of lost
    // ones, starts the openings that are due (the calls below do it too).
    void poll();
    // poll(), then the lines of refusals: the walk calls it between articles.
    void sayRefusals();
    // Whether the look-ahead may route another article now: while extras are
    // opening, each connection takes a few articles only. The walk takes
    // them in order, so a run of articles on the first connection would be
    // received one after another while the others wait for the walk.
    bool hasRoom() const;
    static constexpr size_t kWhileOpening = 2;
    // While the walk has not asked for all of article's commands, its
    // connection (chosen now when it has none) takes no later article; the
    // others do. 0 ends it. False when there is no other connection to take
    // them (one connection, serial): nothing may pass the article.
    bool holdFor(long article);

    bool serial() const { return first().serial(); }
    void setLog(LogFunction log);
    void setWhileWaiting(std::function<void()> f);
    // Every connection writes the trace, into the one file; with more than
    // one each record names its connection (NntpConnection::setTraceName).
    void setTraceFile(const std::string& path);
    // Shared evenly among the connections.
    void setBandwidthLimit(double bytesPerSecond);
    // The XHDR batch, times the connections asked for: the look-ahead needs
    // the headers of each connection's next articles.
    void setXhdrBatchSize(int32_t size);
    bool isXhdrSupported() const { return first().isXhdrSupported(); }
    // The first connection is gone (a reply taken was missing for it).
    bool isClosed() const { return first().isClosed(); }

    using Header = PipelinedFetch::Header;
    bool getHeader(long article, Header& header);
    // The same as text (PipelinedFetch's).
    std::optional<std::string> getHeader(long article);
    std::optional<std::string> getLongHead(long article);
    std::optional<std::string> getBody(long article, long expectedLines,
                                       const ProgressCallback& progress, double bandwidthLimit);
    void recycle(std::string&& buffer);

    void queue(Kind kind, long article, long expectedLines = 0);
    Peek peekHeader(long article, Header& header);
    // The next XHDR batch, on the first connection (PipelinedFetch's).
    void queueNextBatch(long groupLast);
    Peek peekHead(long article, int which, std::string& text);
    void reset();
    // The walk has given the group up: no connection is opened or failed
    // over any more (the refusals are still said).
    void end() { ended_ = true; }

  private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    PipelinedFetch& first() const;
    // The connection of article's HEAD and BODY (chosen now when it has none).
    ConnectionPtr route(long article);
    // The connection held for the walk's article (null: none).
    const Connection* walkConnection() const;
    // The header commands of article without XHDR go with its other commands.
    ConnectionPtr headerRoute(long article);
    // Waits on an extra's reply until it is whole, handing on what the
    // connection lost meanwhile; the connection that has it.
    ConnectionPtr awaitWhole(Kind kind, long article, const ProgressCallback* progress);
    void takeOver(const PoolOpening& opening);
    void failOver(ConnectionPtr lost);
    // The lost primary, once the walk is done with it, opened again (true:
    // an opening started).
    bool reopenPrimary();
    void stopPrimaryOpening();
    ConnectionPtr makePrimary();
    // The lost connection that holds article's reply of kind whole (its
    // other commands went elsewhere), or nothing.
    ConnectionPtr holder(Kind kind, long article);
    // article's route off lost (when it is there), what it holds kept in heldOn_.
    void moveOff(long article, const ConnectionPtr& lost);
    void publish();
    double share(double limit) const;

    NntpClient& primary_;
    const bool serial_;
    const std::atomic<bool>* running_;
    Clock clock_;
    std::vector<ConnectionPtr> live_;  // [0]: the primary's
    Openings openings_;
    size_t published_ = 0;  // clients in the last publish
    // Articles queued and not yet passed, with their connection (a lost one
    // keeps the articles whose replies it has whole).
    std::map<long, ConnectionPtr> routes_;
    // Articles moved off a lost connection that still holds replies of theirs.
    std::map<long, ConnectionPtr> heldOn_;
    ConnectionPtr lostPrimary_;  // lost, until the walk has passed its articles
    bool primaryOut_ = false;    // the primary is not among live_
    bool ended_ = false;
    size_t nextRoute_ = 0;
    long walkArticle_ = 0;  // see holdFor
    LogFunction log_;
    std::function<void()> whileWaiting_;
    double bandwidthLimit_ = 0.0;
    int total_ = 1;
    int64_t growAt_ = 0;     // no opening before (after a refusal)
    int64_t lastLoss_ = -1;  // when an extra was last lost
    std::set<int> refusedLogged_;
    std::vector<std::string> lines_;  // refusals not yet logged
    std::string serverName_, group_;
    std::string traceFile_;  // the group thread's copy of the server's trace path
    PoolOpening::Setup setup_;
    Publish publish_;
};

}  // namespace ql

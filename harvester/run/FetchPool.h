#pragma once
// The group walk's commands over one or more connections to the server, each
// its own NntpClient and PipelinedFetch. The XHDR walk goes over the first
// (the server thread's client); each article's HEAD and BODY go to one
// connection, chosen when its first command is queued (round-robin) and kept
// until the walk has passed it. Each connection gets its commands in the
// walk's order, so the walk, taking an article's replies from its own
// connection, sees every reply in the order a single connection gives them.
//
// Extra connections are opened once for the group; one refused at the
// greeting (400, 502) or failing to open is logged in one line and left out
// for the rest of the group. A lost one is opened again with the first on
// the walk's reconnect.
//
// Threads: the group thread alone; the extra clients are also published to
// the run so that Stop and an abandon interrupt them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nntp/PipelinedFetch.h"

namespace ql {

class NntpClient;

class FetchPool {
  public:
    using Kind = PipelinedFetch::Kind;
    using Peek = PipelinedFetch::Peek;
    using LogFunction = PipelinedFetch::LogFunction;
    // A fresh, unopened client to the same server (same options and login).
    using MakeClient = std::function<std::shared_ptr<NntpClient>()>;
    // Receives the extra clients whenever they change (for Stop).
    using Publish = std::function<void(const std::vector<std::shared_ptr<NntpClient>>&)>;

    FetchPool(NntpClient& primary, bool serial, const std::atomic<bool>* running);
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // Opens up to total - 1 extra connections, each logged in and in group.
    // Nothing in serial mode.
    void grow(int total, const std::string& serverName, const std::string& group,
              const std::string& login, const std::string& password, MakeClient make,
              Publish publish);
    // After the walk's reconnect: the extras that were lost are opened again.
    void reopen();
    size_t connections() const { return fetches_.size(); }

    bool serial() const { return fetches_.front()->serial(); }
    void setLog(LogFunction log);
    void setWhileWaiting(std::function<void()> f);
    // Every connection writes the trace, into the one file; with more than
    // one each record names its connection (NntpConnection::setTraceName).
    void setTraceFile(const std::string& path);
    // Shared evenly among the connections.
    void setBandwidthLimit(double bytesPerSecond);
    void setXhdrBatchSize(int32_t size) { fetches_.front()->setXhdrBatchSize(size); }
    bool isXhdrSupported() const { return fetches_.front()->isXhdrSupported(); }
    // A reply taken on any connection was missing because it is gone.
    bool isClosed() const;

    std::optional<std::string> getHeader(long article);
    std::optional<std::string> getLongHead(long article);
    std::optional<std::string> getBody(long article, long expectedLines,
                                       const ProgressCallback& progress, double bandwidthLimit);
    void recycle(std::string&& buffer) { fetches_.front()->recycle(std::move(buffer)); }

    void queue(Kind kind, long article, long expectedLines = 0);
    Peek peekHeader(long article, std::string& text);
    Peek peekHead(long article, int which, std::string& text);
    void reset();

  private:
    struct Extra {
        std::shared_ptr<NntpClient> client;
        int number = 0;  // 2.. as logged
    };
    // The connection of article's HEAD and BODY.
    PipelinedFetch& route(long article);
    // The header commands of article without XHDR go with its other commands.
    PipelinedFetch& headerFetch(long article);
    bool openExtra(NntpClient& client, int number);
    void rebuild();
    double share(double limit) const;

    NntpClient& primary_;
    const std::atomic<bool>* running_;
    std::vector<std::unique_ptr<PipelinedFetch>> fetches_;  // [0]: the primary's
    std::vector<Extra> extras_;                             // fetches_[i + 1]'s
    std::map<long, size_t> routes_;
    size_t nextRoute_ = 0;
    LogFunction log_;
    std::function<void()> whileWaiting_;
    double bandwidthLimit_ = 0.0;
    int total_ = 1;
    std::string serverName_, group_, login_, password_;
    Publish publish_;
};

}  // namespace ql

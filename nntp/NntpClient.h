#pragma once
// The session commands the system sends to one news server (log-in, GROUP,
// LIST, NEWGROUPS), each over the client's NntpConnection; the article
// commands go over the same connection through PipelinedFetch.
//
// Threads: one thread uses a client at a time (the server thread, then the
// group thread it lends it to); interrupt() may come from any thread.
//
// The harvester's client writes the activity log; the fetcher's client
// (Variant::Fetcher) writes none and accepts more group lines (see
// getGroupList).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nntp/NntpConnection.h"

namespace ql {

class NewsGroup;

class NntpClient {
  public:
    using Options = NntpOptions;

    // As NntpConnection's (the name, its port and nntps://).
    explicit NntpClient(const char* host, uint16_t port = 0, NntpOptions options = NntpOptions());

    // The connection the commands go over, for PipelinedFetch and the pool
    // (and for what the connection alone knows: its name, port, limit).
    NntpConnection& connection() { return connection_; }
    const NntpConnection& connection() const { return connection_; }

    // ---- the connection's, for the run and the fetcher that open and watch it

    // 0 failed, 1 connected, 2 the server said 400 (see NntpConnection::open).
    int open() { return connection_.open(); }
    void close() { connection_.close(); }
    bool isClosed() const { return connection_.isClosed(); }
    // Thread-safe: wakes a blocked receive; later open() calls fail.
    void interrupt() { connection_.interrupt(); }
    const std::string& greeting() const { return connection_.greeting(); }
    int greetingCode() const { return connection_.greetingCode(); }
    const std::string& tlsFailure() const { return connection_.tlsFailure(); }
    const std::string& connectFailure() const { return connection_.connectFailure(); }
    bool isServerName() const { return connection_.isServerName(); }
    bool proxyRefused() const { return connection_.proxyRefused(); }
    // Empty switches the trace off.
    void setTraceFile(const std::string& path) { connection_.setTraceFile(path); }
    bool isXhdrSupported() const { return connection_.isXhdrSupported(); }

    // ---- NNTP commands -----------------------------------------------------

    // AUTHINFO USER/PASS; see NntpConnection::login.
    bool login(const char* user, const char* password) { return connection_.login(user, password); }

    // GROUP; the group as the server reported it, or nothing.
    std::unique_ptr<NewsGroup> setGroup(const char* group);

    // LIST (startDate null) or NEWGROUPS startDate ("yymmdd hhmmss"): each
    // accepted group line, without its CR LF, goes to onLine on the calling
    // thread (no list is kept: lists run to millions of groups); returns how
    // many; progress, when given, follows the count as it grows. *complete
    // (when given) is set to whether the reply ended with its "." line:
    // false when the connection dropped, a receive failed or interrupt()
    // came first.
    int getGroupList(std::atomic<int32_t>* progress, const char* startDate,
                     const std::function<void(std::string_view)>& onLine, bool* complete);

  private:
    NntpVariant variant_;
    NntpConnection connection_;
};

}  // namespace ql

#pragma once
// The article commands of one group walk over one NntpConnection, with several
// commands in flight (RFC 3977 pipelining) and the replies received by a
// reader thread of its own while the caller works on earlier ones.
//
// The caller (the group thread) asks for replies in its own order
// (getHeader, getLongHead, getBody) and may queue
// the commands of later articles ahead (queue); a reply asked for is the
// reply of its own command. A queued command that the caller passes over (it
// asks for a later article, or for another command of the same article) is
// dropped: when it was not sent yet it never is; when it was, its reply is
// read and thrown away. A reply asked for that was not queued is queued then.
//
// The window: a command goes out while the bodies in flight and the bodies
// received but not yet taken are at most maxBodies and their bytes (a body in
// flight estimated from its line count) at most maxBytes; one command is
// always allowed when nothing is in flight or waiting.
//
// Serial mode: a window of one command (each goes out after the reply of the
// one before), queue() does nothing; the same path otherwise.
//
// Threads: every call but the connection's interrupt() comes from one thread.
// While the reader runs it alone uses the connection; the connection's log lines of a
// reply go to the caller's log function when that reply is taken, so that
// they stand where the serial walk would have written them. A connection lost
// in flight shows (isClosed) only once a reply the caller takes is missing
// for it. Ending the fetch (reset, destruction) with commands in flight shuts
// the connection down and closes it: their replies would meet the next owner.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nntp/NntpConnection.h"

namespace ql {

class PipelinedFetch {
  public:
    enum class Kind { Head, Body, XhdrLines, XhdrSubject };
    struct Limits {
        size_t maxBytes = size_t{8} << 20;
        size_t maxBodies = 16;
        size_t bytesPerLine = 130;
    };
    using LogFunction = std::function<void(const std::string&)>;
    static constexpr int32_t kDefaultXhdrBatch = 16;

    // running: the run flag (cleared: a body stops at its next checkpoint); may be null.
    PipelinedFetch(NntpConnection& connection, bool serial, const std::atomic<bool>* running,
                   Limits limits);
    PipelinedFetch(NntpConnection& connection, bool serial, const std::atomic<bool>* running)
        : PipelinedFetch(connection, serial, running, Limits()) {}
    ~PipelinedFetch();
    PipelinedFetch(const PipelinedFetch&) = delete;
    PipelinedFetch& operator=(const PipelinedFetch&) = delete;

    bool serial() const { return serial_; }
    // Where the connection's log lines of a taken reply go (default: the activity log).
    void setLog(LogFunction log) { log_ = std::move(log); }
    // Runs while a call waits for a reply, every few milliseconds (the
    // caller's look-ahead); it may queue commands.
    void setWhileWaiting(std::function<void()> f) { whileWaiting_ = std::move(f); }

    void setTraceFile(const std::string& path);
    void setBandwidthLimit(double bytesPerSecond);
    // The XHDR batch size (the group thread sets HeaderCacheSize); negative
    // counts as 0, which makes every article a miss.
    void setXhdrBatchSize(int32_t size);
    int32_t xhdrBatchSize() const { return batchSize_; }
    bool isXhdrSupported() const { return connection_.isXhdrSupported(); }
    // Serial: the connection's. Otherwise: a reply taken was missing because the
    // connection is gone (until reset).
    bool isClosed() const;

    // An article's header: the XHDR pair from the cache (subject a view into
    // it, good until the next call of this fetch), or, when the server has
    // no XHDR, the full header in text.
    struct Header {
        std::int32_t lines = 0;
        std::string_view subject;
        std::optional<std::string> text;
    };
    // The header from the XHDR cache, or the full header when the server has
    // no XHDR; false when the article is gone, or when the connection broke
    // off during the batch (then isClosed(), nothing is cached, and the
    // article is not taken as cancelled).
    bool getHeader(long article, Header& header);
    // The same as text: "Lines: %d\r\nSubject: %s\r\n" for an XHDR pair.
    std::optional<std::string> getHeader(long article);
    static std::string textOf(Header&& header);
    // HEAD: the header lines as received (CR LF kept, dot-stuffing kept);
    // nothing on a refusal or an empty header (logged), or when lost.
    std::optional<std::string> getLongHead(long article);
    // BODY: the body lines as received. expectedLines 0 means no estimate;
    // progress is shown while the caller waits; bandwidthLimit (bytes a
    // second, 0: none) holds from the first 100 lines on.
    std::optional<std::string> getBody(long article, long expectedLines,
                                       const ProgressCallback& progress, double bandwidthLimit);
    // A body's storage for the next one (no fresh allocation per body); one
    // larger than maxBytes (a joined post) is let go.
    void recycle(std::string&& buffer);

    // ---- look-ahead (nothing in serial mode) -----------------------------

    // Queues HEAD or BODY of a later article (expectedLines sizes a body).
    void queue(Kind kind, long article, long expectedLines = 0);
    enum class Peek { Ready, Pending, Gone };
    // The header getHeader will give for article, when it is known without
    // waiting: from the XHDR tables received (queuing the next batch of
    // the walk's when it lies there), or from a HEAD already received when
    // the server has no XHDR (queue it first). Logs nothing.
    Peek peekHeader(long article, Header& header);
    // Queues the XHDR batch the walk asks for next, the one right after the
    // cached range, when it starts at or before groupLast: its replies are then
    // there when the look-ahead and the walk reach it.
    void queueNextBatch(long groupLast);
    // The text of a queued HEAD of article when it has come (Gone: it failed
    // or none is queued).
    // which: 0 for the first HEAD of article still queued, 1 the second.
    Peek peekHead(long article, int which, std::string& text);
    // Drops every command and reply, stops the reader (the connection is
    // closed when commands were in flight). The caller may then use the
    // connection directly, as before a reconnect.
    void reset();

    // ---- hand-over between connections (PipelinedFetchHandOver.cpp) -------

    // The reader met the end of the connection (or a reply out of step).
    bool isLost() const;
    // Waits for the reply of kind for article as getLongHead and getBody
    // would (queuing the command when it is not), without taking it: false
    // when the connection was lost before the reply was whole. Logs nothing.
    bool awaitReply(Kind kind, long article, const ProgressCallback* progress);
    struct Queued {
        Kind kind;
        long article;
        long expectedLines;
    };
    // Of a lost connection: the queued HEAD and BODY commands whose replies
    // are not whole, taken out (their log lines dropped), in order; the whole
    // replies stay to be taken (until reset), an article's other commands
    // taken out or not.
    std::vector<Queued> takeUnanswered();
    // Whether the reply of kind for article is here whole, not yet taken.
    bool holdsWhole(Kind kind, long article) const;
    // Queues a command another connection lost, before the commands of
    // later articles (the caller takes replies in article order).
    void queueInOrder(const Queued& command);

  private:
    struct Request;
    static constexpr size_t kSpareBuffers = 2;
    using RequestPtr = std::shared_ptr<Request>;

    RequestPtr find(Kind kind, long article, long last, bool passOver);
    // first: the caller waits for it, ahead of what was queued for later articles.
    RequestPtr enqueue(Kind kind, long article, long last, long expectedLines, bool first);
    RequestPtr makeRequest(Kind kind, long article, long last, long expectedLines) const;
    // The "xhdr lines" and "xhdr subject" of first..last, one behind the other,
    // into the batch slots (unless they hold them already).
    void queueBatch(long first, long last, bool front);
    void dropBatch();
    // Waits for the reply, showing a body's progress.
    void await(Request& request, const ProgressCallback* progress);
    void say(const std::string& line);
    void emitLog(Request& request);
    std::optional<std::string> closedHead(long article);
    std::optional<std::string> closedBody(long article);
    void sayClosed(const char* line);
    void release(Request& request);
    bool finished(const Request& request) const;
    static bool whole(const Request& request);
    void drop(const RequestPtr& request);
    void dropLocked(const RequestPtr& request);
    void startReader();
    void readerLoop();
    void sendAllowed(std::unique_lock<std::mutex>& lock);
    bool windowAllows(const Request& next) const;
    void receive(Request& request);
    void receiveOnce(Request& request);
    void relogin(Request& request);
    void breakOff();
    size_t estimate(const Request& request) const;
    int takeXhdr(Kind kind, long first, long last, XhdrTable& table, bool& lost, bool& unsupported);
    bool lookupXhdr(long article, int32_t& lines, std::string_view& subject, bool& foundUnsupported,
                    bool& lost);

    NntpConnection& connection_;
    const bool serial_;
    const std::atomic<bool>* running_;
    const Limits limits_;
    LogFunction log_;
    std::function<void()> whileWaiting_;
    int32_t batchSize_ = kDefaultXhdrBatch;

    // The caller's side: requests not yet taken, in the order queued.
    std::deque<RequestPtr> pending_;
    bool takenLost_ = false;
    // Its unanswered commands taken: the replies kept are had as they came,
    // though a reply taken since was missing (an XHDR batch).
    bool handedOver_ = false;
    long cachedFirst_ = -1, cachedLast_ = -1;
    XhdrTable linesTable_, subjectsTable_;
    // The XHDR pair of a batch queued and not yet taken (the look-ahead reads
    // its tables in place): with the cached one, at most two batches held.
    RequestPtr batchLines_, batchSubjects_;
    bool xhdrAnswered_ = false;  // an "xhdr lines" listed articles on this connection
    bool subjectHeld_ = false;   // the batch's subject not sent until its lines come
    bool takingBatch_ = false;   // the walk waits for its batch: the next one after

    // Shared with the reader, under lock_.
    mutable std::mutex lock_;
    std::condition_variable wake_;  // the reader: work, or stop
    std::condition_variable done_;  // the caller: a reply came
    std::deque<RequestPtr> toSend_;
    std::deque<RequestPtr> inFlight_;
    size_t inFlightBytes_ = 0;
    size_t waitingBytes_ = 0;  // replies received, not yet taken
    size_t waitingCount_ = 0;
    size_t inFlightBodies_ = 0;
    size_t waitingBodies_ = 0;
    bool quit_ = false;
    bool broken_ = false;
    std::string tracePath_;
    bool traceChanged_ = false;
    double bandwidthLimit_ = 0.0;
    std::vector<std::string> spareBuffers_;
    std::thread reader_;
    std::vector<std::string>* logTarget_ = nullptr;  // the reader's
    bool holdSends_ = false;                         // the reader's: during a log-in
};

}  // namespace ql

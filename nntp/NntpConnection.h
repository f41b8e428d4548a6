#pragma once
// One connection to one news server: name resolution, the socket (always
// through the SOCKS library of platform/), TLS, the greeting, line transport
// over a growable receive queue, the transmission trace, the transfer rate,
// the bandwidth limit, the log-in and re-login, and the reading of every
// reply the system's commands get. NntpClient's session commands go through
// command(), the article commands through PipelinedFetch (serial: a window
// of one), which sends ahead of the replies and reads them on its own thread.
//
// Threads: one thread uses a connection at a time (the server thread, then
// the group thread it lends it to, or a fetch's reader); nothing is locked
// except interrupt() and abort(), which any thread may call to wake the
// owner from a blocked receive, and the trace file's writes.
//
// Ownership: every text returned is the caller's (std::optional empty means
// "nothing"). Article numbers are sent as given; they travel as long here,
// which is an ArticleNumber on the LP64 targets we build.
//
// The harvester's connection writes the activity log; the fetcher's
// (Variant::Fetcher) writes no log, sounds no beep and words one trace
// message differently.

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ArticleNumber.h"
#include "common/ByteQueue.h"
#include "nntp/Capabilities.h"
#include "nntp/XhdrTable.h"
#include "platform/Resolver.h"
#include "platform/ServerName.h"
#include "platform/Socks.h"

namespace ql {

class DeflateStream;
class TlsSession;

// Called every 100 lines of a body: percentage done, lines so far, speed in
// KiB per second. Non-zero goes on, zero stops the download.
using ProgressCallback = std::function<int(int percent, int lines, float kibPerSecond)>;

static_assert(sizeof(long) == sizeof(ArticleNumber), "article numbers travel as long");

enum class NntpVariant { Harvester, Fetcher };

// What the caller lends a client. Pointers may be null and must outlive it.
struct NntpOptions {
    NntpVariant variant = NntpVariant::Harvester;
    // The run flag: cleared means stop; ends a bandwidth sleep early.
    const std::atomic<bool>* running = nullptr;
    // Set while the client sleeps to keep the bandwidth limit.
    std::atomic<int32_t>* throttling = nullptr;
    // A greeting that has not come whole within this many milliseconds is
    // no answer (open gives 0, logged); 0 waits as long as it takes. The
    // TLS handshake before it has a bound of its own (30 s).
    int64_t greetingTimeoutMs = 30000;
    // Test hooks: the clock in whole seconds (default: monotonic) and the
    // bandwidth sleep (default: interruptibleWait on `running`).
    std::function<int64_t()> nowSeconds;
    std::function<void(int64_t ms)> sleepMs;
    // Looks the server's name up; the system's when null. Must outlive the client.
    const Resolver* resolver = nullptr;
    // COMPRESS DEFLATE after the log-in where the server lists it; a refusal
    // leaves the session uncompressed.
    bool compress = false;
};

class NntpConnection {
  public:
    using Variant = NntpVariant;
    using Options = NntpOptions;

    static constexpr uint16_t kDefaultPort = 119;
    static constexpr uint16_t kDefaultTlsPort = 563;
    static constexpr size_t kReceiveSize = 8192;
    // A reply line (anything but body data) longer than this is a protocol
    // error: it is logged and the connection is dropped as lost.
    static constexpr size_t kMaxReplyLine = 65536;

    // host may be null ("localhost") and may carry a port, "host:port"; a
    // port in the name wins over `port`, and 0 means 119. A name written
    // "nntps://host[:port]" (scheme in any case) connects with implicit TLS,
    // 563 when no port is given (see TlsSession: the certificate is checked
    // against the system's trust store and the host name; a failure is a
    // failed open() with one log line naming the reason). Resolves the name
    // now (hasAddress) and again at each open() while it has no address, so
    // that a name that resolves later is used then. Never fails; a name
    // parseServerName refuses (isServerName false) fails each open().
    explicit NntpConnection(const char* host, uint16_t port = 0,
                            NntpOptions options = NntpOptions());
    ~NntpConnection();
    NntpConnection(const NntpConnection&) = delete;
    NntpConnection& operator=(const NntpConnection&) = delete;

    // ---- connection and line transport -------------------------------------

    // 0 failed, 1 connected (any greeting but 400), 2 the server said 400 (the
    // socket stays open). Closes an open socket first. Restarts the bandwidth
    // window. After interrupt() it always fails. After a 200 or 201 greeting
    // it reads the capabilities (a server without CAPABILITIES has none) and
    // sends MODE READER where they ask for it, all within the greeting's
    // bound; a server that answers neither CAPABILITIES nor with its end
    // fails the open ("no answer to CAPABILITIES").
    int open();
    void close();
    bool isClosed() const { return socket_ <= 0; }
    // Thread-safe: shuts the socket down so that a receive blocked in another
    // thread returns, and makes later open() calls fail. The owner still
    // closes and destroys the connection.
    void interrupt();
    // Thread-safe: shuts the socket down like interrupt(), so that a receive
    // blocked in another thread returns, but later open() calls still work.
    void abort();

    // The server's first line after its code and blank, without its line
    // end, at most 511 characters.
    const std::string& greeting() const { return greeting_; }
    // The code of the last greeting (0 before one came).
    int greetingCode() const { return greetingCode_; }
    // The name as given to the constructor ("localhost" when none).
    const std::string& hostName() const { return host_; }
    uint16_t port() const { return port_; }
    // True when the name resolved to an address (at construction or the last open).
    bool hasAddress() const { return hasAddress_; }
    // True for an nntps:// name.
    bool usesTls() const { return usesTls_; }
    // Why the last TLS handshake failed ("certificate has expired"); empty
    // after a successful open() or when the failure was not TLS's.
    const std::string& tlsFailure() const { return tlsFailure_; }
    // The capabilities of the open connection (empty: none, or not read).
    const Capabilities& capabilities() const { return capabilities_; }
    // True once COMPRESS DEFLATE was accepted on the open connection.
    bool compressed() const { return deflate_ != nullptr; }
    // Bytes on the wire (compressed when compressed()) and plain, both ways,
    // since the connection was made.
    struct ByteCounts {
        uint64_t wireReceived = 0;
        uint64_t wireSent = 0;
        uint64_t plainReceived = 0;
        uint64_t plainSent = 0;
    };
    const ByteCounts& byteCounts() const { return counts_; }
    // Why the last open() failed ("connection refused", "timed out", "name
    // not found", "TLS failure: ...", "no greeting", "not a server name:
    // ..."); empty after a success.
    const std::string& connectFailure() const { return connectFailure_; }
    // The name is one the connection can use (see platform/ServerName.h);
    // when not, every open() fails without a connection, logged.
    bool isServerName() const { return nameProblem_ == ServerNameProblem::None; }
    // The last open() failed because the SOCKS proxy said no: to its login
    // (RFC 1929) or, by its rules, to the connection. Another open fails alike.
    bool proxyRefused() const { return proxyRefused_; }

    // Empty switches the trace off.
    void setTraceFile(const std::string& path) { tracePath_ = path; }
    const std::string& traceFile() const { return tracePath_; }
    // When several connections to a server share the trace file, each record
    // begins with its connection's number, "[2] rx():"; 0 (the default) names
    // none, as for one connection. Set while no other thread uses the connection.
    void setTraceName(int number);
    // Bytes per second; 0 or less means no limit.
    void setBandwidthLimit(double bytesPerSecond) { bandwidthLimit_ = bytesPerSecond; }
    double bandwidthLimit() const { return bandwidthLimit_; }

    // 1 when all bytes went out in one send, 0 otherwise.
    int tx(const void* data, size_t length);
    int sendText(std::string_view text) { return tx(text.data(), text.size()); }
    // One receive of at most 8192 bytes into the queue. 1 when bytes arrived
    // (or were dropped for lack of memory), 0 on a closed socket or an error.
    int rx();
    // One line with its LF from the queue, cut at a NUL byte (the line as
    // text), making at most one receive; nothing when still incomplete.
    std::optional<std::string> readLine();
    // The next reply line, whole; nothing when the connection gave none.
    std::optional<std::string> readReply();

    enum class LineResult { Line, Incomplete, NoData };
    // The next whole line (with its line end) as a view into the queue,
    // receiving until it is complete or a receive gives nothing; valid until
    // the next call on the connection. dropLine consumes it.
    LineResult awaitLine(std::string_view& line);
    void dropLine(std::string_view line);
    // The line up to its first NUL byte.
    static std::string_view asText(std::string_view line);

    void resetRate();
    // Received bytes per whole second since resetRate; 0 before a second passed.
    uint32_t getRate() const;

    // A line of the activity log (the fetcher's connection writes none), or
    // of the log sink when one is set.
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // ---- log-in --------------------------------------------------------------

    // AUTHINFO USER/PASS; true when the password was accepted (a reply
    // beginning "2" after "381"). Stores the credentials (79 characters each)
    // for relogin() whether or not it succeeds. Nothing else is sent until
    // it has answered. With Options::compress the capabilities are read again
    // after an accepted log-in (they may change) and COMPRESS DEFLATE follows
    // where listed.
    bool login(const char* user, const char* password);
    // The one answer to a 480 of every command path: logs in again with the
    // stored credentials and then sends the refused command once more
    // (nothing goes out in between). True when the log-in was accepted.
    bool relogin(std::string_view refused);
    // Every session command goes through here (the article commands go
    // through PipelinedFetch): sends text and returns its status line with
    // its line end, nothing when it could not be sent or no line came. A 480
    // is answered once with relogin() and the repeated command's status
    // line is returned; refusal, when given, gets that 480 line (left as it
    // was when none came). The log-in's own commands are never re-logged.
    std::optional<std::string> command(std::string_view text, std::string* refusal = nullptr);

    // ---- replies ---------------------------------------------------------------
    // PipelinedFetch's reader reads the article commands' replies with these;
    // each check logs what went wrong.

    // HEAD's and BODY's status line: true for 221 and 222 of article, else
    // logged. A 22x reply that names another article, or another message-id
    // than the last HEAD reply of the article gave, belongs to another
    // command: logged, and the connection closed (the stream is out of step).
    bool acceptHeadReply(const std::optional<std::string>& reply, std::int64_t article);
    bool acceptBodyReply(const std::optional<std::string>& reply, std::int64_t article);
    // The header lines after an accepted HEAD reply into out (emptied first);
    // false when the connection closed before the end (logged).
    bool readHeadLines(std::string& out);
    // The body lines after an accepted BODY reply into out (emptied first, its
    // storage reused); false when the download failed or was stopped.
    // Applies bandwidthLimit (bytes a second, 0: none) from the first 100 lines on.
    bool readBodyLines(long expectedLines, const ProgressCallback& progress, double bandwidthLimit,
                       std::string& out);
    // XHDR's data lines after its "221" into table (emptied first, its range
    // kept): entries kept, -1 when none; lost when the reply broke off (then
    // closed). Lines outside the range are dropped and counted in one log line.
    int readXhdrLines(XhdrTable& table, bool subject, bool& lost);
    // Article numbers name other articles in another group or session: the
    // message-ids noted for the BODY check are forgotten (at GROUP).
    void forgetMessageIds();

    // False once an XHDR was answered with 50x (markXhdrUnsupported); the
    // next group keeps it.
    bool isXhdrSupported() const { return !xhdrUnsupported_; }
    void markXhdrUnsupported() { xhdrUnsupported_ = true; }

    // ---- for a reader that sends ahead ------------------------------------------

    // Log lines go to sink instead of the activity log (empty: the log).
    void setLogSink(std::function<void(const std::string&)> sink) { logSink_ = std::move(sink); }
    // Runs before each receive from the socket, on the receiving thread
    // (empty: none); waitReadable tells it whether the receive would wait.
    void setBeforeReceive(std::function<void()> hook) { beforeReceive_ = std::move(hook); }
    // True when a receive would not block within ms (or the socket is closed).
    bool waitReadable(int ms) const;

  private:
    void trace(std::string_view head, const void* data, size_t length, std::string_view tail) const;
    // The first complete line of the queue as a view (valid until the queue
    // changes); false when the queue holds no LF.
    bool frontLine(std::string_view& line);
    // frontLine, with at most one receive.
    LineResult nextLine(std::string_view& line);
    // The line as text (consumed), or nothing when got is not a line.
    std::optional<std::string> takeText(LineResult got, std::string_view line);
    // One receive into target with everything that goes with it (trace,
    // counts, bandwidth, quick-ack, messages); 0 when nothing came. At most
    // 8192 bytes from the socket; inflated, up to capacity.
    size_t receive(char* target, size_t capacity = kReceiveSize);
    // One read from the socket (or TLS) of at most capacity wire bytes, with
    // its counts, bandwidth, quick-ack and failure messages; 0 when nothing came.
    size_t receiveWire(char* target, size_t capacity);
    // One send of wire bytes (through TLS when on): what the send returned.
    ssize_t sendWire(const void* data, size_t length);
    // The capabilities after open(); false when no answer came.
    bool readCapabilities();
    // MODE READER where the capabilities ask for it; false when no answer came.
    bool modeReader();
    // COMPRESS DEFLATE, after a log-in when credentials are known; the
    // session goes on uncompressed on a refusal.
    void startCompression();
    // Moves the queue's bytes to the end of out (the body collector).
    void drainQueue(std::string& out);
    // readBodyLines' steps: one receive appended to the collector (false,
    // logged, when it cannot grow); the collector cut at the terminator line
    // [start, end), what follows it queued for the next reply (nothing for
    // an empty body).
    bool receiveIntoBody(std::string& body, size_t& got);
    void endBody(std::string& body, size_t terminatorStart, size_t terminatorEnd);
    void bandwidthCheck();
    int64_t nowSeconds() const;
    int64_t nowMillis() const;
    void closeSocket();
    // open()'s steps: the socket, TLS over it, the greeting (as open()'s
    // result: 0, 1 or 2); false or 0 when the step failed (logged, closed).
    bool connectSocket();
    bool startTls();
    int readGreeting();
    const Resolver& resolver() const;
    // The name has an address (or the proxy resolves it).
    bool nameResolves() const;
    // A 22x reply of another article or message-id (logged, closed).
    bool replyOfAnother(const std::string& reply, std::int64_t article, const char* what);
    void noteMessageId(const std::string& reply, std::int64_t article);
    bool appendCollected(std::string& out, std::string_view bytes);

    Options options_;
    std::string tracePath_;
    std::string tracePrefix_;  // "[n] " or empty
    int socket_ = -1;
    uint16_t port_ = kDefaultPort;
    std::string host_;
    std::string connectHost_;
    ByteQueue queue_;
    size_t scanned_ = 0;  // bytes at the queue's front known to hold no LF
    std::unique_ptr<char[]> receiveBuffer_;
    std::string scratch_;
    uint64_t rateBytes_ = 0;
    int64_t rateStart_ = 0;
    SocksServer proxy_;
    bool proxyValid_ = true;  // false when SOCKS_SERVER could not be parsed
    ServerNameProblem nameProblem_ = ServerNameProblem::None;
    bool proxyRefused_ = false;
    bool hasAddress_ = false;
    bool usesTls_ = false;
    std::unique_ptr<TlsSession> tls_;  // while a TLS connection is open
    std::string tlsFailure_;
    std::string connectFailure_;

    bool xhdrUnsupported_ = false;
    // The message-ids of the last HEAD replies, to check the BODY replies of
    // the same articles against.
    static constexpr size_t kKnownIds = 8;
    struct KnownId {
        std::int64_t article = 0;
        std::string id;
    };
    KnownId knownIds_[kKnownIds];
    size_t nextKnownId_ = 0;

    Capabilities capabilities_;
    std::unique_ptr<DeflateStream> deflate_;  // while COMPRESS is on
    std::string deflated_;                    // the last command deflated
    bool compressPending_ = false;            // COMPRESS still to be asked for
    bool loggedIn_ = false;                   // on the open connection
    bool loginTried_ = false;                 // on the open connection
    ByteCounts counts_;

    std::string user_;
    std::string password_;
    bool loggingIn_ = false;  // command() sends the log-in's own commands
    std::string greeting_;
    int greetingCode_ = 0;
    int64_t windowStartMs_ = 0;
    int64_t previousCount_ = 0;
    int64_t byteCount_ = 0;
    double bandwidthLimit_ = 0.0;
    bool collectFailed_ = false;
    std::function<void(const std::string&)> logSink_;
    std::function<void()> beforeReceive_;

    mutable std::mutex socketLock_;  // guards socket_ changes against interrupt()
    std::atomic<bool> interrupted_{false};
};

}  // namespace ql

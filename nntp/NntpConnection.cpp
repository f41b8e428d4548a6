// The transport of NntpConnection: resolution, open/close, tx/rx, the line
// cutter, the trace, the rate and the bandwidth limit. The log-in and the
// reply readers are in NntpReplies.cpp.
//
// Receive path. Each receive reads at most 8192 bytes straight into the free
// span at the write end of the queue (or, when that span is shorter, into the
// fixed buffer and then appended). Lines are found with memchr from the
// offset up to which the queue is already known to hold no LF, so no byte is
// scanned twice; a line that lies contiguously in the queue is handed out as
// a view and consumed in place, one that wraps is copied once into a reused
// scratch string. Nothing is allocated per byte or per line.
//
// Compression. After COMPRESS DEFLATE the socket reads go into the deflate
// stream's input and are inflated straight into the queue's free span (as
// much as it holds), or into the body collector; sends are deflated whole,
// each command with its flush. The trace shows the plain bytes; the rate
// and the bandwidth limit count the bytes on the wire.

#include "nntp/NntpConnection.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/ActivityLog.h"
#include "common/InterruptibleWait.h"
#include "common/TextUtil.h"
#include "nntp/DeflateStream.h"
#include "nntp/HexDump.h"
#include "platform/Beep.h"
#include "platform/Clock.h"
#include "platform/Connector.h"
#include "platform/Resolver.h"
#include "platform/ServerName.h"
#include "platform/Socket.h"
#include "platform/Socks.h"
#include "platform/TlsSession.h"

namespace ql {
namespace {

constexpr size_t kGreetingMax = 511;
constexpr int64_t kMaxThrottleMs = 5000;
constexpr int64_t kWindowSeconds = 20;
constexpr std::string_view kPassCommand = "authinfo pass ";
constexpr std::string_view kAuthCommand = "authinfo ";

}  // namespace

NntpConnection::NntpConnection(const char* host, uint16_t port, NntpOptions options)
    : options_(std::move(options)),
      host_(host != nullptr ? host : "localhost"),
      receiveBuffer_(new char[kReceiveSize]) {
    // A name that cannot be split is refused at each open rather than taken
    // whole as the host: "::1:119" would reach the address ::1:119.
    ServerName name;
    nameProblem_ = parseServerName(host_, name);
    usesTls_ = nameProblem_ == ServerNameProblem::None ? name.tls
                                                       : startsWithIgnoreCase(host_, kTlsScheme);
    connectHost_ = std::move(name.host);
    port_ = name.port != 0 ? name.port
                           : (port != 0 ? port : (usesTls_ ? kDefaultTlsPort : kDefaultPort));
    resetRate();
    proxyValid_ = socksServerFromEnvironment(proxy_);
    hasAddress_ = nameProblem_ == ServerNameProblem::None && nameResolves();
}

bool NntpConnection::nameResolves() const {
    // A name the proxy resolves is never looked up here.
    if (!proxy_.direct() && proxyResolvesNames()) return !connectHost_.empty();
    return !resolver().resolve(connectHost_, port_).empty();
}

const Resolver& NntpConnection::resolver() const {
    return options_.resolver != nullptr ? *options_.resolver : Resolver::system();
}

NntpConnection::~NntpConnection() {
    close();
}

void NntpConnection::log(const char* format, ...) const {
    if (options_.variant == NntpVariant::Fetcher) return;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (logSink_) {
        logSink_(line);
    } else {
        writeLog("%s", line);
    }
}

void NntpConnection::setTraceName(int number) {
    tracePrefix_ = number > 0 ? format("[%d] ", number) : std::string();
}

void NntpConnection::trace(std::string_view head, const void* data, size_t length,
                           std::string_view tail) const {
    if (tracePath_.empty()) return;
    std::string text = tracePrefix_;
    text += head;
    if (length > 0) text += hexDump(data, length);
    text += tail;
    // The connections of a server share one file: a record is written whole
    // before another connection's begins.
    static std::mutex fileLock;
    std::lock_guard<std::mutex> guard(fileLock);
    FILE* f = std::fopen(tracePath_.c_str(), "a");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

int64_t NntpConnection::nowSeconds() const {
    if (options_.nowSeconds) return options_.nowSeconds();
    return monotonicMillis() / 1000;
}

int64_t NntpConnection::nowMillis() const {
    if (options_.nowSeconds) return options_.nowSeconds() * 1000;
    return monotonicMillis();
}

// ---- connection --------------------------------------------------------------

void NntpConnection::closeSocket() {
    std::lock_guard<std::mutex> guard(socketLock_);
    if (tls_) {
        tls_->close();
        tls_.reset();
    }
    if (socket_ > 0) socksClose(socket_);
    socket_ = 0;
}

void NntpConnection::close() {
    closeSocket();
    deflate_.reset();
    compressPending_ = false;
    loggedIn_ = false;
    loginTried_ = false;
}

void NntpConnection::interrupt() {
    std::lock_guard<std::mutex> guard(socketLock_);
    interrupted_ = true;
    if (socket_ > 0) shutdownSocket(socket_);
}

void NntpConnection::abort() {
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_ > 0) shutdownSocket(socket_);
}

bool NntpConnection::connectSocket() {
    tlsFailure_.clear();
    connectFailure_.clear();
    proxyRefused_ = false;
    if (nameProblem_ != ServerNameProblem::None) {
        connectFailure_ = std::string("not a server name: ") + serverNameProblemText(nameProblem_);
        log("Error: open - not a server name: %s (%s)", host_.c_str(),
            serverNameProblemText(nameProblem_));
        return false;
    }
    // A name that did not resolve before (no network yet, a resolver that
    // was down) is looked up again at each open.
    if (!hasAddress_ && proxyValid_) hasAddress_ = nameResolves();
    if (!hasAddress_ || !proxyValid_) {
        connectFailure_ = !proxyValid_ ? "SOCKS_SERVER cannot be parsed" : "name not found";
        return false;
    }
    ConnectRequest request;
    request.host = connectHost_;
    request.port = port_;
    request.resolver = &resolver();
    request.proxy = proxy_;
    request.proxyResolves = proxyResolvesNames();
    request.adopt = [this](int fd) {
        if (fd >= 0) setConnectionOptions(fd);
        std::lock_guard<std::mutex> guard(socketLock_);
        if (fd < 0) {
            socket_ = 0;
            return true;
        }
        if (interrupted_) return false;
        socket_ = fd;
        return true;
    };
    ConnectResult opened = connectStream(request);
    if (opened.fd < 0) {
        if (!opened.reason.empty()) {
            const std::string proxy = joinHostPort(proxy_.host, proxy_.port);
            log("Error: open - SOCKS proxy %s refused: %s", proxy.c_str(), opened.reason.c_str());
            connectFailure_ = "SOCKS proxy " + proxy + " refused: " + opened.reason;
            // The proxy's own no (its login, or its rules): it says the same again.
            proxyRefused_ = opened.error == EACCES;
        } else {
            if (opened.noSocket) {
                log("Error: open - open failed (%d)", opened.error);
                if (options_.variant == NntpVariant::Harvester) beep(200, 200);
            }
            connectFailure_ = connectFailureReason(opened.error);
        }
        return false;
    }
    return true;
}

bool NntpConnection::startTls() {
    // Through the proxy too: TLS runs end to end over the connected stream.
    std::unique_ptr<TlsSession> session = TlsSession::start(socket_, connectHost_, tlsFailure_);
    if (!session) {
        log("Error: open - TLS with %s failed: %s", connectHost_.c_str(), tlsFailure_.c_str());
        connectFailure_ = "TLS failure: " + tlsFailure_;
        closeSocket();
        return false;
    }
    tlsFailure_.clear();
    std::lock_guard<std::mutex> guard(socketLock_);
    tls_ = std::move(session);
    return true;
}

// The open sequence, in order: the socket (through the proxy when there is
// one), TLS for an nntps:// name, the greeting; then a fresh bandwidth window.
int NntpConnection::open() {
    if (interrupted_) return 0;
    if (!isClosed()) close();
    // Bytes left from an earlier connection must not run into this greeting.
    queue_.clear();
    scanned_ = 0;
    forgetMessageIds();
    greetingCode_ = 0;
    capabilities_.clear();
    deflate_.reset();
    compressPending_ = false;
    loggedIn_ = false;
    loginTried_ = false;
    if (!connectSocket()) return 0;
    if (usesTls_ && !startTls()) return 0;
    const int greeted = readGreeting();
    if (greeted != 1) return greeted;
    windowStartMs_ = nowMillis();
    byteCount_ = 0;
    previousCount_ = 0;
    return 1;
}

int NntpConnection::readGreeting() {
    // The greeting has the not-responding rule of the rest of the session:
    // a server that accepts and then says nothing must not hold the caller.
    const int64_t bound = options_.greetingTimeoutMs;
    if (bound > 0) setReceiveTimeout(socket_, bound);
    const int64_t started = monotonicMillis();
    std::optional<std::string> line = readReply();
    if (!line) {
        if (bound > 0 && !isClosed()) setReceiveTimeout(socket_, 0);
        connectFailure_ = "no greeting";
        // Said apart from a failed TLS handshake: a TLS port named without
        // nntps:// ends here, silent until the client starts TLS.
        if (bound > 0 && monotonicMillis() - started >= bound) {
            log("Error: open - no greeting from %s within %lld seconds", connectHost_.c_str(),
                static_cast<long long>((bound + 999) / 1000));
        }
        close();
        return 0;
    }
    std::string text = line->size() > 4 ? line->substr(4) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > kGreetingMax) text.resize(kGreetingMax);
    greeting_ = text;
    greetingCode_ = static_cast<int>(leadingLong(*line));
    // Only a server ready for commands is asked what it can do.
    const bool ready = greetingCode_ == 200 || greetingCode_ == 201;
    const bool answered = !ready || (readCapabilities() && modeReader());
    if (bound > 0 && !isClosed()) setReceiveTimeout(socket_, 0);
    // A connection closed meanwhile is found lost by the next command, as
    // one closed after the greeting always was; one that stays silent fails.
    if (!answered && !isClosed()) {
        connectFailure_ = "no answer to CAPABILITIES";
        close();
        return 0;
    }
    compressPending_ = ready && options_.compress;
    if (greetingCode_ == 400) {
        log("Error: open - server reporting not ready (400)");
        return 2;
    }
    return 1;
}

// ---- sending -----------------------------------------------------------------

ssize_t NntpConnection::sendWire(const void* data, size_t length) {
    return tls_ ? tls_->send(data, length) : socksSend(socket_, data, length, 0);
}

int NntpConnection::tx(const void* data, size_t length) {
    if (isClosed()) {
        log("   Error: tx - socket closed");
        return 0;
    }
    // The first command after the log-in (or without one) waits for COMPRESS.
    if (compressPending_ &&
        !startsWithIgnoreCase(std::string_view(static_cast<const char*>(data), length),
                              kAuthCommand)) {
        startCompression();
        if (isClosed()) {
            log("   Error: tx - socket closed");
            return 0;
        }
    }
    size_t sent = 0;
    if (deflate_) {
        const bool deflated = deflate_->deflate(data, length, deflated_);
        ssize_t result = deflated ? sendWire(deflated_.data(), deflated_.size()) : -1;
        const size_t wire = result > 0 ? static_cast<size_t>(result) : 0;
        counts_.wireSent += wire;
        byteCount_ += static_cast<int64_t>(wire);
        // Part of a deflated command is none of it.
        sent = deflated && wire == deflated_.size() ? length : 0;
        // A password deflates mostly to literals: not left readable in memory.
        if (startsWithIgnoreCase(std::string_view(static_cast<const char*>(data), length),
                                 kPassCommand)) {
            explicit_bzero(deflated_.data(), deflated_.size());
        }
    } else {
        ssize_t result = sendWire(data, length);
        sent = result > 0 ? static_cast<size_t>(result) : 0;
        counts_.wireSent += sent;
        byteCount_ += static_cast<int64_t>(sent);
    }
    counts_.plainSent += sent;
    if (!tracePath_.empty()) {
        // The password never reaches the trace: every character of it becomes '*'.
        std::string shown(static_cast<const char*>(data), sent);
        if (startsWithIgnoreCase(shown, kPassCommand)) {
            size_t end = shown.find_first_of("\r\n", kPassCommand.size());
            if (end == std::string::npos) end = shown.size();
            for (size_t i = kPassCommand.size(); i < end; ++i) shown[i] = '*';
        }
        if (sent == length) {
            trace("tx():\n", shown.data(), sent, "\n");
        } else {
            std::string head = format("tx(): failed, only %d of %ld\n", static_cast<int>(sent),
                                      static_cast<long>(length));
            trace(head, shown.data(), sent, sent > 0 ? "\n" : "");
        }
        explicit_bzero(shown.data(), shown.size());
    }
    if (sent == length) return 1;
    log("   Error: tx - send failed %u/%u", static_cast<unsigned>(sent),
        static_cast<unsigned>(length));
    return 0;
}

// ---- receiving ---------------------------------------------------------------

bool NntpConnection::waitReadable(int ms) const {
    if (isClosed() || (tls_ && tls_->pending()) || (deflate_ && deflate_->pending())) return true;
    return ql::waitReadable(socket_, ms);
}

size_t NntpConnection::receiveWire(char* target, size_t capacity) {
    // The log's waiting lines are written while the connection would wait anyway.
    if (logPending() && !waitReadable(0)) flushLog();
    if (beforeReceive_) beforeReceive_();
    if (isClosed()) {
        log("   Error: rx - socket closed");
        return 0;
    }
    ssize_t n = tls_ ? tls_->receive(target, capacity) : socksRecv(socket_, target, capacity, 0);
    if (n > 0) {
        // Linux drops quick-ack mode after acknowledging; without it every
        // small reply of a server waits for a delayed ACK.
        setQuickAck(socket_);
        size_t got = static_cast<size_t>(n);
        counts_.wireReceived += got;
        byteCount_ += n;
        rateBytes_ += got;
        bandwidthCheck();
        return got;
    }
    if (n == 0) {
        trace("rx():\nConnection terminated\n", nullptr, 0, "\n");
        log("   Error: rx - socket closed by no data");
        closeSocket();
        return 0;
    }
    if (n == -1) {
        int e = socketError();
        log("   Error: rx - socket error (%u)", static_cast<unsigned>(e));
        const char* what = options_.variant == NntpVariant::Fetcher ? "Unkown Socket recv() Error\n"
                                                                    : "Error: rx - unknown error\n";
        trace("rx():\n" + format("Error %d: %s", e, what), nullptr, 0, "\n");
        // A reset or a timed-out connection delivers nothing more: it is lost,
        // and the caller reconnects instead of waiting on it.
        if (e != EINTR && e != EAGAIN) closeSocket();
        return 0;
    }
    log("   Error: rx - unknown socket error");
    trace("rx():\nSocket rx() error\n", nullptr, 0, "\n");
    closeSocket();
    return 0;
}

size_t NntpConnection::receive(char* target, size_t capacity) {
    if (!deflate_) {
        size_t got = receiveWire(target, capacity < kReceiveSize ? capacity : kReceiveSize);
        counts_.plainReceived += got;
        if (got > 0) trace("rx():\n", target, got, "\n");
        return got;
    }
    while (true) {
        if (deflate_->pending()) {
            size_t got = deflate_->inflate(target, capacity);
            if (got > 0) {
                counts_.plainReceived += got;
                trace("rx():\n", target, got, "\n");
                return got;
            }
        }
        if (deflate_->failed()) {
            log("   Error: rx - compressed stream damaged");
            trace("rx():\nCompressed stream damaged\n", nullptr, 0, "\n");
            closeSocket();
            return 0;
        }
        // A read that ends inside a deflate block gives nothing yet: read on.
        size_t span = 0;
        char* in = deflate_->inputSpan(span);
        size_t got = receiveWire(in, span);
        if (got == 0) return 0;
        deflate_->commitInput(got);
    }
}

int NntpConnection::rx() {
    size_t span = 0;
    char* direct = isClosed() ? nullptr : queue_.writeSpan(span);
    const bool inPlace = direct != nullptr && span >= kReceiveSize;
    char* target = inPlace ? direct : receiveBuffer_.get();
    size_t got = receive(target, inPlace ? span : kReceiveSize);
    if (got == 0) return 0;
    if (inPlace) {
        queue_.commit(got);
    } else {
        queue_.append(target, got);
    }
    return 1;
}

void NntpConnection::drainQueue(std::string& out) {
    while (!queue_.empty()) {
        std::string_view front = queue_.frontSpan();
        out.append(front);
        queue_.drop(front.size());
    }
    scanned_ = 0;
}

bool NntpConnection::frontLine(std::string_view& line) {
    size_t lf = queue_.find('\n', scanned_);
    if (lf == ByteQueue::npos) {
        scanned_ = queue_.size();
        return false;
    }
    size_t length = lf + 1;
    std::string_view front = queue_.frontSpan();
    if (front.size() >= length) {
        line = front.substr(0, length);
    } else {
        scratch_.resize(length);
        queue_.peek(scratch_.data(), length);
        line = scratch_;
    }
    return true;
}

void NntpConnection::dropLine(std::string_view line) {
    queue_.drop(line.size());
    scanned_ = 0;
}

NntpConnection::LineResult NntpConnection::nextLine(std::string_view& line) {
    if (frontLine(line)) return LineResult::Line;
    int got = rx();
    if (frontLine(line)) return LineResult::Line;
    if (queue_.size() > kMaxReplyLine) {
        // Bounded so that a server cannot make a reply line take any memory it likes.
        log("   Error: rx - reply line longer than %u bytes", static_cast<unsigned>(kMaxReplyLine));
        close();
        queue_.clear();
        scanned_ = 0;
        return LineResult::NoData;
    }
    return got != 0 ? LineResult::Incomplete : LineResult::NoData;
}

NntpConnection::LineResult NntpConnection::awaitLine(std::string_view& line) {
    while (true) {
        LineResult r = nextLine(line);
        if (r != LineResult::Incomplete) return r;
        // A queue that can no longer grow will never complete the line.
        if (queue_.growthFailed() && queue_.freeSpace() == 0) return LineResult::NoData;
    }
}

std::string_view NntpConnection::asText(std::string_view line) {
    size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

std::optional<std::string> NntpConnection::takeText(LineResult got, std::string_view line) {
    if (got != LineResult::Line) return std::nullopt;
    std::string text(asText(line));
    dropLine(line);
    return text;
}

std::optional<std::string> NntpConnection::readLine() {
    std::string_view line;
    LineResult got = nextLine(line);
    return takeText(got, line);
}

std::optional<std::string> NntpConnection::readReply() {
    std::string_view line;
    LineResult got = awaitLine(line);
    return takeText(got, line);
}

// ---- rate and bandwidth ------------------------------------------------------

void NntpConnection::resetRate() {
    rateBytes_ = 0;
    rateStart_ = nowSeconds();
}

uint32_t NntpConnection::getRate() const {
    int64_t elapsed = nowSeconds() - rateStart_;
    if (elapsed <= 0 || rateBytes_ == 0) return 0;
    uint64_t rate = rateBytes_ / static_cast<uint64_t>(elapsed);
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

// The average since the window opened, in milliseconds, so that the first
// second of a connection is held to the limit like any other.
void NntpConnection::bandwidthCheck() {
    // A shortened window leaves the count below the previous one: check again
    // at once, as the unsigned difference of the two would.
    int64_t growth = byteCount_ - previousCount_;
    if (bandwidthLimit_ <= 0 || (growth >= 0 && growth <= 100)) return;
    previousCount_ = byteCount_;
    const int64_t now = nowMillis();
    const int64_t elapsedMs = now > windowStartMs_ ? now - windowStartMs_ : 0;
    const double elapsed = static_cast<double>(elapsedMs) / 1000.0;
    const double bytes = static_cast<double>(byteCount_);
    if (bytes <= bandwidthLimit_ * elapsed) return;
    const double wanted = 1000.0 * (bytes / bandwidthLimit_ - elapsed);
    int64_t sleepMs = wanted >= static_cast<double>(kMaxThrottleMs) ? kMaxThrottleMs
                                                                    : static_cast<int64_t>(wanted);
    if (elapsedMs > kWindowSeconds * 1000) {
        byteCount_ = static_cast<int64_t>(bytes / elapsed * static_cast<double>(kWindowSeconds));
        windowStartMs_ = now - kWindowSeconds * 1000;
    }
    if (sleepMs <= 0) return;
    if (options_.throttling != nullptr) options_.throttling->store(1);
    if (options_.sleepMs) {
        options_.sleepMs(sleepMs);
    } else {
        interruptibleWait(sleepMs, options_.running);
    }
    if (options_.throttling != nullptr) options_.throttling->store(0);
}

}  // namespace ql

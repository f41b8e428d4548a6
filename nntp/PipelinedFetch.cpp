// Pipelined article commands over one NntpConnection.
//
// Requests go through three lists. pending_ (the caller's) holds what was
// queued ahead and not yet taken, in the order queued; toSend_ and inFlight_
// (shared with the reader, under lock_) hold what is not yet sent and what
// was sent and awaits its reply, both in wire order. The reader sends from
// the front of toSend_ while the window allows, and reads the reply of the
// front of inFlight_; during a long body it sends more at each progress
// checkpoint, so that the next commands are on the wire before the body ends.
//
// A request the caller waits for is marked needed and goes out whatever the
// window says: otherwise replies of later articles, received and not taken,
// could hold the window shut against the reply the caller needs.
//
// XHDR cache (the only one). getHeader asks for "xhdr lines" and then "xhdr
// subject" over article … article + batch − 1 and answers later articles of
// that range from the two tables; an article the server did not list there
// is cancelled. Pipelined, the two go out together and the next batch is
// queued as soon as the walk enters one, so that no round trip separates
// the walk from its next headers; a subject reply not wanted (the lines
// failed) is read and dropped. The cached range never extends past the slots kept (a batch
// of 1 asks for two articles but keeps one), so no article is taken as
// cancelled for want of a slot.
//
// When the connection is lost the reader fails what is in flight and queued
// (marking what never reached the wire, so that taking it logs the
// closed-socket line of its command) and goes on failing what
// is queued later, until reset(). The reader is in PipelinedFetchReader.cpp.

#include "nntp/PipelinedFetch.h"
#include "nntp/PipelinedFetchRequest.h"

#include <chrono>
#include <string_view>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"

namespace ql {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr size_t kHeadEstimate = 2048;
constexpr size_t kXhdrLineEstimate = 64;

}  // namespace

PipelinedFetch::PipelinedFetch(NntpConnection& connection, bool serial,
                               const std::atomic<bool>* running, Limits limits)
    : connection_(connection), serial_(serial), running_(running), limits_(limits) {}

PipelinedFetch::~PipelinedFetch() {
    reset();
}

void PipelinedFetch::setTraceFile(const std::string& path) {
    if (!reader_.joinable()) {
        connection_.setTraceFile(path);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (path != tracePath_) {
        tracePath_ = path;
        traceChanged_ = true;
    }
}

void PipelinedFetch::setBandwidthLimit(double bytesPerSecond) {
    if (!reader_.joinable()) connection_.setBandwidthLimit(bytesPerSecond);
    std::lock_guard<std::mutex> guard(lock_);
    bandwidthLimit_ = bytesPerSecond;
}

void PipelinedFetch::setXhdrBatchSize(int32_t size) {
    batchSize_ = size < 0 ? 0 : size;
}

bool PipelinedFetch::isClosed() const {
    return takenLost_ || (!reader_.joinable() && connection_.isClosed());
}

// ---- the caller's side -----------------------------------------------------

size_t PipelinedFetch::estimate(const Request& request) const {
    switch (request.kind) {
        case Kind::Body:
            return request.expectedLines > 0
                       ? static_cast<size_t>(request.expectedLines) * limits_.bytesPerLine
                       : kHeadEstimate;
        case Kind::Head:
            return kHeadEstimate;
        case Kind::XhdrLines:
        case Kind::XhdrSubject:
            return static_cast<size_t>(request.last - request.article + 1) * kXhdrLineEstimate;
    }
    return kHeadEstimate;
}

PipelinedFetch::RequestPtr PipelinedFetch::makeRequest(Kind kind, long article, long last,
                                                       long expectedLines) const {
    auto request = std::make_shared<Request>();
    request->kind = kind;
    request->article = article;
    request->last = last;
    request->expectedLines = expectedLines;
    switch (kind) {
        case Kind::Head:
            request->command = format("head %ld\r\n", article);
            break;
        case Kind::Body:
            request->command = format("body %ld\r\n", article);
            break;
        case Kind::XhdrLines:
            request->command = format("xhdr lines %ld-%ld\r\n", article, last);
            break;
        case Kind::XhdrSubject:
            request->command = format("xhdr subject %ld-%ld\r\n", article, last);
            break;
    }
    request->estimate = estimate(*request);
    return request;
}

PipelinedFetch::RequestPtr PipelinedFetch::enqueue(Kind kind, long article, long last,
                                                   long expectedLines, bool first) {
    RequestPtr request = makeRequest(kind, article, last, expectedLines);
    if (!reader_.joinable()) startReader();
    std::lock_guard<std::mutex> guard(lock_);
    if (first) {
        toSend_.push_front(request);
    } else {
        toSend_.push_back(request);
    }
    wake_.notify_all();
    return request;
}

void PipelinedFetch::queue(Kind kind, long article, long expectedLines) {
    if (serial_ || article == 0) return;
    pending_.push_back(enqueue(kind, article, article, expectedLines, false));
}

// The first request of pending_ that answers (kind, article, last); with
// passOver, those in front of it for this article or earlier ones are dropped.
PipelinedFetch::RequestPtr PipelinedFetch::find(Kind kind, long article, long last, bool passOver) {
    RequestPtr found;
    auto it = pending_.begin();
    for (; it != pending_.end(); ++it) {
        Request& r = **it;
        if (r.article > article) break;
        if (r.kind == kind && r.article == article && r.last == last) {
            found = *it;
            break;
        }
    }
    if (!passOver) return found;
    // All at once, so that the reader never sees the window that one of them
    // frees while another passed over is still waiting to be sent.
    std::vector<RequestPtr> passed(pending_.begin(), it);
    pending_.erase(pending_.begin(), found ? it + 1 : it);
    if (!passed.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const RequestPtr& r : passed) dropLocked(r);
    }
    return found;
}

void PipelinedFetch::drop(const RequestPtr& request) {
    std::lock_guard<std::mutex> guard(lock_);
    dropLocked(request);
}

void PipelinedFetch::dropLocked(const RequestPtr& request) {
    if (!request->sent && !request->done) {
        for (auto it = toSend_.begin(); it != toSend_.end(); ++it) {
            if (*it == request) {
                toSend_.erase(it);
                break;
            }
        }
        request->done = true;
        return;
    }
    request->dropped = true;
    if (request->done) {
        release(*request);
        if (spareBuffers_.size() < kSpareBuffers && request->text.capacity() != 0 &&
            request->text.capacity() <= limits_.maxBytes) {
            spareBuffers_.push_back(std::move(request->text));
        }
        wake_.notify_all();
    }
}

void PipelinedFetch::release(Request& request) {
    if (!request.counted) return;
    waitingBytes_ -= request.held;
    --waitingCount_;
    if (request.kind == Kind::Body) --waitingBodies_;
    request.held = 0;
    request.counted = false;
}

// Waits until the reply is in, or the connection
// fails (Stop shuts it down); a body in progress stops at the reader's next
// checkpoint once the run flag is cleared.
void PipelinedFetch::await(Request& request, const ProgressCallback* progress) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!request.needed) {
        // What goes out before it (an XHDR batch queued early) goes whatever
        // the window says too, or it could hold the needed one back.
        for (const RequestPtr& r : toSend_) {
            if (r.get() == &request) break;
            r->needed = true;
        }
        request.needed = true;
        wake_.notify_all();
    }
    int shown = -1;
    auto lastShown = std::chrono::steady_clock::now();
    while (!request.done) {
        done_.wait_for(lock, kPoll);
        if (request.done) break;
        lock.unlock();
        if (progress != nullptr && *progress) {
            int lines = request.lines.load();
            auto now = std::chrono::steady_clock::now();
            if (lines != shown || now - lastShown >= kProgressEvery) {
                shown = lines;
                lastShown = now;
                (*progress)(request.percent.load(), lines, request.speed.load());
            }
        }
        if (whileWaiting_) whileWaiting_();
        lock.lock();
    }
    // Taken: its bytes no longer hold the window.
    release(request);
    wake_.notify_all();
}

void PipelinedFetch::say(const std::string& line) {
    if (log_) {
        log_(line);
    } else {
        writeLog("%s", line.c_str());
    }
}

void PipelinedFetch::emitLog(Request& request) {
    for (const std::string& line : request.log) say(line);
    request.log.clear();
}

// The line of a command asked for on a closed connection: while the reader runs
// the connection is its alone, so the line is written here.
// Without a reader (nothing was queued since the last reset) only article 0
// comes here, and the connection's own log takes the line, as before a fetch.
void PipelinedFetch::sayClosed(const char* line) {
    if (reader_.joinable()) {
        say(line);
    } else {
        connection_.log("%s", line);
    }
}

std::optional<std::string> PipelinedFetch::closedHead(long article) {
    sayClosed(article == 0 ? "   Attempting to fetch article 0"
                           : "   Error: getLongHead - socket closed");
    return std::nullopt;
}

std::optional<std::string> PipelinedFetch::closedBody(long article) {
    sayClosed(article == 0 ? "   getBody: attempting to fetch article 0"
                           : "   Error: getBody - socket closed");
    return std::nullopt;
}

std::optional<std::string> PipelinedFetch::getLongHead(long article) {
    if (article == 0 || (takenLost_ && !handedOver_)) return closedHead(article);
    RequestPtr r = find(Kind::Head, article, article, true);
    if (!r) r = enqueue(Kind::Head, article, article, 0, true);
    await(*r, nullptr);
    if (r->neverRead) {
        takenLost_ = true;
        return closedHead(article);
    }
    emitLog(*r);
    if (r->lost) takenLost_ = true;
    if (!r->ok || r->text.empty()) return std::nullopt;
    return std::move(r->text);
}

std::optional<std::string> PipelinedFetch::getBody(long article, long expectedLines,
                                                   const ProgressCallback& progress,
                                                   double bandwidthLimit) {
    if (article == 0 || (takenLost_ && !handedOver_)) return closedBody(article);
    setBandwidthLimit(bandwidthLimit);
    RequestPtr r = find(Kind::Body, article, article, true);
    if (!r) r = enqueue(Kind::Body, article, article, expectedLines, true);
    await(*r, &progress);
    if (r->neverRead) {
        takenLost_ = true;
        return closedBody(article);
    }
    emitLog(*r);
    if (r->lost) takenLost_ = true;
    if (!r->ok || r->text.empty()) {
        recycle(std::move(r->text));
        return std::nullopt;
    }
    return std::move(r->text);
}

void PipelinedFetch::recycle(std::string&& buffer) {
    // A joined post or a body larger than the window is let go: kept, it
    // would hold its memory for the rest of the group.
    if (buffer.capacity() == 0 || buffer.capacity() > limits_.maxBytes) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (spareBuffers_.size() < kSpareBuffers) spareBuffers_.push_back(std::move(buffer));
}

int PipelinedFetch::takeXhdr(Kind kind, long first, long last, XhdrTable& table, bool& lost,
                             bool& unsupported) {
    table.reset(first, last);
    if (takenLost_) {
        lost = true;
        return -1;
    }
    RequestPtr& slot = kind == Kind::XhdrLines ? batchLines_ : batchSubjects_;
    RequestPtr r;
    if (slot && slot->article == first && slot->last == last &&
        !(kind == Kind::XhdrSubject && subjectHeld_)) {
        r = std::move(slot);
        slot.reset();
    } else {
        if (kind == Kind::XhdrSubject) subjectHeld_ = false;
        if (slot) drop(slot);
        slot.reset();
        r = enqueue(kind, first, last, 0, true);
    }
    await(*r, nullptr);
    emitLog(*r);
    if (r->lost) {
        takenLost_ = true;
        lost = true;
    }
    if (r->unsupported) {
        unsupported = true;
        connection_.markXhdrUnsupported();
    }
    if (kind == Kind::XhdrLines && r->count >= 1 && !r->lost && !r->unsupported) {
        xhdrAnswered_ = true;
    }
    table = std::move(r->table);
    return r->count;
}

// The XHDR cache (the only one): its batches go through the pipeline.
bool PipelinedFetch::lookupXhdr(long article, int32_t& lines, std::string_view& subject,
                                bool& foundUnsupported, bool& lost) {
    foundUnsupported = false;
    lost = false;
    if (batchSize_ == 0 || article == 0) return false;
    if (cachedFirst_ < 0 || article < cachedFirst_ || article > cachedLast_) {
        const long span = batchSize_ == 1 ? 1 : batchSize_ - 1;
        const bool wasSupported = connection_.isXhdrSupported();
        bool unsupported = false;
        cachedFirst_ = article;
        cachedLast_ = article + span;
        if (!serial_ && !takenLost_) queueBatch(article, article + span, true);
        takingBatch_ = true;
        int n = takeXhdr(Kind::XhdrLines, article, article + span, linesTable_, lost, unsupported);
        subjectsTable_.clear();
        if (n >= 1 && !lost && !unsupported) {
            takeXhdr(Kind::XhdrSubject, article, article + span, subjectsTable_, lost, unsupported);
        } else {
            dropBatch();  // its subject reply, when sent, is read and thrown away
        }
        takingBatch_ = false;
        if (cachedLast_ > article + batchSize_ - 1) cachedLast_ = article + batchSize_ - 1;
        linesTable_.limit(cachedLast_);
        subjectsTable_.limit(cachedLast_);
        foundUnsupported = wasSupported && !connection_.isXhdrSupported();
        if (lost) {
            cachedFirst_ = -1;
            cachedLast_ = -1;
            linesTable_.clear();
            subjectsTable_.clear();
            return false;
        }
    }
    if (cachedFirst_ < 0 || article < cachedFirst_ || article > cachedLast_) return false;
    return XhdrTable::lookup(linesTable_, subjectsTable_, article, lines, subject);
}

bool PipelinedFetch::getHeader(long article, Header& header) {
    header.text.reset();
    header.subject = {};
    if (!connection_.isXhdrSupported()) {
        header.text = getLongHead(article);
        return header.text.has_value();
    }
    bool foundUnsupported = false, lost = false;
    if (lookupXhdr(article, header.lines, header.subject, foundUnsupported, lost)) return true;
    if (lost) return false;  // the connection is gone; the caller reconnects
    if (connection_.isXhdrSupported()) say("   Article cancelled (xhdr)");
    if (foundUnsupported) header.text = getLongHead(article);
    return header.text.has_value();
}

std::string PipelinedFetch::textOf(Header&& header) {
    if (header.text) return std::move(*header.text);
    std::string text;
    appendXhdrSummary(text, header.lines, header.subject);
    return text;
}

std::optional<std::string> PipelinedFetch::getHeader(long article) {
    Header header;
    if (!getHeader(article, header)) return std::nullopt;
    return textOf(std::move(header));
}

PipelinedFetch::Peek PipelinedFetch::peekHead(long article, int which, std::string& text) {
    if (serial_) return Peek::Gone;
    RequestPtr r;
    for (const RequestPtr& p : pending_) {
        if (p->kind == Kind::Head && p->article == article && which-- == 0) {
            r = p;
            break;
        }
    }
    if (!r) return Peek::Gone;
    std::lock_guard<std::mutex> guard(lock_);
    if (!r->done) return Peek::Pending;
    if (!r->ok || r->text.empty() || r->neverRead) return Peek::Gone;
    text = r->text;
    return Peek::Ready;
}

// An XHDR reply that came whole and listed what it could.
bool PipelinedFetch::finished(const Request& request) const {
    std::lock_guard<std::mutex> guard(lock_);
    return request.done && !request.lost && !request.unsupported;
}

PipelinedFetch::Peek PipelinedFetch::peekHeader(long article, Header& header) {
    header.text.reset();
    header.subject = {};
    if (serial_ || takenLost_) return Peek::Pending;
    if (!connection_.isXhdrSupported()) {
        if (!find(Kind::Head, article, article, false)) {
            queue(Kind::Head, article);
            return Peek::Pending;
        }
        std::string text;
        const Peek peek = peekHead(article, 0, text);
        if (peek == Peek::Ready) header.text = std::move(text);
        return peek;
    }
    if (batchSize_ == 0 || article == 0) return Peek::Gone;
    if (cachedFirst_ >= 0 && article >= cachedFirst_ && article <= cachedLast_) {
        return XhdrTable::lookup(linesTable_, subjectsTable_, article, header.lines, header.subject)
                   ? Peek::Ready
                   : Peek::Gone;
    }
    // Only the batch the walk asks for next: the one right after the cached range.
    if (cachedFirst_ < 0) return Peek::Pending;
    const long first = cachedLast_ + 1;
    const long span = batchSize_ == 1 ? 1 : batchSize_ - 1;
    const long kept = first + batchSize_ - 1 < first + span ? first + batchSize_ - 1 : first + span;
    if (article < first || article > kept) return Peek::Pending;
    queueBatch(first, first + span, false);
    if (!finished(*batchLines_)) return Peek::Pending;
    // Nothing listed: every article of the batch is gone.
    if (batchLines_->count < 1) return Peek::Gone;
    if (subjectHeld_) {
        xhdrAnswered_ = true;
        std::lock_guard<std::mutex> guard(lock_);
        subjectHeld_ = false;
        toSend_.push_back(batchSubjects_);
        wake_.notify_all();
        return Peek::Pending;
    }
    if (!finished(*batchSubjects_)) return Peek::Pending;
    // The reader is done with both tables; article is within the slots kept.
    return XhdrTable::lookup(batchLines_->table, batchSubjects_->table, article, header.lines,
                             header.subject)
               ? Peek::Ready
               : Peek::Gone;
}

void PipelinedFetch::queueNextBatch(long groupLast) {
    if (serial_ || takenLost_ || takingBatch_ || batchSize_ == 0 || cachedFirst_ < 0) return;
    if (!connection_.isXhdrSupported()) return;
    const long first = cachedLast_ + 1;
    if (first > groupLast) return;
    queueBatch(first, first + (batchSize_ == 1 ? 1 : batchSize_ - 1), false);
}

void PipelinedFetch::queueBatch(long first, long last, bool front) {
    if (batchLines_ && batchLines_->article == first && batchLines_->last == last) return;
    dropBatch();
    batchLines_ = makeRequest(Kind::XhdrLines, first, last, 0);
    batchSubjects_ = makeRequest(Kind::XhdrSubject, first, last, 0);
    if (!reader_.joinable()) startReader();
    // Both under one lock: the reader must never send the subject first.
    std::lock_guard<std::mutex> guard(lock_);
    // Until the server has answered one "xhdr lines", the subject waits for
    // that answer: a server without XHDR is asked nothing more than before.
    if (!xhdrAnswered_) {
        subjectHeld_ = true;
        if (front) {
            toSend_.push_front(batchLines_);
        } else {
            toSend_.push_back(batchLines_);
        }
    } else if (front) {
        toSend_.push_front(batchSubjects_);
        toSend_.push_front(batchLines_);
    } else {
        toSend_.push_back(batchLines_);
        toSend_.push_back(batchSubjects_);
    }
    wake_.notify_all();
}

void PipelinedFetch::dropBatch() {
    subjectHeld_ = false;
    std::lock_guard<std::mutex> guard(lock_);
    for (RequestPtr* slot : {&batchLines_, &batchSubjects_}) {
        if (*slot) dropLocked(*slot);
        slot->reset();
    }
}

void PipelinedFetch::reset() {
    if (reader_.joinable()) {
        bool inFlight = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
            inFlight = !inFlight_.empty();
            wake_.notify_all();
        }
        if (inFlight) connection_.abort();
        reader_.join();
        connection_.setLogSink(nullptr);
        connection_.setBeforeReceive(nullptr);
        std::lock_guard<std::mutex> guard(lock_);
        // Replies still due would meet whoever uses the connection next.
        if (!inFlight_.empty() || inFlight) connection_.close();
        connection_.setTraceFile(tracePath_);
        connection_.setBandwidthLimit(bandwidthLimit_);
    }
    std::lock_guard<std::mutex> guard(lock_);
    pending_.clear();
    toSend_.clear();
    inFlight_.clear();
    inFlightBytes_ = waitingBytes_ = waitingCount_ = 0;
    inFlightBodies_ = waitingBodies_ = 0;
    quit_ = false;
    broken_ = false;
    traceChanged_ = false;
    takenLost_ = false;
    handedOver_ = false;
    cachedFirst_ = cachedLast_ = -1;
    linesTable_.clear();
    subjectsTable_.clear();
    batchLines_.reset();
    batchSubjects_.reset();
    subjectHeld_ = false;
}

}  // namespace ql

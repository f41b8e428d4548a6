// The reader thread of PipelinedFetch: it alone uses the connection while it
// runs. It sends from the front of toSend_ while the window allows (also
// while it waits for a reply, and at each progress checkpoint of a long
// body) and reads the reply of the front of inFlight_, in wire order.

#include <cctype>
#include <chrono>

#include "nntp/PipelinedFetch.h"
#include "nntp/PipelinedFetchRequest.h"

namespace ql {
namespace {

constexpr int kSendPollMs = 2;
// Commands of any kind in flight or waiting to be taken.
constexpr size_t kMaxCommands = 64;

bool startsWith(const std::optional<std::string>& s, std::string_view prefix) {
    return s && s->size() >= prefix.size() && s->compare(0, prefix.size(), prefix) == 0;
}

// A reply that cannot be this command's: not a status line, or another
// command's success. The replies are then out of step with the commands, and
// every later one would be taken by the wrong command.
bool outOfStep(const std::optional<std::string>& reply, std::string_view expected) {
    if (!reply) return false;
    const std::string& s = *reply;
    if (s.size() < 3 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
        !std::isdigit(static_cast<unsigned char>(s[1])) ||
        !std::isdigit(static_cast<unsigned char>(s[2]))) {
        return true;
    }
    return s[0] == '2' && !startsWith(reply, expected);
}

}  // namespace

void PipelinedFetch::startReader() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        tracePath_ = connection_.traceFile();
        bandwidthLimit_ = connection_.bandwidthLimit();
        traceChanged_ = false;
        quit_ = false;
    }
    logTarget_ = nullptr;
    connection_.setLogSink([this](const std::string& line) {
        if (logTarget_ != nullptr) logTarget_->push_back(line);
    });
    // Commands queued while the reader waits for a reply go out meanwhile.
    connection_.setBeforeReceive([this] {
        if (holdSends_) return;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(lock_);
                sendAllowed(lock);
                if (quit_) return;
            }
            if (connection_.waitReadable(kSendPollMs)) return;
        }
    });
    reader_ = std::thread([this] { readerLoop(); });
}

bool PipelinedFetch::windowAllows(const Request& next) const {
    // Serial: a window of one command.
    if (serial_) return inFlight_.empty();
    const size_t commands = inFlight_.size() + waitingCount_;
    if (commands == 0 || next.needed) return true;
    if (commands >= kMaxCommands) return false;
    if (next.kind == Kind::Body && inFlightBodies_ + waitingBodies_ >= limits_.maxBodies) {
        return false;
    }
    return inFlightBytes_ + waitingBytes_ + next.estimate <= limits_.maxBytes;
}

void PipelinedFetch::sendAllowed(std::unique_lock<std::mutex>& lock) {
    while (!toSend_.empty() && !quit_) {
        RequestPtr r = toSend_.front();
        if (broken_) {
            toSend_.pop_front();
            r->lost = true;
            r->neverRead = true;
            r->done = true;
            done_.notify_all();
            continue;
        }
        if (!windowAllows(*r)) return;
        toSend_.pop_front();
        inFlight_.push_back(r);
        inFlightBytes_ += r->estimate;
        if (r->kind == Kind::Body) ++inFlightBodies_;
        r->sent = true;
        const bool traceChanged = traceChanged_;
        const std::string path = traceChanged ? tracePath_ : std::string();
        traceChanged_ = false;
        lock.unlock();
        if (traceChanged) connection_.setTraceFile(path);
        std::vector<std::string>* saved = logTarget_;
        logTarget_ = &r->log;
        const bool sent = connection_.tx(r->command.data(), r->command.size()) != 0;
        // A command cut short leaves the stream unusable.
        if (!sent) connection_.close();
        logTarget_ = saved;
        lock.lock();
    }
}

void PipelinedFetch::readerLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!quit_) {
        sendAllowed(lock);
        if (quit_) break;
        if (inFlight_.empty()) {
            wake_.wait(lock);
            continue;
        }
        RequestPtr r = inFlight_.front();
        if (r->kind == Kind::Body && r->text.capacity() == 0 && !spareBuffers_.empty()) {
            r->text = std::move(spareBuffers_.back());
            spareBuffers_.pop_back();
        }
        const double bandwidth = bandwidthLimit_;
        lock.unlock();
        connection_.setBandwidthLimit(bandwidth);
        receive(*r);
        const bool closed = connection_.isClosed();
        lock.lock();
        inFlight_.pop_front();
        inFlightBytes_ -= r->estimate;
        if (r->kind == Kind::Body) --inFlightBodies_;
        if (closed && !r->ok) r->lost = true;
        if (r->dropped) {
            if (spareBuffers_.size() < kSpareBuffers && r->text.capacity() != 0 &&
                r->text.capacity() <= limits_.maxBytes) {
                spareBuffers_.push_back(std::move(r->text));
            }
        } else {
            r->held = r->kind == Kind::Body ? r->text.size() : 0;
            waitingBytes_ += r->held;
            r->counted = true;
            ++waitingCount_;
            if (r->kind == Kind::Body) ++waitingBodies_;
        }
        r->done = true;
        if (closed) breakOff();
        done_.notify_all();
    }
}

void PipelinedFetch::breakOff() {
    broken_ = true;
    for (std::deque<RequestPtr>* list : {&inFlight_, &toSend_}) {
        for (const RequestPtr& r : *list) {
            r->lost = true;
            r->neverRead = true;
            r->done = true;
        }
        list->clear();
    }
    inFlightBytes_ = 0;
    inFlightBodies_ = 0;
}

void PipelinedFetch::receive(Request& request) {
    logTarget_ = &request.log;
    receiveOnce(request);
    logTarget_ = nullptr;
}

// A 480 in the pipeline: the replies of the commands sent behind it are read
// and thrown away, the log-in is repeated and those commands go out again
// after this one, as NntpConnection::command repeats a command once after 480.
void PipelinedFetch::relogin(Request& request) {
    request.retried = true;
    // A barrier from here: nothing else may go out until the log-in has
    // answered. A command sent while the replies behind are read would be
    // taken out of the window unread, its reply then met by the log-in.
    holdSends_ = true;
    std::vector<RequestPtr> behind;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 1; i < inFlight_.size(); ++i) behind.push_back(inFlight_[i]);
    }
    std::string scratch;
    for (const RequestPtr& r : behind) {
        std::optional<std::string> reply = connection_.readReply();
        const bool multiLine =
            r->kind == Kind::Body ? startsWith(reply, "222") : startsWith(reply, "221");
        if (multiLine) connection_.readHeadLines(scratch);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = behind.rbegin(); it != behind.rend(); ++it) {
            (*it)->sent = false;
            inFlightBytes_ -= (*it)->estimate;
            if ((*it)->kind == Kind::Body) --inFlightBodies_;
            toSend_.push_front(*it);
        }
        inFlight_.resize(1);
    }
    connection_.relogin(request.command);
    holdSends_ = false;
}

void PipelinedFetch::receiveOnce(Request& request) {
    std::optional<std::string> reply = connection_.readReply();
    if (startsWith(reply, "480") && !request.retried) {
        relogin(request);
        reply = connection_.readReply();
    }
    const std::string_view expected = request.kind == Kind::Body ? "222" : "221";
    if (outOfStep(reply, expected)) {
        // Logged as any unexpected reply, then lost: the caller reconnects and
        // asks again rather than take the replies of other commands.
        if (request.kind == Kind::Head) connection_.acceptHeadReply(reply, request.article);
        if (request.kind == Kind::Body) connection_.acceptBodyReply(reply, request.article);
        connection_.close();
        request.lost = true;
        return;
    }
    switch (request.kind) {
        case Kind::Head:
            connection_.resetRate();
            request.ok = connection_.acceptHeadReply(reply, request.article) &&
                         connection_.readHeadLines(request.text);
            break;
        case Kind::Body: {
            connection_.resetRate();
            if (!connection_.acceptBodyReply(reply, request.article)) break;
            double bandwidth = connection_.bandwidthLimit();
            ProgressCallback progress = [this, &request](int percent, int lines, float speed) {
                request.percent = percent;
                request.lines = lines;
                request.speed = speed;
                std::unique_lock<std::mutex> lock(lock_);
                sendAllowed(lock);
                // A reply cut off here leaves the stream out of step: closed below.
                return quit_ || (running_ != nullptr && !running_->load()) ? 0 : 1;
            };
            request.ok =
                connection_.readBodyLines(request.expectedLines, progress, bandwidth, request.text);
            if (!request.ok) connection_.close();
            break;
        }
        case Kind::XhdrLines:
        case Kind::XhdrSubject:
            if (startsWith(reply, "221")) {
                bool lost = false;
                request.table.reset(request.article, request.last);
                request.count = connection_.readXhdrLines(request.table,
                                                          request.kind == Kind::XhdrSubject, lost);
                request.lost = lost;
                request.ok = !lost;
            } else if (startsWith(reply, "50")) {
                request.unsupported = true;
                request.ok = true;
            } else if (!reply) {
                request.lost = true;
            } else {
                request.ok = true;  // refused: nothing listed
            }
            break;
    }
}

}  // namespace ql

// Commands handed from a lost connection's fetch to another one.

#include <algorithm>

#include "nntp/PipelinedFetch.h"
#include "nntp/PipelinedFetchRequest.h"

namespace ql {

bool PipelinedFetch::isLost() const {
    std::lock_guard<std::mutex> guard(lock_);
    return broken_ || takenLost_ || (!reader_.joinable() && connection_.isClosed());
}

bool PipelinedFetch::whole(const Request& r) {
    return r.done && !r.lost && !r.neverRead;
}

bool PipelinedFetch::awaitReply(Kind kind, long article, const ProgressCallback* progress) {
    if (serial_ || article == 0) return false;
    // Those in front of it are passed over, as the call that takes it would.
    RequestPtr r = find(kind, article, article, true);
    if (!r) {
        if (isLost()) return false;
        r = enqueue(kind, article, article, 0, true);
    }
    // Back at the front, where the call that takes it looks first.
    pending_.push_front(r);
    await(*r, progress);
    std::lock_guard<std::mutex> guard(lock_);
    // Taking it counts it again when it is taken for real.
    if (whole(*r) && !r->dropped) {
        r->held = r->kind == Kind::Body ? r->text.size() : 0;
        waitingBytes_ += r->held;
        r->counted = true;
        ++waitingCount_;
        if (r->kind == Kind::Body) ++waitingBodies_;
    }
    return whole(*r);
}

std::vector<PipelinedFetch::Queued> PipelinedFetch::takeUnanswered() {
    std::vector<Queued> taken;
    std::lock_guard<std::mutex> guard(lock_);
    std::deque<RequestPtr> kept;
    // Each reply whole stays, also when another of its article's did not
    // come: asked again elsewhere, it would be received twice.
    for (const RequestPtr& p : pending_) {
        Request& r = *p;
        if (whole(r) && (r.kind == Kind::Head || r.kind == Kind::Body)) {
            kept.push_back(p);
            continue;
        }
        release(r);
        r.dropped = true;
        r.log.clear();
        if (r.kind == Kind::Head || r.kind == Kind::Body) {
            taken.push_back({r.kind, r.article, r.expectedLines});
        }
    }
    pending_ = std::move(kept);
    handedOver_ = true;
    return taken;
}

bool PipelinedFetch::holdsWhole(Kind kind, long article) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const RequestPtr& r : pending_) {
        if (r->kind == kind && r->article == article) return whole(*r) && !r->dropped;
    }
    return false;
}

void PipelinedFetch::queueInOrder(const Queued& command) {
    if (serial_ || command.article == 0) return;
    RequestPtr r =
        enqueue(command.kind, command.article, command.article, command.expectedLines, false);
    auto later = [&](const RequestPtr& p) { return p->article > command.article; };
    pending_.insert(std::find_if(pending_.begin(), pending_.end(), later), r);
    std::lock_guard<std::mutex> guard(lock_);
    // enqueue put it last: before the later articles not yet sent, unless
    // the reader has sent it already (the last of all).
    if (toSend_.empty() || toSend_.back() != r) return;
    toSend_.pop_back();
    toSend_.insert(std::find_if(toSend_.begin(), toSend_.end(), later), r);
}

}  // namespace ql

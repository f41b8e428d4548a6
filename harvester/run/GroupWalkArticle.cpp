// The steps of one article in the group thread: header, culling, filters,
// body, decoding and the results.

#include <charconv>
#include <string_view>
#include <thread>

#include "common/TextUtil.h"
#include "harvester/config/Config.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/headers/MessagePartial.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/FetchPool.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/GroupRules.h"
#include "harvester/run/GroupWalk.h"
#include "harvester/run/GroupWalkLookAhead.h"
#include "harvester/run/RunControl.h"
#include "harvester/run/RunState.h"
#include "nntp/NntpClient.h"
#include "platform/Clock.h"

namespace ql {
namespace {

constexpr int64_t kYieldIntervalMs = 2000;

// A number as "%ld" writes it, without the formatting (lines of every article).
class Decimal {
  public:
    explicit Decimal(int64_t n)
        : size_(static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr -
                                    digits_)) {}
    std::string_view view() const { return {digits_, size_}; }

  private:
    char digits_[24];
    size_t size_;
};

}  // namespace

GroupWalk::Next GroupWalk::article() {
    RunState& state = state_;
    // Until its body is fetched, an article's panel steps are gathered.
    report_.gather();
    if (state.yieldFlag != 0 && monotonicMillis() - state.lastYieldMs > kYieldIntervalMs) {
        report_.guarded([&] {
            state.lastYieldMs = monotonicMillis();
            state.yieldFlag = 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A save (the notebook's among them) marks new settings: the filters are read again.
    if (control_.settingsTimeStamp() > notedTimeStamp_) {
        std::shared_ptr<const Config> latest = control_.settings();
        notedTimeStamp_ = latest->TimeStamp;
        config_.FilterEnabled = latest->FilterEnabled;
        config_.FilterFile = latest->FilterFile;
        loadFilterFile();
    }
    if (!live()) return Next::Leave;
    fetch_->setXhdrBatchSize(config_.HeaderCacheSize < 0 ? 0 : config_.HeaderCacheSize);
    fetch_->setTraceFile(state.traceFile());
    if (fetch_->isClosed() && !reconnect()) return Next::Lost;

    report_.guarded([&] { state.articleProgress = current_; });
    articleStatus(ArticlePhase::current);
    position_.position = current_ - start_ + 1;
    position_.total = total_;
    report_.show(position_);
    // Kept, to go out with the article's next lines (see walk()).
    report_.addLine({"Processing article ", Decimal(current_).view(), ":"});
    culled_ = false;
    selected_ = false;
    articleDone_ = false;
    report_.show(BodyPercent{0});
    report_.show(BodyRate{0, false});
    if (!live()) return Next::Leave;

    articleStatus(ArticlePhase::fetchingHeader);
    articleStatus(ArticlePhase::current);
    lookAhead();
    FetchPool::Header fetched;
    const bool found = fetch_->getHeader(current_, fetched);
    fullHeader_ = !fetch_->isXhdrSupported();
    int32_t lines = 0;
    if (!found) {
        culled_ = true;  // cancelled or expired: passed over silently
    } else {
        if (fetched.text) {
            header_ = std::make_unique<ArticleHeader>(std::move(*fetched.text));
        } else {
            if (!header_) header_ = std::make_unique<ArticleHeader>(0, std::string_view());
            // The look-ahead's, answers and all, or else in the room of the last one's.
            if (!lookAhead_->takePlanned(current_, fetched.lines, fetched.subject, *header_))
                header_->assign(fetched.lines, fetched.subject);
        }
        if (!cullAndFilter(lines)) return Next::Leave;
    }
    if (!live()) return Next::Leave;
    if (culled_) lookAhead_->issued(current_);
    if (!culled_) fetchAndUseBody(lines);
    if (!live()) return Next::Leave;
    // Lost during this article: what went wrong was the connection, not the
    // article, so its number stays unrecorded and it is fetched again.
    if (fetch_->isClosed() && !articleDone_) return Next::Retry;
    articleDone_ = false;
    report_.guarded([&] { job_->group->setNextArticle(current_); });
    if (job_->stopRequest != 0) return Next::Leave;
    lookAhead_->issued(current_);
    lookAhead();
    return Next::Continue;
}

// The culling and filtering of an article, from its header: false when the
// walk is to be left. culled_ says whether the body is passed over.
bool GroupWalk::cullAndFilter(int32_t& lines) {
    lines = header_->lineCount();
    // The subject, the line count and the culling's lines go out together.
    showSubjectAndLines(lines);
    if (cullByLineCount(lines)) {
        report_.writeLines();
        return true;
    }
    cullBySize(lines);
    if (culled_) {
        if (report_.writeLines([&] { countLocked(Stat::Culled, lines * kCulledBytesPerLine); }))
            report_.counters(CounterSnapshot::Change::counted, Counter::culled);
    } else {
        report_.writeLines();
    }
    if (!live()) return false;

    const bool xhdr = fetch_->isXhdrSupported();
    const bool filtering = config_.FilterEnabled != 0;
    if (!culled_ && xhdr && filtering) fastFilter(lines);
    if (!culled_ && xhdr && header_->isMultipart() && config_.FastNameFilterEnabled != 0 &&
        decoder_.isKnownFile(header_->fileName())) {
        culled_ = true;
        count(Stat::Filtered, lines * kFilteredBytesPerLine);
        report_.log("   Fast filtered by filename match \"%s\"", header_->fileName().c_str());
        report_.guarded([&] { state_.yieldFlag = 1; });
    }
    if (!culled_ && !selected_) {
        if (std::optional<std::string> full = fetch_->getLongHead(current_)) {
            header_ = std::make_unique<ArticleHeader>(std::move(*full));
            fullHeader_ = true;
        }
    }
    if (!culled_ && !selected_ && filtering) filterFullHeader(lines);
    if (!culled_) {
        const std::string& sender = header_->sender();
        if (sender.empty()) {
            report_.log("   (sender unknown)");
        } else {
            report_.log("   %s", sender.c_str());
        }
    }
    return true;
}

// Their lines are kept for cullAndFilter to write.
void GroupWalk::showSubjectAndLines(int32_t lines) {
    const std::string& subject = header_->subject();
    if (subject.empty()) {
        report_.show(ArticleSubject{ArticleSubject::Kind::none});
        report_.addLine({"   (no subject)"});
    } else {
        // Kept, so that its text reuses the room of the last one's.
        subject_.kind = ArticleSubject::Kind::subject;
        subject_.subject.assign(subject);
        cutReplyPrefix(subject_.subject);
        report_.show(subject_);
        report_.addLine({"   ", subject_.subject});
    }
    report_.show(ArticleLines{false, lines});
    report_.addLine({"   ", Decimal(lines).view(), " lines"});
}

// An odd line count or one over the part limit: culled without counting.
bool GroupWalk::overPartLimit(int32_t lines) const {
    return config_.MaxPartLines != 0 && lines > config_.MaxPartLines;
}

bool GroupWalk::cullByLineCount(int32_t lines) {
    if (lines < 0) {
        report_.addLine({"   Line count odd - culled"});
        culled_ = true;
    }
    if (overPartLimit(lines)) {
        report_.addLine({"   Culled by line count limit"});
        culled_ = true;
    }
    return culled_;
}

// Multipart posts by the multipart settings, others by the cull size of the
// group, or else of the server.
GroupWalk::SizeCull GroupWalk::sizeCull(const ArticleHeader& header, int32_t lines) const {
    if (header.isMultipart()) {
        if (config_.MultipartEnabled == 0) return SizeCull::multipartOff;
        if (config_.MaxNumParts < header.totalParts()) return SizeCull::tooManyParts;
        return SizeCull::none;
    }
    int32_t groupK = job_->group->cullSize(), serverK = job_->server->cullSize();
    int32_t k = groupK != 0 ? groupK : serverK;
    if (k == 0 || lines >= cullThresholdLines(k)) return SizeCull::none;
    return groupK != 0 ? SizeCull::groupMinimum : SizeCull::baseMinimum;
}

void GroupWalk::cullBySize(int32_t lines) {
    switch (sizeCull(*header_, lines)) {
        case SizeCull::multipartOff:
            report_.addLine({"   Is multipart - culled"});
            break;
        case SizeCull::tooManyParts:
            report_.addLine({"   Culled, recovery of ", Decimal(header_->totalParts()).view(),
                             " parts unlikely (> ", Decimal(config_.MaxNumParts).view(),
                             " parts)"});
            break;
        case SizeCull::groupMinimum:
            report_.addLine({"   Culled by group minimum"});
            break;
        case SizeCull::baseMinimum:
            report_.addLine({"   Culled by base minimum"});
            break;
        case SizeCull::none:
            return;
    }
    culled_ = true;
}

// The filters on the XHDR fields alone, before the full header is fetched.
void GroupWalk::fastFilter(int32_t lines) {
    int32_t r = matchFilters(*header_, filters_);
    if (r > 0) {
        report_.log("   Fast selected with \"%s\"", filters_.line(r).c_str());
        selected_ = true;
    } else if (r < 0) {
        culled_ = true;
        count(Stat::FastFiltered, lines * kFastFilteredBytesPerLine);
        int32_t i = -r - 1;
        if (i < filters_.count()) {
            report_.log("   Fast filtered with \"%s\"", filters_.line(i + 1).c_str());
        } else {
            report_.log("   Fast filtered by include match fail");
        }
        report_.guarded([&] { state_.yieldFlag = 1; });
    }
}

void GroupWalk::filterFullHeader(int32_t lines) {
    int32_t r = matchFilters(*header_, filters_);
    if (r > 0) {
        report_.log("   Selected by filter \"%s\"", filters_.line(r).c_str());
    } else if (r < 0) {
        culled_ = true;
        count(Stat::Filtered, lines * kFilteredBytesPerLine);
        if (-r - 1 < filters_.count()) {
            report_.log("   Filtered by \"%s\"", filters_.line(-r).c_str());
        } else {
            report_.log("   Filtered by include match fail");
        }
        report_.guarded([&] { state_.yieldFlag = 1; });
    }
}

int GroupWalk::progress(int percent, int lines, float speed) {
    report_.guarded([&] { state_.bodyProgress = lines; });
    report_.show(BodyRate{static_cast<double>(speed), state_.throttling != 0});
    report_.show(BodyPercent{percent});
    return live() ? 1 : 0;
}

void GroupWalk::fetchAndUseBody(int32_t lines) {
    report_.stopGathering();
    articleStatus(ArticlePhase::fetchingBody);
    fetch_->setTraceFile(state_.traceFile());
    // A single article without its full header asks for it after the body.
    if (header_->isMultipart() || !fetch_->isXhdrSupported() || fullHeader_) {
        lookAhead_->issued(current_);
    }
    std::optional<std::string> body = fetch_->getBody(
        current_, lines, [this](int p, int l, float s) { return progress(p, l, s); },
        config_.BandwidthLimit);
    if (!live() || !body) return;
    if (header_->isMultipart()) {
        articleDone_ = true;
        multipartBranch(body, lines);
    } else {
        std::optional<std::string> head;
        if (fetch_->isXhdrSupported() && !fullHeader_) {
            head = fetch_->getLongHead(current_);
            lookAhead_->issued(current_);
            if (!head) report_.log("   Error: processGroupThread - getLongHead failed");
        } else {
            head = header_->headerText();
        }
        std::optional<MessagePartial> partial;
        if (head && config_.MultipartEnabled != 0) partial = MessagePartial::fromHeader(*head);
        if (partial && partial->total > config_.MaxNumParts) partial.reset();
        if (partial) {
            // A part of a message/partial message whose subject has no
            // counter: filed under its id and number like any other part.
            header_ = std::make_unique<ArticleHeader>(partial->storeHeader(lines));
            articleDone_ = true;
            multipartBranch(body, lines);
        } else if (head) {
            articleDone_ = true;
            report_.log("   Processing");
            head->append("\r\n");
            // In front of the body within its own storage when it has the room
            // (the download leaves some), rather than in a second copy of it.
            if (body->capacity() - body->size() >= head->size()) {
                body->insert(0, *head);
            } else {
                head->append(*body);
                body = std::move(head);
            }
        } else {
            body.reset();
        }
    }
    report_.show(BodyPercent{100});
    if (!body || !report_.current()) return;

    articleStatus(ArticlePhase::decoding);
    makeOutputDirectory();
    // A joined post's buffer is kept by the decoder for the next post; a
    // body's goes back to the fetch for the next body.
    int32_t rc = 0;
    if (header_->isMultipart()) {
        rc = decoder_.decode(*body);
    } else {
        rc = decoder_.decode(body->data(), body->size());
        fetch_->recycle(std::move(*body));
    }
    body.reset();
    if (const char* message = decodeResultMessage(rc)) report_.logText(message);
    // A write that failed for lack of space stops the run like the free-space
    // check: the article stays unrecorded and is fetched again, and a joined
    // post keeps its parts.
    const bool writeFailed = decoder_.diskFull();
    long freeMb = control_.freeMegabytesFor(outputDir_);
    const bool full = writeFailed || freeMb < kOutputDriveMinimumMegabytes;
    if (full) {
        report_.log("Output partition has only %lu MBytes left - stopping",
                    static_cast<unsigned long>(freeMb < 0 ? 0 : freeMb));
        stopRun();
    }
    if (!writeFailed && report_.current()) parts_.finishPost(joinedPost_);
    articleStatus(ArticlePhase::current);
    useRecords(full);
}

// The files written are logged, counted and post-processed also when the
// disk check has just stopped the run: they are in place and in the history.
void GroupWalk::useRecords(bool diskStop) {
    for (int32_t i = 0; i < decoder_.fileCount() && report_.current(); ++i) {
        if (!live() && !diskStop) break;
        const FileStat& record = decoder_.record(i);
        if (record.errorCode() != 0) continue;
        if (record.action() == FileStat::kActionNew) {
            if (extracted(record)) break;
        } else if (record.action() == FileStat::kActionRepost) {
            repost(record);
        }
    }
}

}  // namespace ql

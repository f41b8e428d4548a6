// The group thread's look-ahead: while the walk works on one article, the
// commands of the next ones are queued on the pipelined fetch, so that their
// replies are on their way when the walk gets there.
//
// Each later article is planned as the walk will treat it: its header (from
// the XHDR tables received, or its HEAD), then the same culling and filtering
// the walk does, without logging or counting, decide whether its HEAD and
// BODY are wanted. With filters on and the fast pass not deciding, the BODY
// waits for the HEAD's reply and the full filter pass; the look-ahead goes no
// further meanwhile, so the commands keep the walk's order.
//
// The forecast can still differ from the walk's own decision: decoding an
// earlier article can make a file name known (the fast name filter), a save
// of the settings re-reads the filter file, the parts drive can switch
// multipart off, a limit or a full disk stops the run. We accept that: a
// command the walk does not want is dropped by the fetch (its reply, when it
// was already sent, is thrown away), and one it wants that was not queued is
// sent when the walk asks for it.

#include "harvester/decoder/Decoder.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/headers/FilterList.h"
#include "harvester/run/GroupJob.h"
#include "harvester/run/GroupWalk.h"
#include "nntp/PipelinedFetch.h"

namespace ql {
namespace {

// Articles planned beyond the current one; the fetch's window bounds what is sent.
constexpr long kLookAheadArticles = 64;

}  // namespace

GroupWalk::Forecast GroupWalk::forecast(const ArticleHeader& header, int32_t lines,
                                        bool xhdr) const {
    Forecast f;
    f.culled = lines < 0 || overPartLimit(lines) || sizeCull(header, lines) != SizeCull::none;
    if (f.culled) return f;
    if (xhdr && config_.FilterEnabled != 0) {
        int32_t r = matchFilters(header, filters_);
        f.selected = r > 0;
        f.culled = r < 0;
    }
    if (!f.culled && xhdr && header.isMultipart() && config_.FastNameFilterEnabled != 0 &&
        decoder_.isKnownFile(header.fileName())) {
        f.culled = true;
    }
    return f;
}

void GroupWalk::lookAhead() {
    if (!fetch_ || fetch_->serial() || planning_ || !live()) return;
    planning_ = true;
    // An article the walk has reached is the walk's own: what was not queued
    // for it by then, the walk asks for itself.
    if (planNext_ <= current_) {
        if (walkIssued_ < current_) {
            planning_ = false;
            return;
        }
        planNext_ = current_ + 1;
        planFullHead_ = false;
    }
    while (planNext_ <= last_ && planNext_ <= current_ + kLookAheadArticles) {
        if (!planArticle(planNext_)) break;
        ++planNext_;
        planFullHead_ = false;
    }
    planning_ = false;
}

// True when the article is planned; false while a reply it needs is on its way.
bool GroupWalk::planArticle(long article) {
    using Kind = PipelinedFetch::Kind;
    using Peek = PipelinedFetch::Peek;
    const bool xhdr = fetch_->isXhdrSupported();
    if (!planFullHead_) {
        std::string text;
        Peek peek = fetch_->peekHeader(article, text);
        if (peek == Peek::Pending) return false;
        if (peek == Peek::Gone) return true;
        ArticleHeader header(std::move(text));
        const int32_t lines = header.lineCount();
        const Forecast f = forecast(header, lines, xhdr);
        if (f.culled) return true;
        if (f.selected) {
            fetch_->queue(Kind::Body, article, lines);
            // A single article selected on its XHDR fields gets its full header after the body.
            if (!header.isMultipart()) fetch_->queue(Kind::Head, article);
            return true;
        }
        fetch_->queue(Kind::Head, article);
        if (config_.FilterEnabled == 0) {
            fetch_->queue(Kind::Body, article, lines);
            return true;
        }
        planLines_ = lines;
        planFullHead_ = true;
    }
    std::string text;
    // Without XHDR the first HEAD is the header itself, the second the full one.
    Peek peek = fetch_->peekHead(article, xhdr ? 0 : 1, text);
    if (peek == Peek::Pending) return false;
    if (peek == Peek::Gone) return true;
    ArticleHeader full(std::move(text));
    if (matchFilters(full, filters_) >= 0) fetch_->queue(Kind::Body, article, planLines_);
    return true;
}

}  // namespace ql

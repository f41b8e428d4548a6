// The look-ahead's plan of the articles after the current one (see the header).

#include "harvester/run/GroupWalkLookAhead.h"

#include <optional>

#include "harvester/config/Config.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/headers/FilterList.h"
#include "harvester/run/FetchPool.h"

namespace ql {
namespace {

// Articles planned beyond the current one; the fetch's window bounds what is sent.
constexpr std::int64_t kLookAheadArticles = 64;

}  // namespace

GroupWalkLookAhead::GroupWalkLookAhead(FetchPool& fetch, const Config& config,
                                       const FilterList& filters, const Decoder& decoder,
                                       CullRule culled)
    : fetch_(fetch),
      config_(config),
      filters_(filters),
      decoder_(decoder),
      culled_(std::move(culled)),
      planned_(kPlanned, ArticleHeader(0, std::string_view())),
      plannedArticle_(kPlanned, 0) {
    static_assert(static_cast<std::int64_t>(kPlanned) > kLookAheadArticles + 1);
}

bool GroupWalkLookAhead::takePlanned(std::int64_t article, std::int32_t lines,
                                     std::string_view subject, ArticleHeader& header) {
    const size_t slot = static_cast<size_t>(article) % kPlanned;
    if (plannedArticle_[slot] != article || !planned_[slot].isXhdrPair(lines, subject))
        return false;
    std::swap(header, planned_[slot]);
    plannedArticle_[slot] = 0;
    return true;
}

void GroupWalkLookAhead::restart(std::int64_t lastIssued) {
    planNext_ = 0;
    planFullHead_ = false;
    walkIssued_ = lastIssued;
    heldFor_ = 0;
}

GroupWalkLookAhead::Forecast GroupWalkLookAhead::forecast(const ArticleHeader& header,
                                                          std::int32_t lines, bool xhdr) const {
    Forecast f;
    f.culled = lines < 0 || culled_(header, lines);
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

void GroupWalkLookAhead::run(std::int64_t current, std::int64_t last) {
    if (fetch_.serial() || planning_) return;
    planning_ = true;
    // An article the walk has reached is the walk's own: what was not queued
    // for it by then, the walk asks for itself. Until it has, its connection
    // takes nothing after it; the pool's other connections may.
    const bool walkOwns = walkIssued_ < current && (planNext_ <= current || heldFor_ == current);
    heldFor_ = walkOwns ? current : 0;
    if (!fetch_.holdFor(heldFor_)) {
        planning_ = false;
        return;
    }
    if (planNext_ <= current) {
        planNext_ = current + 1;
        planFullHead_ = false;
    }
    // The next batch's headers asked for now, a batch ahead of the plan, so
    // that they have come when the plan gets there.
    fetch_.queueNextBatch(last);
    while (planNext_ <= last && planNext_ <= current + kLookAheadArticles &&
           (planFullHead_ || fetch_.hasRoom())) {
        if (!planArticle(planNext_)) break;
        ++planNext_;
        planFullHead_ = false;
    }
    planning_ = false;
}

// True when the article is planned; false while a reply it needs is on its way.
bool GroupWalkLookAhead::planArticle(std::int64_t article) {
    using Kind = FetchPool::Kind;
    using Peek = FetchPool::Peek;
    const bool xhdr = fetch_.isXhdrSupported();
    if (!planFullHead_) {
        FetchPool::Header fetched;
        Peek peek = fetch_.peekHeader(article, fetched);
        if (peek == Peek::Pending) return false;
        if (peek == Peek::Gone) return true;
        const size_t slot = static_cast<size_t>(article) % kPlanned;
        // Only an XHDR pair is kept for the walk to take; a full header is
        // parsed here and dropped, so the slots never hold HEAD texts.
        std::optional<ArticleHeader> full;
        if (fetched.text) {
            plannedArticle_[slot] = 0;
            full.emplace(std::move(*fetched.text));
        } else {
            plannedArticle_[slot] = article;
            planned_[slot].assign(fetched.lines, fetched.subject);
        }
        const ArticleHeader& header = full ? *full : planned_[slot];
        const int32_t lines = header.lineCount();
        const Forecast f = forecast(header, lines, xhdr);
        if (f.culled) return true;
        if (f.selected) {
            fetch_.queue(Kind::Body, article, lines);
            // A single article selected on its XHDR fields gets its full header after the body.
            if (!header.isMultipart()) fetch_.queue(Kind::Head, article);
            return true;
        }
        fetch_.queue(Kind::Head, article);
        if (config_.FilterEnabled == 0) {
            fetch_.queue(Kind::Body, article, lines);
            return true;
        }
        planLines_ = lines;
        planFullHead_ = true;
    }
    std::string text;
    // Without XHDR the first HEAD is the header itself, the second the full one.
    Peek peek = fetch_.peekHead(article, xhdr ? 0 : 1, text);
    if (peek == Peek::Pending) return false;
    if (peek == Peek::Gone) return true;
    ArticleHeader full(std::move(text));
    if (matchFilters(full, filters_) >= 0) fetch_.queue(Kind::Body, article, planLines_);
    return true;
}

}  // namespace ql

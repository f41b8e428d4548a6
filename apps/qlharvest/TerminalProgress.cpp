/*
 * Turns panel events into progress output on a stdio stream, choosing between a redrawn live line
 * and plain lines by a flag fixed at construction. Events take the lock, update the stored group,
 * article and body figures, then either print a line at once or mark output as pending. Pending
 * output leaves through one time check, which a later event or the periodic tick can pass.
 * Printing a full line first erases the live one, so the two never share a row.
 */
#include "apps/qlharvest/TerminalProgress.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/TextUtil.h"
#include "harvester/port/PanelFormatter.h"
#include "platform/Clock.h"

namespace ql {
namespace {

constexpr int64_t kDrawIntervalMs = 100;

// Without a terminal a line is printed for each of these states of an article.
bool printsLine(ArticlePhase phase) {
    // Also decides the mask of plainLineKinds(), so the phases printed and the kinds reported
    // there agree.
    return phase != ArticlePhase::none && phase != ArticlePhase::current;
}

}  // namespace

TerminalProgress::TerminalProgress(FILE* out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(clock ? std::move(clock) : Clock(monotonicMillis)) {}

void TerminalProgress::finish() {
    std::lock_guard<std::mutex> guard(lock_);
    finishLocked();
}

// The caller holds lock_; the mutex is not recursive, so line() must come here and not to
// finish().
void TerminalProgress::finishLocked() {
    if (liveShown_) {
        // Returns to column 0 and erases to the line's end. Only redraw() sets liveShown_, and
        // only a terminal reaches it, so plain output gets no escape codes.
        std::fputs("\r\033[K", out_);
        liveShown_ = false;
    }
    std::fflush(out_);
    unflushed_ = false;
}

void TerminalProgress::line(const char* label, const std::string& text) {
    finishLocked();
    std::fprintf(out_, "%-8s %s\n", label, text.c_str());
    std::fflush(out_);
    // The live line comes back with the next change, not with old figures.
    dirty_ = false;
}

void TerminalProgress::redraw(int64_t now) {
    std::string live = hasArticle_ ? panelText(article_) : std::string();
    if (positioned_) live = panelText(group_) + "  " + live;
    if (inBody_) {
        // Clamped because a negative count would become a huge size_t. 47 percent gives 47 / 5 = 9
        // marks, padded with blanks to 20.
        const int percent = std::clamp(percent_, 0, 100);
        std::string bar(static_cast<size_t>(percent / 5), '#');
        bar.resize(20, ' ');
        live += format("  [%s] %3d%%  %s k/sec", bar.c_str(), percent, panelText(rate_).c_str());
    }
    std::fprintf(out_, "\r\033[K%s", live.c_str());
    std::fflush(out_);
    liveShown_ = true;
    dirty_ = false;
    lastShownMs_ = now;
}

void TerminalProgress::drawIfDue(int64_t now) {
    // With the last output at 1000, a change at 1060 stays pending until a call at 1100 or later.
    // The initial INT64_MIN / 2 lets the first call through without overflowing the subtraction.
    if (now - lastShownMs_ < kDrawIntervalMs) return;
    if (dirty_) {
        redraw(now);
    } else if (unflushed_) {
        std::fflush(out_);
        unflushed_ = false;
        lastShownMs_ = now;
    }
}

void TerminalProgress::changed() {
    dirty_ = true;
    drawIfDue(clock_());
}

void TerminalProgress::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    if (dirty_ || unflushed_) drawIfDue(clock_());
}

uint32_t TerminalProgress::plainLineKinds() {
    uint32_t kinds = 0;
    // A phase missing from this list stays out of the mask even if printsLine() accepts it.
    for (ArticlePhase phase :
         {ArticlePhase::none, ArticlePhase::current, ArticlePhase::fetchingHeader,
          ArticlePhase::fetchingBody, ArticlePhase::decoding, ArticlePhase::multipartProcessing}) {
        if (printsLine(phase)) kinds |= articlePhaseKind(phase);
    }
    return kinds;
}

void TerminalProgress::onGroup(const GroupState& state) {
    // The position moves with every article: the live line only.
    if (state.phase == GroupPhase::position) {
        group_ = state;
        positioned_ = true;
        if (terminal_) changed();
        return;
    }
    positioned_ = false;
    line("group", panelText(state));
}

void TerminalProgress::onArticle(const ArticleState& state) {
    inBody_ = state.phase == ArticlePhase::fetchingBody;
    if (inBody_) {
        // Cleared so that a new body does not start with the previous one's figures.
        percent_ = 0;
        rate_ = BodyRate{};
    }
    article_ = state;
    hasArticle_ = true;
    if (terminal_) {
        changed();
    } else if (printsLine(state.phase)) {
        // As line() prints it, in one piece without the formatting: one of
        // these per article.
        constexpr std::string_view kLabel = "article  ";
        char text[kLabel.size() + kArticleTextMax + 1];
        char shown[kArticleTextMax];
        // n must not exceed kArticleTextMax: text has room for the label, that many characters and
        // the newline, and needs no terminating NUL since fwrite is given the length.
        const size_t n = panelText(state, shown);
        std::memcpy(text, kLabel.data(), kLabel.size());
        std::memcpy(text + kLabel.size(), shown, n);
        text[kLabel.size() + n] = '\n';
        std::fwrite(text, 1, kLabel.size() + n + 1, out_);
        // Set before drawIfDue(), which flushes only when it finds this flag.
        unflushed_ = true;
        drawIfDue(clock_());
    }
}

void TerminalProgress::onEvent(const PanelEvent& event) {
    // Several events of every article show nothing here: passed over
    // without the lock (the body's figures are drawn on a terminal only).
    const bool body =
        std::holds_alternative<BodyPercent>(event) || std::holds_alternative<BodyRate>(event);
    // terminal_ is const, so it can be read before the lock is taken.
    if (body ? !terminal_
             : !std::holds_alternative<ServerState>(event) &&
                   !std::holds_alternative<GroupState>(event) &&
                   !std::holds_alternative<ArticleState>(event)) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (const auto* server = std::get_if<ServerState>(&event)) {
        line("server", panelText(*server));
    } else if (const auto* group = std::get_if<GroupState>(&event)) {
        onGroup(*group);
    } else if (const auto* article = std::get_if<ArticleState>(&event)) {
        onArticle(*article);
    } else if (const auto* percent = std::get_if<BodyPercent>(&event)) {
        percent_ = percent->percent;
        if (terminal_ && inBody_) changed();
    } else if (const auto* rate = std::get_if<BodyRate>(&event)) {
        rate_ = *rate;
        if (terminal_ && inBody_) changed();
    }
}

}  // namespace ql

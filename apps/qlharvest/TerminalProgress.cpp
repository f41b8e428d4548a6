/*
 * Turns panel events into terminal output, either as lasting lines or as one live line that is
 * drawn over itself. onEvent sorts the events; the handlers keep the latest group, article,
 * percentage and rate, from which redraw builds the live line. line() calls finish() first, so a
 * lasting line never lands behind a live one.
 */
#include "apps/qlharvest/TerminalProgress.h"

#include <algorithm>

#include "common/TextUtil.h"
#include "harvester/port/PanelFormatter.h"

namespace ql {

void TerminalProgress::finish() {
    if (liveShown_) {
        // Goes back to the first column and erases the line. liveShown_ is set only by redraw,
        // which runs only on a terminal, so other output gets no escape codes.
        std::fputs("\r\033[K", out_);
        liveShown_ = false;
    }
    std::fflush(out_);
}

void TerminalProgress::line(const char* label, const std::string& text) {
    finish();
    std::fprintf(out_, "%-8s %s\n", label, text.c_str());
    std::fflush(out_);
}

void TerminalProgress::redraw() {
    std::string live = group_.empty() ? article_ : group_ + "  " + article_;
    if (inBody_) {
        // The clamp keeps the bar within its 20 cells: 47 gives 9 marks and 11 blanks, and only
        // 100 fills it.
        const int percent = std::clamp(percent_, 0, 100);
        std::string bar(static_cast<size_t>(percent / 5), '#');
        bar.resize(20, ' ');
        live += format("  [%s] %3d%%  %s k/sec", bar.c_str(), percent, rate_.c_str());
    }
    std::fprintf(out_, "\r\033[K%s", live.c_str());
    std::fflush(out_);
    liveShown_ = true;
}

void TerminalProgress::onGroup(const GroupState& state) {
    // The position moves with every article: the live line only.
    if (state.phase == GroupPhase::position) {
        group_ = panelText(state);
        if (terminal_) redraw();
        return;
    }
    // Drops the old position, so the next live line doesn't show it.
    group_.clear();
    line("group", panelText(state));
}

void TerminalProgress::onArticle(const ArticleState& state) {
    inBody_ = state.phase == ArticlePhase::fetchingBody;
    if (inBody_) {
        // Starts each body at zero instead of the previous article's figures.
        percent_ = 0;
        rate_ = panelText(BodyRate{});
    }
    article_ = panelText(state);
    if (terminal_) {
        redraw();
    } else if (state.phase != ArticlePhase::none && state.phase != ArticlePhase::current) {
        line("article", article_);
    }
}

void TerminalProgress::onEvent(const PanelEvent& event) {
    if (const auto* server = std::get_if<ServerState>(&event)) {
        line("server", panelText(*server));
    } else if (const auto* group = std::get_if<GroupState>(&event)) {
        onGroup(*group);
    } else if (const auto* article = std::get_if<ArticleState>(&event)) {
        onArticle(*article);
    } else if (const auto* percent = std::get_if<BodyPercent>(&event)) {
        percent_ = percent->percent;
        if (terminal_ && inBody_) redraw();
    } else if (const auto* rate = std::get_if<BodyRate>(&event)) {
        rate_ = panelText(*rate);
        if (terminal_ && inBody_) redraw();
    }
}

}  // namespace ql

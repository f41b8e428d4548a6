#include "apps/qlharvest/TerminalProgress.h"

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"

namespace ql {

namespace {
constexpr std::string_view kNoRate = "0.0";
}  // namespace

void TerminalProgress::finish() {
    if (liveShown_) {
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
        int percent = leadingInt(percent_);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        std::string bar(static_cast<size_t>(percent / 5), '#');
        bar.resize(20, ' ');
        live += format("  [%s] %3d%%  %s k/sec", bar.c_str(), percent, rate_.c_str());
    }
    std::fprintf(out_, "\r\033[K%s", live.c_str());
    std::fflush(out_);
    liveShown_ = true;
}

void TerminalProgress::onText(int message, const std::string& text) {
    switch (message) {
        case UM_SERVER_STATUS:
            line("server", text);
            return;
        case UM_GROUP_STATUS:
            // "group (n/m)" moves with every article: the live line only.
            if (!text.empty() && text.back() == ')' && text.find(" (") != std::string::npos) {
                group_ = text;
                if (terminal_) redraw();
                return;
            }
            group_.clear();
            line("group", text);
            return;
        case UM_ARTICLE_STATUS:
            inBody_ = text.find("(fetching body)") != std::string::npos;
            if (inBody_) {
                percent_.assign(1, '0');
                rate_.assign(kNoRate);
            }
            article_ = text;
            if (terminal_) {
                redraw();
            } else if (text != "Article" && text.find('(') != std::string::npos) {
                line("article", text);
            }
            return;
        case UM_PERCENT:
            percent_ = text;
            if (terminal_ && inBody_) redraw();
            return;
        case UM_RATE:
            rate_ = text;
            if (terminal_ && inBody_) redraw();
            return;
        default:
            return;
    }
}

}  // namespace ql

#pragma once
// What qlharvest shows while it harvests. On a terminal: server and group
// states as lines, and one live line with the group's position, the article
// state and, during a body download, a progress bar with the speed.
// Otherwise plain lines, one per state change, without the per-report
// percentages.
//
// The live line is drawn at most ten times a second, with the latest
// figures (a run posts several events per article); the plain lines of the
// articles are flushed at the same pace. tick() draws what the events held
// back, so the latest figures are always shown within a tenth of a second.
//
// Threads: onEvent is called by the headless window port under its lock,
// tick and finish by the main thread; one lock of its own guards the state.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "harvester/port/PanelEvents.h"

namespace ql {

class TerminalProgress {
  public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    TerminalProgress(FILE* out, bool terminal, Clock clock = {});

    void onEvent(const PanelEvent& event);
    // The kinds of event (see WindowPort::keptKinds) of which the plain
    // lines print every one.
    static uint32_t plainLineKinds();
    // Draws the live line when its figures changed since it was last drawn,
    // and flushes the plain lines, when a tenth of a second has passed.
    void tick();
    // Ends the live line before other output.
    void finish();

  private:
    void onGroup(const GroupState& state);
    void onArticle(const ArticleState& state);
    void line(const char* label, const std::string& text);
    void finishLocked();
    // The live line changed: drawn now when the last drawing is old enough.
    void changed();
    void drawIfDue(int64_t now);
    void redraw(int64_t now);

    std::mutex lock_;
    FILE* out_;
    const bool terminal_;
    Clock clock_;
    bool liveShown_ = false;
    bool dirty_ = false;      // the live line's figures changed since drawn
    bool unflushed_ = false;  // plain lines not yet flushed
    int64_t lastShownMs_ = INT64_MIN / 2;
    bool positioned_ = false;  // group_ is the position of an article
    GroupState group_;
    bool hasArticle_ = false;
    ArticleState article_;
    int percent_ = 0;
    BodyRate rate_;
    bool inBody_ = false;
};

}  // namespace ql

#pragma once
// What qlharvest shows while it harvests. On a terminal: server and group
// states as lines, and one live line with the article state and, during a
// body download, a progress bar with the speed. Otherwise plain lines, one
// per state change, without the per-report percentages.
//
// Threads: called by the headless window port under its lock.

#include <cstdio>
#include <string>

#include "harvester/port/PanelEvents.h"

namespace ql {

class TerminalProgress {
  public:
    TerminalProgress(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    void onEvent(const PanelEvent& event);
    // Ends the live line before other output.
    void finish();

  private:
    void onGroup(const GroupState& state);
    void onArticle(const ArticleState& state);
    void line(const char* label, const std::string& text);
    void redraw();

    FILE* out_;
    bool terminal_;
    bool liveShown_ = false;
    std::string group_;
    std::string article_;
    int percent_ = 0;
    std::string rate_;
    bool inBody_ = false;
};

}  // namespace ql

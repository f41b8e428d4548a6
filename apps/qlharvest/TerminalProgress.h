#pragma once
// What qlharvest shows while it harvests. On a terminal: server and group
// states as lines, and one live line with the article state and, during a
// body download, a progress bar with the speed. Otherwise plain lines, one
// per state change, without the per-report percentages.
//
// Threads: called by the headless window port under its lock.

#include <cstdio>
#include <string>

namespace ql {

class TerminalProgress {
  public:
    TerminalProgress(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    void onText(int message, const std::string& text);
    // Ends the live line before other output.
    void finish();

  private:
    void line(const char* label, const std::string& text);
    void redraw();

    FILE* out_;
    bool terminal_;
    bool liveShown_ = false;
    std::string group_;
    std::string article_;
    std::string percent_ = "0";
    std::string rate_ = "0.0";
    bool inBody_ = false;
};

}  // namespace ql

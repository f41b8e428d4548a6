#pragma once
// The one place that turns the window port's events into the texts of the
// main window's panel and title: the Qt window, qlharvest's terminal line and
// the headless port's records all show these words.

#include <cstddef>
#include <string>
#include <vector>

#include "harvester/port/PanelEvents.h"

namespace ql {

// A text for one control: the text message that sets it (UM_SERVER_STATUS ...
// UM_GRP_PARTS_MB, UM_SET_TITLE; controlForMessage gives the control id).
struct PanelText {
    int message;
    std::string text;
};

// Every text an event sets, in the order the controls change.
std::vector<PanelText> panelTexts(const PanelEvent& event);

// The messages of those texts, in the same order, without formatting them.
struct PanelMessages {
    int message[10];
    size_t count = 0;
};
PanelMessages panelMessages(const PanelEvent& event);

// The one text of each single-control event.
std::string panelText(const ServerState& state);
std::string panelText(const GroupState& state);
std::string panelText(const ArticleState& state);
// The same text into out (at most kArticleTextMax characters, not ended by a
// NUL), without a string: for the line qlharvest prints for every article.
constexpr size_t kArticleTextMax = 63;
size_t panelText(const ArticleState& state, char (&out)[kArticleTextMax]);
std::string panelText(const ArticleSubject& subject);
std::string panelText(const ArticleLines& lines);
std::string panelText(const BodyPercent& percent);
std::string panelText(const BodyRate& rate);
std::string panelText(const WindowTitle& title);

// A subject as the panel has room for it: longer than 40 characters, its
// first 12, "..." and its last 25.
std::string abbreviatedSubject(const std::string& subject);

}  // namespace ql

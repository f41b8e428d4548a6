#pragma once
// What the harvest threads tell the main window: one plain value per thing
// that happened, carried by value through the window port. They say what
// happened, never how it reads; PanelFormatter gives the panel's texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "common/ArticleNumber.h"
#include "harvester/port/StatBlock.h"

namespace ql {

enum class ServerPhase {
    named,  // the server's name alone
    connecting,
    connected,
    login,
    loginFailed,
    noResponseRetrying,
    notReadyWaiting,
    connectionFailed,
    notResponding,
    reconnecting,
    switching,
    disconnecting,
    finished,
    disconnected,
    noResponse,   // the group thread found no connection
    reconnected,  // the group thread has its connection back
    restarting,   // the countdown before the next pass
};

// The Server box's frame.
struct ServerState {
    ServerPhase phase = ServerPhase::named;
    std::string server{};
    int secondsLeft = 0;   // restarting only
    std::string reason{};  // noResponseRetrying, connectionFailed: why, when known
};

enum class GroupPhase {
    named,           // the group's name alone, at its start
    position,        // an article's place among the group's new articles
    binariesLimit,   // the run stopped at the limit of extracted files
    megabytesLimit,  // the run stopped at the limit of extracted megabytes
};

// The Group box's frame.
struct GroupState {
    GroupPhase phase = GroupPhase::named;
    std::string group{};
    long position = 0, total = 0;  // position only: 1-based place and count
};

enum class ArticlePhase {
    none,  // no article yet (a group starts)
    current,
    fetchingHeader,
    fetchingBody,
    decoding,
    multipartProcessing,
};

// The Article box's frame.
struct ArticleState {
    ArticlePhase phase = ArticlePhase::none;
    ArticleNumber article = 0;
};

// The current article's subject.
struct ArticleSubject {
    enum class Kind { cleared, none, subject };
    Kind kind = Kind::cleared;
    std::string subject{};  // subject only: with a leading "Re:" already cut off
};

// The current article's line count.
struct ArticleLines {
    bool cleared = true;
    long lines = 0;
};

// How much of the body has come, 0 to 100.
struct BodyPercent {
    int percent = 0;
};

// The body's receive speed in KiB per second; held back while the connection
// waits to keep the bandwidth limit.
struct BodyRate {
    double kibPerSecond = 0;
    bool heldBack = false;
};

// The server's and the group's counters as they stand after change.
struct CounterSnapshot {
    enum class Change {
        serverReset,  // a server starts: its box is all zero
        groupReset,   // a group starts: its box is all zero
        counted,      // one more of counter in both boxes
    };
    Change change = Change::counted;
    Counter counter = Counter::extracted;  // counted only
    StatBlock server{};
    StatBlock group{};
};

// The main window's title.
struct WindowTitle {
    enum class Kind {
        program,  // the title at start
        idle,     // after a server is finished
        group,    // while a group is processed
    };
    Kind kind = Kind::program;
    std::string group{};  // group only
};

using PanelEvent = std::variant<ServerState, GroupState, ArticleState, ArticleSubject, ArticleLines,
                                BodyPercent, BodyRate, CounterSnapshot, WindowTitle>;

// The index of an event kind in PanelEvent, and its bit in a set of kinds.
template <class E, class... Kinds>
constexpr size_t panelIndexIn(const std::variant<Kinds...>*) {
    size_t i = 0;
    bool found = false;
    ((found = found || std::is_same_v<E, Kinds>, i += found ? 0 : 1), ...);
    return i;
}
template <class E>
constexpr size_t panelEventIndex() {
    return panelIndexIn<E>(static_cast<const PanelEvent*>(nullptr));
}
template <class E>
constexpr uint32_t panelKind() {
    return uint32_t{1} << panelEventIndex<E>();
}
// In a set of kinds: the article states of one phase (ArticleState's own bit
// stands for all of them).
constexpr uint32_t articlePhaseKind(ArticlePhase phase) {
    return uint32_t{1} << (16 + static_cast<int>(phase));
}
static_assert(std::variant_size_v<PanelEvent> <= 16);

}  // namespace ql

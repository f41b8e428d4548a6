/*
 * Turns a panel event into the texts of the controls it sets, or into just the numbers of the
 * messages that set them. panelTexts dispatches on the event's type: a single-control event goes
 * to its panelText overload and is paired with one message, while a CounterSnapshot goes through
 * counterTexts and gives several. forEachCounterControl fixes which counter controls change and in
 * what order; counterTexts and panelMessages both walk it, so their results match entry by entry.
 * Nothing is kept between calls: a result depends on the event alone.
 */
#include "harvester/port/PanelFormatter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <variant>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"

namespace ql {
namespace {

// The frames' texts are cut as the fixed buffers of the harvest threads cut
// them: 1024 bytes for the server and group frames and the title, 64 for the
// article frame and the figures.
constexpr size_t kFrameBuffer = 1024;
constexpr size_t kFigureBuffer = 64;

// The suffixes carry their own leading space, so callers join them straight to the name. They all
// end in ')', which panelText for ServerState relies on to slip a reason inside the brackets. The
// two phases without a suffix have returned there before this is called.
const char* serverSuffix(ServerPhase phase) {
    switch (phase) {
        case ServerPhase::connecting:
            return " (connecting)";
        case ServerPhase::connected:
            return " (connected)";
        case ServerPhase::login:
            return " (login)";
        case ServerPhase::loginFailed:
            return " (login failed)";
        case ServerPhase::noResponseRetrying:
            return " (no response, retrying)";
        case ServerPhase::notReadyWaiting:
            return " (not ready, waiting...)";
        case ServerPhase::connectionFailed:
            return " (connection failed)";
        case ServerPhase::notResponding:
            return " (not responding)";
        case ServerPhase::reconnecting:
            return " (re-connecting)";
        case ServerPhase::switching:
            return " (switching)";
        case ServerPhase::disconnecting:
            return " (disconnecting)";
        case ServerPhase::finished:
            return " (finished)";
        case ServerPhase::disconnected:
            return " (disconnected)";
        case ServerPhase::noResponse:
            return " (no response)";
        case ServerPhase::reconnected:
            return " (re-connected)";
        case ServerPhase::named:
        case ServerPhase::restarting:
            break;
    }
    return "";
}

// For current the number stands alone; none is answered by the caller before it gets here.
const char* articleSuffix(ArticlePhase phase) {
    switch (phase) {
        case ArticlePhase::fetchingHeader:
            return " (fetching header)";
        case ArticlePhase::fetchingBody:
            return " (fetching body)";
        case ArticlePhase::decoding:
            return " (decoding)";
        case ArticlePhase::multipartProcessing:
            return " (multipart processing)";
        case ArticlePhase::none:
        case ArticlePhase::current:
            break;
    }
    return "";
}

// The counter rows and the messages of their count and megabyte controls.
struct CounterMessages {
    Counter counter;
    int serverCount, serverMb, groupCount, groupMb;
    bool serverFirst;  // a count shows the server's two texts before the group's
};

// Row order is the order in which a reset walks the controls. A reset makes two calls per row, so
// five rows exactly fill the ten places of PanelMessages::message; a further row needs a larger
// array there.
constexpr CounterMessages kCounters[] = {
    {Counter::extracted, UM_SRV_EXTRACTED, UM_SRV_EXTRACTED_MB, UM_GRP_EXTRACTED,
     UM_GRP_EXTRACTED_MB, true},
    {Counter::reposts, UM_SRV_REPOSTS, UM_SRV_REPOSTS_MB, UM_GRP_REPOSTS, UM_GRP_REPOSTS_MB, true},
    {Counter::culled, UM_SRV_CULLED, UM_SRV_CULLED_MB, UM_GRP_CULLED, UM_GRP_CULLED_MB, false},
    {Counter::filtered, UM_SRV_FILTERED, UM_SRV_FILTERED_MB, UM_GRP_FILTERED, UM_GRP_FILTERED_MB,
     false},
    {Counter::parts, UM_SRV_PARTS, UM_SRV_PARTS_MB, UM_GRP_PARTS, UM_GRP_PARTS_MB, true},
};

// Looks the row up by value, so the table need not follow the enumerators' order. A value without
// a row gets the extracted row. The reference points into the constant table and stays valid after
// the call.
const CounterMessages& messagesOf(Counter counter) {
    for (const auto& row : kCounters) {
        if (row.counter == counter) return row;
    }
    return kCounters[0];
}

// The cast matches the argument to %ld, whatever type int32_t is on the platform.
std::string countText(int32_t n) {
    return formatBounded(kFigureBuffer, "%ld", static_cast<long>(n));
}

// For example, 1572864 bytes give "1.5".
std::string megabyteText(double bytes) {
    return formatBounded(kFigureBuffer, "%1.1f", megabytes(bytes));
}

// Calls show(message, block, counter, megabytes) for each control a counters
// event sets, in the order the controls change.
template <class Show>
void forEachCounterControl(const CounterSnapshot& snapshot, Show show) {
    switch (snapshot.change) {
        case CounterSnapshot::Change::serverReset:
            // The counts first, then the megabytes.
            for (const auto& row : kCounters) {
                show(row.serverCount, snapshot.server, row.counter, false);
            }
            for (const auto& row : kCounters)
                show(row.serverMb, snapshot.server, row.counter, true);
            return;
        case CounterSnapshot::Change::groupReset:
            // Unlike the server's reset, count and megabytes alternate: UM_GRP_EXTRACTED,
            // UM_GRP_EXTRACTED_MB, UM_GRP_REPOSTS and so on.
            for (const auto& row : kCounters) {
                show(row.groupCount, snapshot.group, row.counter, false);
                show(row.groupMb, snapshot.group, row.counter, true);
            }
            return;
        case CounterSnapshot::Change::counted:
            break;
    }
    // One more of a counter touches a single row in both boxes, which makes four calls. For culled
    // they are UM_GRP_CULLED, UM_GRP_CULLED_MB, UM_SRV_CULLED, UM_SRV_CULLED_MB; for extracted the
    // server's pair comes first.
    const CounterMessages& row = messagesOf(snapshot.counter);
    auto both = [&](int countMessage, int mbMessage, const StatBlock& block) {
        show(countMessage, block, row.counter, false);
        show(mbMessage, block, row.counter, true);
    };
    // The two conditions exclude each other, so the server's pair is shown once, either before or
    // after the group's.
    if (row.serverFirst) both(row.serverCount, row.serverMb, snapshot.server);
    both(row.groupCount, row.groupMb, snapshot.group);
    if (!row.serverFirst) both(row.serverCount, row.serverMb, snapshot.server);
}

// The walk hands over the block that belongs to the message, so server and group figures cannot be
// mixed up here; the flag picks between byte sum and count.
std::vector<PanelText> counterTexts(const CounterSnapshot& snapshot) {
    std::vector<PanelText> texts;
    forEachCounterControl(
        snapshot, [&](int message, const StatBlock& block, Counter counter, bool megabytes) {
            texts.push_back({message, megabytes ? megabyteText(block.bytes(counter))
                                                : countText(block.count(counter))});
        });
    return texts;
}

// Joins several lambdas into one object for std::visit. The using declaration brings their call
// operators into one overload set; without it the call would be ambiguous between the bases. An
// event kind that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, whose types cannot be
// written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// A bare name is returned as it is, without the frame's cut. The restart countdown shows neither
// server nor reason.
std::string panelText(const ServerState& state) {
    if (state.phase == ServerPhase::named) return state.server;
    if (state.phase == ServerPhase::restarting) {
        return formatBounded(kFrameBuffer, "Restarting in %d sec", state.secondsLeft);
    }
    if (!state.reason.empty()) {
        // The reason goes inside the system's words: "(connection failed: connection refused)".
        std::string suffix = serverSuffix(state.phase);
        // back() must not be called on an empty string, hence the first test. With the reason
        // "timed out", " (no response, retrying)" becomes " (no response, retrying: timed out)".
        if (!suffix.empty() && suffix.back() == ')')
            suffix.insert(suffix.size() - 1, ": " + state.reason);
        return formatBounded(kFrameBuffer, "%s%s", state.server.c_str(), suffix.c_str());
    }
    return formatBounded(kFrameBuffer, "%s%s", state.server.c_str(), serverSuffix(state.phase));
}

// Position 3 of 120 in group "a.b" reads "a.b (3/120)"; the two limit texts leave the group out.
std::string panelText(const GroupState& state) {
    switch (state.phase) {
        case GroupPhase::named:
            return state.group;
        case GroupPhase::position:
            return formatBounded(kFrameBuffer, "%s (%ld/%ld)", state.group.c_str(), state.position,
                                 state.total);
        case GroupPhase::binariesLimit:
            return "Maximum downloaded binaries reached";
        case GroupPhase::megabytesLimit:
            break;
    }
    return "Maximum downloaded megabytes reached";
}

// Drawn for every article: put together without the formatting, as
// formatBounded(kFigureBuffer, "Article %" PRId64 "%s") would (the same cut).
size_t panelText(const ArticleState& state, char (&out)[kArticleTextMax]) {
    // A buffer of 64 holds 63 characters and the ending NUL. If the two constants drifted apart,
    // this text would be cut elsewhere than the formatted one.
    static_assert(kArticleTextMax == kFigureBuffer - 1);
    constexpr std::string_view kNone = "Article";
    if (state.phase == ArticlePhase::none) {
        std::memcpy(out, kNone.data(), kNone.size());
        return kNone.size();
    }
    // Larger than the final text may be, so the whole text is put together first and cut once at
    // the end. The number is written at offset 8, right behind "Article ".
    char text[kFigureBuffer + 32] = "Article ";
    char* end = std::to_chars(text + 8, text + sizeof text, state.article).ptr;
    const char* suffix = articleSuffix(state.phase);
    const size_t room = static_cast<size_t>(text + sizeof text - end);
    const size_t n = std::min(std::strlen(suffix), room);
    std::memcpy(end, suffix, n);
    end += n;
    // Article 12345 in fetchingBody gives 8 + 5 + 16 = 29 characters, well below the cut. No NUL
    // is written to out, so the caller has to use the returned size.
    const size_t size = std::min(static_cast<size_t>(end - text), kArticleTextMax);
    std::memcpy(out, text, size);
    return size;
}

// The inner call fills the buffer before the string is built from it, and its result supplies the
// length that the missing NUL cannot.
std::string panelText(const ArticleState& state) {
    char text[kArticleTextMax];
    return std::string(text, panelText(state, text));
}

// Cleared gives one space rather than an empty string, which keeps it distinct from an article
// that has no subject.
std::string panelText(const ArticleSubject& subject) {
    switch (subject.kind) {
        case ArticleSubject::Kind::cleared:
            return " ";
        case ArticleSubject::Kind::none:
            return "(no subject)";
        case ArticleSubject::Kind::subject:
            break;
    }
    return abbreviatedSubject(subject.subject);
}

// The number is ignored while cleared is set; an article with zero lines shows "0", not a blank.
std::string panelText(const ArticleLines& lines) {
    if (lines.cleared) return " ";
    return formatBounded(kFigureBuffer, "%ld", lines.lines);
}

// The value is printed as it comes, without limiting it to 0 to 100 here.
std::string panelText(const BodyPercent& percent) {
    return formatBounded(kFigureBuffer, "%d", percent.percent);
}

// A rate of 12.34 reads "12.3", or "12.3*" while held back.
std::string panelText(const BodyRate& rate) {
    return formatBounded(kFigureBuffer, "%1.1f%s", rate.kibPerSecond, rate.heldBack ? "*" : "");
}

std::string panelText(const WindowTitle& title) {
    switch (title.kind) {
        case WindowTitle::Kind::program:
            return "Quarlen  v1.7";
        case WindowTitle::Kind::idle:
            return "Quarlen";
        case WindowTitle::Kind::group:
            break;
    }
    return formatBounded(kFrameBuffer, "Quarlen: %s", title.group.c_str());
}

// Lengths count bytes. A subject of 41 keeps bytes 0 to 11 and 16 to 40, so four are dropped and
// the result is 12 + 3 + 25 = 40 long. One of exactly 40 stays whole. The length test also keeps
// the subtraction of 25 from wrapping around.
std::string abbreviatedSubject(const std::string& subject) {
    if (subject.size() > 40) {
        return formatBounded(56, "%12.12s...%25.25s", subject.c_str(),
                             subject.c_str() + subject.size() - 25);
    }
    return subject;
}

// std::visit needs the same return type from every lambda, so even a single text comes back in a
// vector. A counters event gives four texts for a count and ten for a reset.
std::vector<PanelText> panelTexts(const PanelEvent& event) {
    return std::visit(Overloaded{
                          [](const ServerState& e) {
                              return std::vector<PanelText>{{UM_SERVER_STATUS, panelText(e)}};
                          },
                          [](const GroupState& e) {
                              return std::vector<PanelText>{{UM_GROUP_STATUS, panelText(e)}};
                          },
                          [](const ArticleState& e) {
                              return std::vector<PanelText>{{UM_ARTICLE_STATUS, panelText(e)}};
                          },
                          [](const ArticleSubject& e) {
                              return std::vector<PanelText>{{UM_SUBJECT, panelText(e)}};
                          },
                          [](const ArticleLines& e) {
                              return std::vector<PanelText>{{UM_LINES, panelText(e)}};
                          },
                          [](const BodyPercent& e) {
                              return std::vector<PanelText>{{UM_PERCENT, panelText(e)}};
                          },
                          [](const BodyRate& e) {
                              return std::vector<PanelText>{{UM_RATE, panelText(e)}};
                          },
                          [](const CounterSnapshot& e) { return counterTexts(e); },
                          [](const WindowTitle& e) {
                              return std::vector<PanelText>{{UM_SET_TITLE, panelText(e)}};
                          },
                      },
                      event);
}

// Takes the same walk as counterTexts but drops the figures, so no string is built.
PanelMessages panelMessages(const PanelEvent& event) {
    PanelMessages messages;
    if (const auto* snapshot = std::get_if<CounterSnapshot>(&event)) {
        forEachCounterControl(*snapshot, [&](int message, const StatBlock&, Counter, bool) {
            messages.message[messages.count++] = message;
        });
        return messages;
    }
    // Indexed by the event's place in PanelEvent, so the entries must follow the order of its
    // alternatives. The 0 holds the place of CounterSnapshot, which has returned above.
    static constexpr int kSingle[] = {
        UM_SERVER_STATUS, UM_GROUP_STATUS, UM_ARTICLE_STATUS, UM_SUBJECT,
        UM_LINES,         UM_PERCENT,      UM_RATE,           0,
        UM_SET_TITLE};
    // Catches a kind added without an entry, but not entries in the wrong order.
    static_assert(std::size(kSingle) == std::variant_size_v<PanelEvent>);
    messages.message[messages.count++] = kSingle[event.index()];
    return messages;
}

}  // namespace ql

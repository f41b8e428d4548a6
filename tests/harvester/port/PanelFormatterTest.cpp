/*
 * Turns panel events into the texts of the window's controls and compares them with the expected
 * strings. Tables of events go through expectOneText, which uses shown to put each control's
 * message name in front of its text, so a wrong control fails as well as a wrong text. Counter
 * events give several texts, and there the order is compared too. The tests share no state; each
 * builds its own events.
 */
#include "harvester/port/PanelFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvester/port/WindowMessages.h"

namespace ql {
namespace {

// "UM_X text" for each text of the event, in order.
std::vector<std::string> shown(const PanelEvent& event) {
    std::vector<std::string> lines;
    // Keeps the order panelTexts gives, so comparing the lists also checks the order in which the
    // controls are set.
    for (const PanelText& t : panelTexts(event)) {
        lines.push_back(std::string(messageName(t.message)) + " " + t.text);
    }
    return lines;
}

struct Row {
    PanelEvent event;
    std::string text;
};

void expectOneText(const std::vector<Row>& rows, const char* message) {
    for (const Row& row : rows) {
        // Comparing with a list of one also fails when an event gives no text or sets a second
        // control. The parentheses make a std::string first, since two plain character pointers
        // cannot be added.
        EXPECT_EQ(shown(row.event), std::vector<std::string>{message + (" " + row.text)});
    }
}

TEST(PanelFormatter, ServerFrame) {
    using P = ServerPhase;
    // A reason, when given, goes inside the brackets after a colon. Restarting is the odd one out:
    // it leaves out the server's name and shows the number of seconds instead.
    expectOneText(
        {
            {ServerState{P::named, "news:8119"}, "news:8119"},
            {ServerState{P::connecting, "news"}, "news (connecting)"},
            {ServerState{P::connected, "news"}, "news (connected)"},
            {ServerState{P::login, "news"}, "news (login)"},
            {ServerState{P::loginFailed, "news"}, "news (login failed)"},
            {ServerState{P::noResponseRetrying, "news"}, "news (no response, retrying)"},
            {ServerState{P::notReadyWaiting, "news"}, "news (not ready, waiting...)"},
            {ServerState{P::connectionFailed, "news"}, "news (connection failed)"},
            {ServerState{P::connectionFailed, "news", 0, "timed out"},
             "news (connection failed: timed out)"},
            {ServerState{P::noResponseRetrying, "news", 0, "name not found"},
             "news (no response, retrying: name not found)"},
            {ServerState{P::notResponding, "news"}, "news (not responding)"},
            {ServerState{P::reconnecting, "news"}, "news (re-connecting)"},
            {ServerState{P::switching, "news"}, "news (switching)"},
            {ServerState{P::disconnecting, "news"}, "news (disconnecting)"},
            {ServerState{P::finished, "news"}, "news (finished)"},
            {ServerState{P::disconnected, "news"}, "news (disconnected)"},
            {ServerState{P::noResponse, "news"}, "news (no response)"},
            {ServerState{P::reconnected, "news"}, "news (re-connected)"},
            {ServerState{P::restarting, "news", 5}, "Restarting in 5 sec"},
            {ServerState{P::restarting, "news", 1}, "Restarting in 1 sec"},
        },
        "UM_SERVER_STATUS");
}

// A state with a name is cut to the 1023 characters of its buffer; the
// name alone is shown whole.
TEST(PanelFormatter, LongNamesAreCutAsTheirBuffersCutThem) {
    const std::string name(1100, 'n');
    // The name alone fills the buffer, so nothing of the state is left.
    EXPECT_EQ(panelText(ServerState{ServerPhase::connecting, name}), std::string(1023, 'n'));
    EXPECT_EQ(panelText(ServerState{ServerPhase::named, name}), name);
    // 1015 characters leave room for 8 more, so " (connected)" is cut after " (connec".
    const std::string almost(1015, 'n');
    EXPECT_EQ(panelText(ServerState{ServerPhase::connected, almost}), almost + " (connec");
    // The position is lost in the same way as the server's state: the cut is made after name and
    // numbers are put together.
    EXPECT_EQ(panelText(GroupState{GroupPhase::position, name, 1, 2}), std::string(1023, 'n'));
    // The prefix "Quarlen: " takes 9 of the 1023 characters, which leaves 1014 for the name.
    EXPECT_EQ(panelText(WindowTitle{WindowTitle::Kind::group, name}),
              "Quarlen: " + std::string(1014, 'n'));
}

TEST(PanelFormatter, GroupAndArticleFrames) {
    // The two limit messages replace the group's name instead of following it.
    expectOneText(
        {
            {GroupState{GroupPhase::named, "alt.pics"}, "alt.pics"},
            {GroupState{GroupPhase::position, "alt.pics", 3, 10}, "alt.pics (3/10)"},
            {GroupState{GroupPhase::binariesLimit, "alt.pics"},
             "Maximum downloaded binaries reached"},
            {GroupState{GroupPhase::megabytesLimit, "alt.pics"},
             "Maximum downloaded megabytes reached"},
        },
        "UM_GROUP_STATUS");
    using A = ArticlePhase;
    // Without a current article the number is left out, although the event still carries 7. The
    // largest 32-bit int shows that big article numbers are printed whole.
    expectOneText(
        {
            {ArticleState{A::none, 7}, "Article"},
            {ArticleState{A::current, 7}, "Article 7"},
            {ArticleState{A::fetchingHeader, 7}, "Article 7 (fetching header)"},
            {ArticleState{A::fetchingBody, 2147483647}, "Article 2147483647 (fetching body)"},
            {ArticleState{A::decoding, 7}, "Article 7 (decoding)"},
            {ArticleState{A::multipartProcessing, 7}, "Article 7 (multipart processing)"},
        },
        "UM_ARTICLE_STATUS");
}

TEST(PanelFormatter, SubjectLinesPercentAndRate) {
    const std::string forty(40, 'a');
    // 12 + 4 + 25 = 41 characters, one more than is shown whole. The first 12 and the last 25 are
    // kept with three dots between them, which gives 40 again; the four dashes are what is lost.
    const std::string fortyOne = "0123456789AB" + std::string(4, '-') + "abcdefghijklmnopqrstuvwxy";
    using K = ArticleSubject::Kind;
    // Clearing shows one blank and ignores the text the event carries. That differs from an
    // article without a subject, which gets a text of its own.
    expectOneText(
        {
            {ArticleSubject{K::cleared, "x"}, " "},
            {ArticleSubject{K::none}, "(no subject)"},
            {ArticleSubject{K::subject, forty}, forty},
            {ArticleSubject{K::subject, fortyOne}, "0123456789AB...abcdefghijklmnopqrstuvwxy"},
            {ArticleSubject{K::subject, "Re: kept"}, "Re: kept"},  // the walk cuts it
        },
        "UM_SUBJECT");
    // Cleared lines also show a blank whatever the number is, while -1 is printed as it stands.
    expectOneText({{ArticleLines{true, 5}, " "},
                   {ArticleLines{false, 203}, "203"},
                   {ArticleLines{false, -1}, "-1"}},
                  "UM_LINES");
    expectOneText({{BodyPercent{0}, "0"}, {BodyPercent{57}, "57"}, {BodyPercent{100}, "100"}},
                  "UM_PERCENT");
    // The rate is rounded to one decimal, so 1234.56 becomes 1234.6. The star follows the flag
    // alone and appears even at a rate of 0.
    expectOneText(
        {
            {BodyRate{}, "0.0"},
            {BodyRate{12.5, true}, "12.5*"},  // held back for the bandwidth limit
            {BodyRate{12.5, false}, "12.5"},
            {BodyRate{1234.56, false}, "1234.6"},
            {BodyRate{0, true}, "0.0*"},
        },
        "UM_RATE");
}

TEST(PanelFormatter, Titles) {
    expectOneText(
        {
            {WindowTitle{WindowTitle::Kind::program}, "Quarlen  v1.7"},
            {WindowTitle{WindowTitle::Kind::idle}, "Quarlen"},
            {WindowTitle{WindowTitle::Kind::group, "alt.pics"}, "Quarlen: alt.pics"},
        },
        "UM_SET_TITLE");
}

TEST(PanelFormatter, CounterResetsShowTheirBoxOnly) {
    CounterSnapshot snapshot;
    snapshot.group.add(Counter::culled, 1048576.0);  // the other box is left alone
    snapshot.change = CounterSnapshot::Change::serverReset;
    // All ten texts belong to the server's box and the group's sum does not show. This box sets
    // its five counts first and then its five megabyte texts.
    EXPECT_EQ(shown(snapshot),
              (std::vector<std::string>{
                  "UM_SRV_EXTRACTED 0", "UM_SRV_REPOSTS 0", "UM_SRV_CULLED 0", "UM_SRV_FILTERED 0",
                  "UM_SRV_PARTS 0", "UM_SRV_EXTRACTED_MB 0.0", "UM_SRV_REPOSTS_MB 0.0",
                  "UM_SRV_CULLED_MB 0.0", "UM_SRV_FILTERED_MB 0.0", "UM_SRV_PARTS_MB 0.0"}));
    // A fresh snapshot drops the group's sum from above, so the group's box has only zeros to
    // show.
    snapshot = CounterSnapshot{};
    snapshot.server.add(Counter::parts, 1048576.0);
    snapshot.change = CounterSnapshot::Change::groupReset;
    // The group's box has another order than the server's: each count is followed at once by its
    // megabytes.
    EXPECT_EQ(
        shown(snapshot),
        (std::vector<std::string>{
            "UM_GRP_EXTRACTED 0", "UM_GRP_EXTRACTED_MB 0.0", "UM_GRP_REPOSTS 0",
            "UM_GRP_REPOSTS_MB 0.0", "UM_GRP_CULLED 0", "UM_GRP_CULLED_MB 0.0", "UM_GRP_FILTERED 0",
            "UM_GRP_FILTERED_MB 0.0", "UM_GRP_PARTS 0", "UM_GRP_PARTS_MB 0.0"}));
}

// A count shows its row in both boxes, each from its own sums: culled and
// filtered the group's first, the others the server's first.
TEST(PanelFormatter, CountedRowsInBothBoxes) {
    // The texts are listed in the order they must come out, which differs between the counters.
    struct Case {
        Counter counter;
        std::vector<std::string> texts;
    } cases[] = {
        {Counter::culled,
         {"UM_GRP_CULLED 2", "UM_GRP_CULLED_MB 1.5", "UM_SRV_CULLED 3", "UM_SRV_CULLED_MB 12.3"}},
        {Counter::filtered,
         {"UM_GRP_FILTERED 2", "UM_GRP_FILTERED_MB 1.5", "UM_SRV_FILTERED 3",
          "UM_SRV_FILTERED_MB 12.3"}},
        {Counter::parts,
         {"UM_SRV_PARTS 3", "UM_SRV_PARTS_MB 12.3", "UM_GRP_PARTS 2", "UM_GRP_PARTS_MB 1.5"}},
        {Counter::extracted,
         {"UM_SRV_EXTRACTED 3", "UM_SRV_EXTRACTED_MB 12.3", "UM_GRP_EXTRACTED 2",
          "UM_GRP_EXTRACTED_MB 1.5"}},
        {Counter::reposts,
         {"UM_SRV_REPOSTS 3", "UM_SRV_REPOSTS_MB 12.3", "UM_GRP_REPOSTS 2",
          "UM_GRP_REPOSTS_MB 1.5"}},
    };
    for (const Case& c : cases) {
        CounterSnapshot snapshot{CounterSnapshot::Change::counted, c.counter};
        // One megabyte and a half in the group; 12.25 MiB and a little in the server.
        snapshot.group.add(c.counter, 1024.0 * 1024.0);
        // Each add counts one and sums its bytes: two adds give the group a count of 2 and 1.0 +
        // 0.5 = 1.5 megabytes.
        snapshot.group.add(c.counter, 512.0 * 1024.0);
        snapshot.server.add(c.counter, 12.0 * 1024.0 * 1024.0);
        snapshot.server.add(c.counter, 0.26 * 1024.0 * 1024.0);
        // The third add makes the server's count 3. The sum is 12.26 megabytes and 100 bytes,
        // which rounds to 12.3; cutting off the decimals would show 12.2.
        snapshot.server.add(c.counter, 100.0);
        // Another row's sums never leak into this one.
        snapshot.server.add(c.counter == Counter::parts ? Counter::culled : Counter::parts, 9e9);
        // The counter is printed as a number to tell which case failed.
        EXPECT_EQ(shown(snapshot), c.texts) << static_cast<int>(c.counter);
    }
}

TEST(PanelFormatter, MegabytesWithOneDecimal) {
    // A megabyte is 1048576 bytes here, and the sum is rounded to the nearest tenth: 0.04 gives
    // 0.0 and 0.96 gives 1.0. 7000 bytes are about 0.007 and vanish, as does the one byte above
    // 1536 megabytes.
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {{0, "0.0"},
                 {40.0 * 10, "0.0"},
                 {0.04 * 1048576, "0.0"},
                 {0.96 * 1048576, "1.0"},
                 {7000, "0.0"},
                 {3.0 * 1048576, "3.0"},
                 {1536.0 * 1048576 + 1, "1536.0"}};
    for (const Case& c : cases) {
        CounterSnapshot snapshot{CounterSnapshot::Change::counted, Counter::extracted};
        snapshot.server.add(Counter::extracted, c.bytes);
        snapshot.group = snapshot.server;
        // For extracted the server's count comes first and its megabytes second, so index 1 is the
        // server's megabyte text.
        EXPECT_EQ(panelTexts(snapshot)[1].text, c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace ql

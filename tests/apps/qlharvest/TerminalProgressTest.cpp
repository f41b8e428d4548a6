#include "apps/qlharvest/TerminalProgress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "harvester/port/PanelEvents.h"

namespace ql {
namespace {

// Each reading of the clock is a tenth of a second after the one before
// (every change drawn), unless step says otherwise.
std::string run(bool terminal, void (*feed)(TerminalProgress&), int64_t step = 100) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    {
        int64_t now = 0;
        TerminalProgress progress(out, terminal, [&now, step] { return now += step; });
        feed(progress);
        progress.finish();
    }
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// One article from connection to finish. Position 3 of 10 shows as (3/10), 50 percent fills 10 of
// the bar's 20 places, and the true flag of the rate shows as the asterisk in "1234.5*".
void oneBody(TerminalProgress& p) {
    p.onEvent(ServerState{ServerPhase::connected, "news"});
    p.onEvent(GroupState{GroupPhase::named, "alt.pics"});
    p.onEvent(GroupState{GroupPhase::position, "alt.pics", 3, 10});
    p.onEvent(ArticleState{ArticlePhase::fetchingHeader, 7});
    p.onEvent(ArticleState{ArticlePhase::fetchingBody, 7});
    p.onEvent(BodyPercent{50});
    p.onEvent(BodyRate{1234.5, true});
    p.onEvent(ArticleState{ArticlePhase::decoding, 7});
    p.onEvent(ServerState{ServerPhase::finished, "news"});
}

TEST(TerminalProgress, LiveLineWithBarOnATerminal) {
    std::string out = run(true, oneBody);
    EXPECT_NE(out.find("server   news (connected)\n"), std::string::npos);
    EXPECT_NE(out.find("group    alt.pics\n"), std::string::npos);
    EXPECT_NE(out.find("\r\033[Kalt.pics (3/10)  Article 7 (fetching body)  [##########          ]"
                       "  50%  1234.5* k/sec"),
              std::string::npos)
        << out;
    // The live line is wiped before the next plain line.
    EXPECT_NE(out.find("\r\033[Kserver   news (finished)\n"), std::string::npos) << out;
}

TEST(TerminalProgress, PlainLinesOtherwise) {
    std::string out = run(false, oneBody);
    EXPECT_EQ(out,
              "server   news (connected)\n"
              "group    alt.pics\n"
              "article  Article 7 (fetching header)\n"
              "article  Article 7 (fetching body)\n"
              "article  Article 7 (decoding)\n"
              "server   news (finished)\n");
}

// Events closer together than a tenth of a second are drawn once, with the
// latest figures, when the time has come (by a later event or by tick).
TEST(TerminalProgress, LiveLineAtMostTenTimesASecond) {
    std::string out = run(
        true,
        [](TerminalProgress& p) {
            // 10 ms a reading: the clock starts at 10, so the first change is drawn.
            for (long i = 1; i <= 25; ++i) {
                p.onEvent(GroupState{GroupPhase::position, "g", i, 25});
                p.onEvent(ArticleState{ArticlePhase::current, i});
            }
            p.tick();
        },
        10);
    size_t draws = 0;
    for (size_t at = out.find("\r\033[Kg"); at != std::string::npos;
         at = out.find("\r\033[Kg", at + 1)) {
        ++draws;
    }
    // 51 readings over 510 ms: the first and one every 100 ms.
    EXPECT_EQ(draws, 6u) << out;
    EXPECT_NE(out.find("\r\033[Kg (1/25)  \r"), std::string::npos) << out;
    // The last drawing, by tick, has the final figures.
    EXPECT_NE(out.find("\r\033[Kg (25/25)  Article 25\r\033[K"), std::string::npos) << out;
}

}  // namespace
}  // namespace ql

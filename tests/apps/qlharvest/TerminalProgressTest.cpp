/*
 * Feeds a fixed series of progress events to TerminalProgress and compares the text it writes with
 * and without a terminal. run captures the output in memory, oneBody supplies the events, and both
 * tests share them, so the differences come from the terminal flag alone.
 */
#include "apps/qlharvest/TerminalProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harvester/port/PanelEvents.h"

namespace ql {
namespace {

// The inner block destroys progress before its stream is closed. data and size are reliable only
// after fclose, and the buffer that open_memstream allocated is the caller's to free.
std::string run(bool terminal, void (*feed)(TerminalProgress&)) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    {
        TerminalProgress progress(out, terminal);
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

}  // namespace
}  // namespace ql

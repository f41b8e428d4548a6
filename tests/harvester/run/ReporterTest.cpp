#include "harvester/run/Reporter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harvester/port/HeadlessWindowPort.h"
#include "harvester/port/PanelFormatter.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/RunControl.h"
#include "tests/harvester/multipart/LogCapture.h"

namespace ql {
namespace {

// A reporter of a run whose window notes every text it is given.
class ReporterTest : public ::testing::Test {
  protected:
    ReporterTest() {
        control->window = &port;
        port.setEventListener([this](const PanelEvent& event) {
            for (const PanelText& t : panelTexts(event))
                seen.push_back(std::string(messageName(t.message)) + " " + t.text);
        });
    }
    void countCulled() {
        run->whileCurrent(nullptr, [&] {
            run->stats.group.add(Counter::culled, 0);
            run->stats.server.add(Counter::culled, 0);
        });
        report.counters(CounterSnapshot::Change::counted, Counter::culled);
    }

    HeadlessWindowPort port;
    std::shared_ptr<RunControl> control = std::make_shared<RunControl>();
    std::shared_ptr<HarvestRun> run = std::make_shared<HarvestRun>(control, 1);
    Reporter report{run, nullptr};
    std::vector<std::string> seen;
};

// Each control's latest, in the order they last changed, the counts as they
// stand, and all of it before the next event that is not gathered.
TEST_F(ReporterTest, GatheredStepsGoOutAsEachControlsLatestBeforeTheNextOtherCall) {
    report.gather();
    report.show(ArticleState{ArticlePhase::current, 7});
    report.show(ArticleSubject{ArticleSubject::Kind::subject, "first"});
    countCulled();
    report.show(ArticleState{ArticlePhase::fetchingHeader, 8});
    countCulled();
    const ArticleSubject kept{ArticleSubject::Kind::subject, "second"};
    report.show(kept);
    EXPECT_TRUE(seen.empty());
    report.show(ServerState{ServerPhase::connected, "news"});
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "UM_ARTICLE_STATUS Article 8 (fetching header)", "UM_GRP_CULLED 2",
                        "UM_GRP_CULLED_MB 0.0", "UM_SRV_CULLED 2", "UM_SRV_CULLED_MB 0.0",
                        "UM_SUBJECT second", "UM_SERVER_STATUS news (connected)"}));

    // A message goes after what was gathered too; then nothing is left.
    seen.clear();
    report.show(BodyPercent{40});
    report.post(UM_SAVE_CONFIG);
    report.stopGathering();
    EXPECT_EQ(seen, (std::vector<std::string>{"UM_PERCENT 40"}));
    EXPECT_EQ(port.count(UM_SAVE_CONFIG), 1);
}

// A window gets every event of the kinds it keeps (all while recording) at
// once; once the run is given up, what was gathered is dropped.
TEST_F(ReporterTest, AWindowGetsEveryEventOfTheKindsItKeepsAndAnAbandonedRunNone) {
    port.setRecording(true);
    report.gather();
    report.show(ArticleState{ArticlePhase::current, 1});
    report.show(ArticleSubject{ArticleSubject::Kind::subject, "one"});
    EXPECT_EQ(seen, (std::vector<std::string>{"UM_ARTICLE_STATUS Article 1", "UM_SUBJECT one"}));
    // Of one phase only: an article state of it goes at once, in place of
    // the state gathered before it, the other controls' steps still gathered.
    port.setRecording(false);
    port.setKeptKinds(articlePhaseKind(ArticlePhase::fetchingHeader));
    seen.clear();
    report.gather();
    report.show(ArticleState{ArticlePhase::current, 2});
    report.show(ArticleSubject{ArticleSubject::Kind::subject, "two"});
    report.show(ArticleState{ArticlePhase::fetchingHeader, 2});
    report.show(ArticleState{ArticlePhase::current, 2});
    report.show(ArticleSubject{ArticleSubject::Kind::subject, "three"});
    report.stopGathering();
    EXPECT_EQ(seen, (std::vector<std::string>{"UM_ARTICLE_STATUS Article 2 (fetching header)",
                                              "UM_ARTICLE_STATUS Article 2", "UM_SUBJECT three"}));
    seen.clear();
    report.gather();
    report.show(ArticleSubject{ArticleSubject::Kind::subject, "four"});
    countCulled();
    run->abandon();
    report.stopGathering();
    EXPECT_TRUE(seen.empty());
}

// Kept lines go out before any other line of the reporter, and with the
// work given under the same guard; nothing once the run is given up.
TEST_F(ReporterTest, KeptLinesGoOutFirstAndTogetherWithTheirGuardedWork) {
    test::LogCapture log;
    report.addLine({"Processing article ", "5", ":"});
    report.addLine({"   ", std::string_view("subject\0rest", 12)});
    report.logText("   Article cancelled (xhdr)");
    for (int i = 0; i < 10; ++i) report.addLine({"   line ", std::to_string(i)});
    int counted = 0;
    EXPECT_TRUE(report.writeLines([&] { ++counted; }));
    run->abandon();
    report.addLine({"   dropped"});
    EXPECT_FALSE(report.writeLines([&] { ++counted; }));
    std::string expected = "Processing article 5:\n   subject\n   Article cancelled (xhdr)\n";
    for (int i = 0; i < 10; ++i) expected += "   line " + std::to_string(i) + "\n";
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(counted, 1);
}

}  // namespace
}  // namespace ql

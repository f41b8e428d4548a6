// The server and group threads against the scripted server, for what a real
// server will not do on demand: refusals, 400, a failed login, a dropped
// connection, a stalled body, Stop during a body, a switch, a full disk.
// Waits that stand for seconds run at a hundredth of their time, so the
// two- and three-minute marks of the supervision come in about 2 seconds.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/run/RunState.h"
#include "platform/FileSystem.h"
#include "tests/harvester/run/HarvestFixture.h"
#include "tests/harvester/run/ScriptedHarvest.h"
#include "tests/support/NewsText.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql::test {
namespace {

TEST_F(ScriptedHarvest, RefusedFifteenTimesThenTheNextServer) {
    // Port 1 on loopback refuses at once.
    addGroup(addServer("127.0.0.1:1"), "alt.refused");
    NodePtr next = addServer(server.address());
    tree.setSkip(addGroup(next, "alt.skipped"), 1);
    greet();
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("Error: DownloadThread - 127.0.0.1:1 not responding - retrying: "
                       "connection refused\n"),
              14);
    EXPECT_EQ(
        logCount("Error: DownloadThread - 127.0.0.1:1 connection failed: connection refused\n"), 1);
    EXPECT_FALSE(logHas("alt.refused"));
    // All groups skipped: connect, disconnect, finished.
    EXPECT_TRUE(logHas("Connected to " + server.address() + "\nscripted news server ready\n"));
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (finished)");
}

// A name written by hand that is no server name ("::1:119": the address
// ::1:119 or ::1 at 119?) is never tried: one failure, its reason, the next server.
TEST_F(ScriptedHarvest, ANameThatIsNoServerNameIsNotRetried) {
    addGroup(addServer("::1:119"), "alt.unnamed");
    NodePtr next = addServer(server.address());
    tree.setSkip(addGroup(next, "alt.skipped"), 1);
    greet();
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::string reason = "An IPv6 address goes in brackets: [v6] or [v6]:port";
    EXPECT_EQ(logCount("Error: open - not a server name: ::1:119 (" + reason + ")\n"), 1) << log();
    EXPECT_EQ(logCount("Error: DownloadThread - ::1:119 connection failed: not a server name: " +
                       reason + "\n"),
              1);
    EXPECT_FALSE(logHas("not responding - retrying"));
    EXPECT_TRUE(logHas("Connected to " + server.address() + "\n"));
}

// 15 attempts by the server thread, then the group thread asks again on its
// own with doubling waits until the server is ready; the next group goes on
// on that connection.
TEST_F(ScriptedHarvest, NotReadyOnEveryConnectionThenReady) {
    NodePtr s = addServer(server.address());
    addGroup(s, "alt.first");
    addGroup(s, "alt.second");
    for (int i = 0; i < 18; ++i) {
        if (i > 0) server.acceptNext();
        server.send("400 too busy\r\n");
    }
    server.acceptNext();
    greet();
    group("alt.first", 1, 0);
    group("alt.second", 1, 0);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::string host = server.address();
    EXPECT_EQ(logCount(host + " alive, but not ready to accept queries, waiting..."), 15);
    EXPECT_EQ(logCount(host + " is alive, but not ready to accept queries, waiting..."), 3);
    EXPECT_FALSE(logHas("Sending username"));
    EXPECT_TRUE(logHas("Processing group alt.second at"));
    EXPECT_EQ(server.connections(), 19);
}

TEST_F(ScriptedHarvest, LoginFailureSkipsTheServer) {
    addGroup(addServer(server.address(), "user", "sekrit"), "alt.test");
    greet();
    server.reply("authinfo user user\r\n", "381 more please\r\n");
    server.reply("authinfo pass sekrit\r\n", "481 no way\r\n");
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_TRUE(logHas("Error: DownloadThread - login failed"));
    EXPECT_FALSE(logHas("sekrit"));
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (login failed)");
    EXPECT_EQ(port.messageBoxes(), (std::vector<std::string>{"Login Failed!"}));
}

TEST_F(ScriptedHarvest, DroppedConnectionReprocessesThePreviousArticle) {
    NodePtr g = addGroup(addServer(server.address()), "alt.drop");
    const std::string one = randomBytes(4000, 1), two = randomBytes(4000, 2),
                      three = randomBytes(4000, 3);
    const std::string b1 = uuBody("one.gif", one), b2 = uuBody("two.gif", two),
                      b3 = uuBody("three.gif", three);
    connections();
    group("alt.drop", 1, 3);
    noXhdr(1);
    article(1, "one.gif", b1);
    server.close();  // between articles 1 and 2: "head 2" finds the connection gone
    server.acceptNext();
    greet();
    group("alt.drop", 1, 3);
    article(2, "two.gif", b2);
    article(3, "three.gif", b3);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_TRUE(logHas("Error: processGroupThread - connection lost - reconnecting"));
    EXPECT_TRUE(logHas("Re-Connected"));
    EXPECT_TRUE(logHas("Re-processing group alt.drop"));
    EXPECT_EQ(logCount("Processing article 2:"), 2);
    EXPECT_EQ(outFile("alt.drop", "one.gif"), one);
    EXPECT_EQ(outFile("alt.drop", "two.gif"), two);
    EXPECT_EQ(outFile("alt.drop", "three.gif"), three);
    EXPECT_EQ(g->nextArticle(), 3);
    EXPECT_NE(groupsFile().find("    Group=alt.drop,3,0k,Expanded,Include"), std::string::npos);
}

TEST_F(ScriptedHarvest, StalledBodyIsReplacedAndTheGroupResumes) {
    NodePtr g = addGroup(addServer(server.address()), "alt.stall");
    const std::string content = randomBytes(4000, 4);
    const std::string body = uuBody("stall.gif", content);
    connections();
    group("alt.stall", 1, 1);
    noXhdr(1);
    head(1, "stall.gif", lineCount(body));
    head(1, "stall.gif", lineCount(body));
    server.expect("body 1\r\n");
    server.send("222 1 <a1@scripted>\r\n" + body.substr(0, 200));
    // Silent until the engine gives the thread up and shuts its socket down.
    server.expectClientClose(Ms(30000));
    server.acceptNext();
    greet();
    group("alt.stall", 1, 1);
    noXhdr(1);  // a fresh connection asks for XHDR again
    article(1, "stall.gif", body);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::string host = server.address();
    EXPECT_TRUE(logHas("Error: DownloadThread - " + host + " not responding"));
    EXPECT_TRUE(logHas("Error: DownloadThread - no response from " + host + " - re-connecting \n"));
    EXPECT_TRUE(logHas("Error: DownloadThread - group thread not responding.  Terminated."));
    EXPECT_EQ(outFile("alt.stall", "stall.gif"), content);
    EXPECT_EQ(logCount("   Decoded \"stall.gif\""), 1);
    EXPECT_EQ(tree.children(g).size(), 1u);
    EXPECT_EQ(g->nextArticle(), 1);
}

TEST_F(ScriptedHarvest, StopDuringABodyDownload) {
    state.setTimeScale(0.1);  // the stop watch gives up after 2 s
    NodePtr g = addGroup(addServer(server.address()), "alt.stop");
    std::string body;
    for (int i = 0; i < 300; ++i) body += "line of text that is not a binary\r\n";
    connections();
    group("alt.stop", 5, 5);
    noXhdr(5);
    head(5, "text", 300);
    head(5, "text", 300);
    server.expect("body 5\r\n");
    server.send("222 5 <a5@scripted>\r\n" + body.substr(0, body.size() / 2));
    server.stall(Ms(300));
    server.send(body.substr(body.size() / 2) + ".\r\n");
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([this] { return state.bodyProgress >= 100; })) << log();
    session.stop();
    EXPECT_EQ(state.stopping, 1);
    EXPECT_FALSE(state.running);
    // The download ends at its next progress report; the run reports its own end.
    ASSERT_EQ(waitEnd(), UM_RUN_STOPPED) << log();
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (disconnected)");
    EXPECT_EQ(state.stopping, 0);
    EXPECT_EQ(g->nextArticle(), 4);  // the stopped article is processed again next time
    EXPECT_FALSE(logHas("Finished"));
}

// A server thread that does not end after Stop is given up by the stop watch:
// the window gets UM_RUN_STOPPED, and the abandoned threads, woken by their
// shut-down socket, end without writing anything more.
TEST_F(ScriptedHarvest, StopWatchAbandonsAStuckRun) {
    // The watch gives up after 200 ms, before it would wake the blocked
    // receive (half a second of real time after Stop).
    state.setTimeScale(0.01);
    NodePtr g = addGroup(addServer(server.address()), "alt.stuck");
    connections();
    group("alt.stuck", 1, 1);
    noXhdr(1);
    head(1, "stuck", 500);
    head(1, "stuck", 500);
    server.expect("body 1\r\n");
    std::string lines;
    for (int i = 0; i < 150; ++i) lines += "line " + std::to_string(i) + "\r\n";
    server.send("222 1 <a1@scripted>\r\n" + lines);
    server.expectClientClose(Ms(30000));
    ASSERT_TRUE(go());
    // Stopped only once the reader is in the body's lines: a Stop it sees at
    // the body's start ends the download at once, and nothing is stuck.
    ASSERT_TRUE(waitFor([&] { return port.text(UM_PERCENT) == "20"; })) << port.text(UM_PERCENT);
    session.stop();
    ASSERT_EQ(waitEnd(), UM_RUN_STOPPED) << log();
    EXPECT_EQ(state.stopping, 0);
    EXPECT_EQ(state.stoppingThread, 0u);
    EXPECT_TRUE(waitFor([this] { return session.liveThreads() == 0; }));
    // Nothing from the abandoned threads after the stop watch gave them up.
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server.address() + " (connected)");
    EXPECT_EQ(port.count(UM_RUN_STOPPED), 1);
    EXPECT_EQ(g->nextArticle(), 0);
    // A new run starts cleanly afterwards.
    server.acceptNext();
    greet();
    group("alt.stuck", 1, 0);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
}

TEST_F(ScriptedHarvest, GoToSwitchesAfterTheCurrentArticle) {
    state.setTimeScale(0.1);  // the switch waits up to 1 s for the current article
    NodePtr s = addServer(server.address());
    NodePtr one = addGroup(s, "alt.one");
    addGroup(s, "alt.two");
    NodePtr three = addGroup(s, "alt.three");
    const std::string content = randomBytes(3000, 5);
    const std::string body = uuBody("first.gif", content);
    connections();
    group("alt.one", 1, 3);
    noXhdr(1);
    head(1, "first.gif", lineCount(body));
    head(1, "first.gif", lineCount(body));
    server.expect("body 1\r\n");
    server.stall(Ms(300));
    server.send("222 1 <a1@scripted>\r\n" + body + ".\r\n");
    server.acceptNext();
    greet();
    group("alt.three", 1, 0);  // nothing new
    ASSERT_TRUE(go());
    ASSERT_TRUE(
        waitFor([&] { return port.text(UM_ARTICLE_STATUS) == "Article 1 (fetching body)"; }));
    session.goTo(three);
    ASSERT_EQ(waitEnd(), UM_RUN_DONE) << log();
    EXPECT_TRUE(logHas("Switching to group alt.three"));
    EXPECT_EQ(outFile("alt.one", "first.gif"), content);
    EXPECT_FALSE(logHas("Processing article 2:"));
    EXPECT_EQ(one->nextArticle(), 1);
    EXPECT_TRUE(logHas("Processing group alt.three at"));
    EXPECT_FALSE(logHas("alt.two"));
}

// The main thread may need the run's guard (to ask whether the run is still
// current) while a harvest thread waits for it in a send or a tree edit: no
// such call is made under the guard. Each wait is probed from a third thread.
TEST_F(ScriptedHarvest, NoWindowCallWaitsUnderTheRunsGuard) {
    NodePtr g = addGroup(addServer(server.address()), "alt.guard");
    const std::string content = randomBytes(3000, 9);
    connections();
    group("alt.guard", 1, 1);
    noXhdr(1);
    article(1, "guard.gif", uuBody("guard.gif", content));
    std::atomic<int> probes{0}, blocked{0};
    auto probe = [&] {
        std::shared_ptr<HarvestRun> run = session.control().currentRun();
        if (run == nullptr) return;
        // Detached: under the fault it would wait for the guard until this call returns.
        auto asked = std::make_shared<std::promise<void>>();
        std::future<void> answered = asked->get_future();
        std::thread([run, asked] {
            run->isCurrent();
            asked->set_value();
        }).detach();
        probes++;
        if (answered.wait_for(std::chrono::seconds(2)) != std::future_status::ready) blocked++;
    };
    port.setMessageHandler([&](int message) {
        probe();
        if (int end = session.handleMessage(message); end != 0) ended = end;
    });
    struct Probing : TreeObserver {
        std::function<void()> probe;
        void beginInsert(const NodePtr&, int, int) override { probe(); }
        void endInsert() override {}
        void beginRemove(const NodePtr&, int, int) override {}
        void endRemove() override {}
        void beginMove(const NodePtr&, int, int) override {}
        void endMove() override {}
        void nodeChanged(const NodePtr&) override {}
        void selectionChanged(const NodePtr&) override {}
        void iconSizeChanged(bool) override {}
    } observer;
    observer.probe = probe;
    tree.setObserver(&observer);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    tree.setObserver(nullptr);
    EXPECT_EQ(outFile("alt.guard", "guard.gif"), content);
    ASSERT_EQ(tree.children(g).size(), 1u);
    // The file's node, the save after the group and the run's end.
    EXPECT_GE(probes.load(), 3);
    EXPECT_EQ(blocked.load(), 0);
}

// The user deletes the group the run is working on: the run finishes it
// (its file is written, but no node appears under the deleted group) and
// goes on with the next group; the save leaves the deleted group out.
TEST_F(ScriptedHarvest, DeletingTheGroupInProgressIsHarmless) {
    NodePtr s = addServer(server.address());
    NodePtr held = addGroup(s, "alt.held");
    addGroup(s, "alt.after");
    const std::string content = randomBytes(3000, 6);
    const std::string body = uuBody("held.gif", content);
    connections();
    group("alt.held", 1, 1);
    noXhdr(1);
    head(1, "held.gif", lineCount(body));
    head(1, "held.gif", lineCount(body));
    server.expect("body 1\r\n");
    server.stall(Ms(300));
    server.send("222 1 <a1@scripted>\r\n" + body + ".\r\n");
    group("alt.after", 1, 0);
    ASSERT_TRUE(go());
    ASSERT_TRUE(
        waitFor([&] { return port.text(UM_ARTICLE_STATUS) == "Article 1 (fetching body)"; }));
    // The user's delete, on the thread that plays the main thread.
    tree.select(held);
    deleteSelectedNode(tree, config);
    ASSERT_EQ(waitEnd(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile("alt.held", "held.gif"), content);
    EXPECT_TRUE(held->removed());
    EXPECT_EQ(tree.childCount(held.get()), 0);
    ASSERT_EQ(tree.children(s).size(), 1u);
    EXPECT_EQ(tree.children(s)[0]->name(), "alt.after");
    EXPECT_TRUE(logHas("Processing group alt.after at"));
    EXPECT_EQ(groupsFile().find("alt.held"), std::string::npos);
    EXPECT_NE(groupsFile().find("alt.after"), std::string::npos);
}

// The tenth file of a group saves the configuration, besides the save after the group.
TEST_F(ScriptedHarvest, TenthFileSavesTheConfiguration) {
    addGroup(addServer(server.address()), "alt.ten");
    connections();
    group("alt.ten", 1, 11);
    noXhdr(1);
    for (int n = 1; n <= 11; ++n) {
        std::string name = "f" + std::to_string(n) + ".gif";
        article(n, name, uuBody(name, randomBytes(2000, static_cast<unsigned>(n))));
    }
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("   Decoded \""), 11);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(port.text(UM_GRP_EXTRACTED), "11");
    EXPECT_NE(groupsFile().find("    Group=alt.ten,11,0k,Expanded,Include"), std::string::npos);
}

// The settings a group reads are those published when it began: a change
// made after one group reaches the next, and changes made on the main thread
// while the groups run never race with them (the ThreadSanitizer build runs this).
TEST_F(ScriptedHarvest, SettingsChangedDuringARunReachTheNextGroup) {
    ASSERT_EQ(mkdir("out2", 0755), 0);
    NodePtr s = addServer(server.address());
    NodePtr one = addGroup(s, "alt.one");
    NodePtr two = addGroup(s, "alt.two");
    NodePtr three = addGroup(s, "alt.three");
    const std::string c1 = randomBytes(3000, 21), c2 = randomBytes(3000, 22);
    connections();
    group("alt.one", 1, 1);
    noXhdr(1);
    article(1, "one.gif", uuBody("one.gif", c1));
    group("alt.two", 1, 1);  // the client remembers that XHDR is missing
    article(1, "two.gif", uuBody("two.gif", c2));
    group("alt.three", 1, 0);
    const std::string out2 = dir.path() + "/out2/";
    port.setMessageHandler([&](int message) {
        // The save after the first group: the second one writes elsewhere.
        if (message == UM_SAVE_CONFIG && saves++ == 0) {
            session.updateConfig([&](Config& c) { c.OutputDir = out2; });
        }
        if (int end = session.handleMessage(message); end != 0) ended = end;
    });
    ASSERT_TRUE(go());
    for (int n = 0; ended == 0 && n < 20000; ++n) {
        session.updateConfig([n](Config& c) { c.FilterFile = "filters" + std::to_string(n % 7); });
        three->setCullSize(n % 50);
        s->setLogin(n % 2 != 0 ? "" : std::string());
        std::this_thread::sleep_for(Ms(1));
    }
    ASSERT_EQ(waitEnd(), UM_RUN_DONE) << log();
    EXPECT_EQ(readFile(dir.path() + "/out/alt.one/one.gif"), c1);
    EXPECT_EQ(readFile(out2 + "alt.two/two.gif"), c2);
    EXPECT_EQ(two->nextArticle(), 1);
    EXPECT_EQ(one->nextArticle(), 1);
}

long almostNoSpace(const std::string&) {
    return 1;
}

TEST_F(ScriptedHarvest, FullOutputDriveStopsTheRun) {
    NodePtr g = addGroup(addServer(server.address()), "alt.full");
    const std::string b1 = uuBody("full.gif", randomBytes(3000, 6));
    connections();
    group("alt.full", 1, 2);
    noXhdr(1);
    article(1, "full.gif", b1);
    session.control().setFreeSpaceFunction(&almostNoSpace);
    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
    EXPECT_TRUE(logHas("Output partition has only 1 MBytes left - stopping"));
    // The file written before the check stopped the run is counted all the same.
    EXPECT_TRUE(logHas("   Decoded \"full.gif\""));
    EXPECT_EQ(port.text(UM_GRP_EXTRACTED), "1");
    EXPECT_EQ(tree.children(g).size(), 1u);
    EXPECT_FALSE(logHas("Processing article 2:"));
    EXPECT_EQ(g->nextArticle(), 0);
}

// A part that cannot be stored (here the parts directory cannot be made)
// stops the run like a full parts drive, its article unrecorded.
TEST_F(ScriptedHarvest, APartThatCannotBeStoredStopsTheRun) {
    config.MultipartEnabled = 1;
    dir.write("notadir", "a file where the parts directory should be");
    config.PartsDir = dir.file("notadir") + "/";
    NodePtr g = addGroup(addServer(server.address()), "alt.noparts");
    std::string body;
    for (int i = 0; i < 50; ++i) body += "=ybegin-like part line of some length\r\n";
    connections();
    group("alt.noparts", 1, 2);
    noXhdr(1);
    article(1, "post - \"p.bin\" yEnc (1/2)", body);
    session.control().setFreeSpaceFunction([](const std::string&) { return 100L; });
    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
    EXPECT_TRUE(logHas("Failed to open \"" + config.PartsDir + "parts/"));
    EXPECT_TRUE(logHas("Error: processGroupThread - parts drive is near full - stopping"));
    EXPECT_FALSE(logHas("Processing article 2:"));
    EXPECT_EQ(g->nextArticle(), 0);
}

// MultipartFullStop 0: a full parts drive switches multipart processing off
// for the rest of the run; the part at hand is still stored.
TEST_F(ScriptedHarvest, FullPartsDriveSwitchesMultipartOff) {
    config.MultipartEnabled = 1;
    config.MultipartFullStop = 0;
    addGroup(addServer(server.address()), "alt.parts");
    std::string body;
    for (int i = 0; i < 50; ++i) body += "=ybegin-like part line of some length\r\n";
    connections();
    group("alt.parts", 1, 2);
    noXhdr(1);
    article(1, "post - \"p.bin\" yEnc (1/2)", body);
    head(2, "post - \"p.bin\" yEnc (2/2)", 50);
    session.control().setFreeSpaceFunction(&almostNoSpace);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(logCount("Parts drive is near full - no longer processing parts"), 1);
    EXPECT_EQ(logCount("   Processing as part-multipart"), 1);
    EXPECT_TRUE(
        logHas("Processing article 2:\n   post - \"p.bin\" yEnc (2/2)\n   50 lines\n"
               "   Is multipart - culled"));
    EXPECT_EQ(config.MultipartEnabled, 0);
    EXPECT_EQ(listPlainFiles(config.PartsDir + "parts").size(), 2u);  // the part and the index
}

}  // namespace
}  // namespace ql::test

namespace ql::test {
namespace {

// Stop during the connection attempts: the server ends disconnected, without
// the lines of a connection it never had.
TEST_F(ScriptedHarvest, StopDuringTheConnectionAttempts) {
    state.setTimeScale(1.0);  // Stop lands in a one-second retry wait
    addGroup(addServer("127.0.0.1:1"), "alt.never");
    ASSERT_TRUE(go());
    ASSERT_TRUE(waitFor([&] {
        return port.text(UM_SERVER_STATUS) ==
               "127.0.0.1:1 (no response, retrying: connection refused)";
    }));
    session.stop();
    ASSERT_EQ(waitEnd(), UM_RUN_STOPPED) << log();
    EXPECT_EQ(port.text(UM_SERVER_STATUS), "127.0.0.1:1 (disconnected)");
    EXPECT_EQ(port.text(UM_SET_TITLE), "Quarlen");
    EXPECT_EQ(logCount("Error: DownloadThread - 127.0.0.1:1 not responding - retrying"), 1);
    EXPECT_FALSE(logHas("Connected to"));
    EXPECT_FALSE(logHas("connection failed"));
}

// The replacement of a stuck group thread on a server with a login: no extra
// connection of the server thread; the fresh client holds the credentials, so
// the new group thread logs in again when the server asks for it.
TEST_F(ScriptedHarvest, ReplacementOnALoginServerLogsInAgainWhenAsked) {
    NodePtr g = addGroup(addServer(server.address(), "user", "sekrit"), "alt.stallauth");
    const std::string content = randomBytes(3000, 7);
    const std::string body = uuBody("auth.gif", content);
    auto logIn = [&] {
        server.reply("authinfo user user\r\n", "381 more please\r\n");
        server.reply("authinfo pass sekrit\r\n", "281 welcome\r\n");
    };
    greet();
    logIn();
    group("alt.stallauth", 1, 1);
    noXhdr(1);
    head(1, "auth.gif", lineCount(body));
    head(1, "auth.gif", lineCount(body));
    server.expect("body 1\r\n");
    server.send("222 1 <a1@scripted>\r\n" + body.substr(0, 200));
    server.expectClientClose(Ms(30000));
    server.acceptNext();
    greet();
    server.reply("group alt.stallauth\r\n", "480 authentication required\r\n");
    logIn();
    group("alt.stallauth", 1, 1);
    noXhdr(1);
    article(1, "auth.gif", body);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_TRUE(logHas("Error: DownloadThread - group thread not responding.  Terminated."));
    EXPECT_EQ(outFile("alt.stallauth", "auth.gif"), content);
    EXPECT_EQ(g->nextArticle(), 1);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_FALSE(logHas("sekrit"));
}

// Loop settings: the count is used once per server (also one that failed to
// connect), the countdown comes only after the last server, never below 0.
TEST_F(ScriptedHarvest, LoopCountIsUsedOncePerServer) {
    struct Row {
        int servers, loopCount, wait, passes;
    };
    for (const Row& row : {Row{1, 2, 0, 2}, Row{2, 2, 3, 1}, Row{1, 3, 2, 3}, Row{1, 0, 9, 1}}) {
        SCOPED_TRACE(row.servers * 100 + row.loopCount * 10 + row.wait);
        tree.remove(tree.firstServer());
        tree.remove(tree.firstServer());
        for (int i = 0; i < row.servers; ++i) addGroup(addServer("127.0.0.1:1"), "alt.loop");
        applyLoopSettings(state, row.loopCount, row.wait);
        port.setRecording(true);
        const int before = logCount("127.0.0.1:1 connection failed");
        const size_t seen = port.events().size();
        ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
        EXPECT_EQ(logCount("127.0.0.1:1 connection failed") - before, row.passes * row.servers);
        std::vector<std::string> countdown;
        const auto events = port.events();
        for (size_t i = seen; i < events.size(); ++i) {
            if (events[i].text.rfind("Restarting", 0) == 0) countdown.push_back(events[i].text);
        }
        std::vector<std::string> expected;
        const int wait = row.wait == 0 ? 5 : row.wait;
        for (int pass = 1; pass < row.passes; ++pass) {
            for (int left = wait; left >= 1; --left) {
                expected.push_back(format("Restarting in %d sec", left));
            }
        }
        EXPECT_EQ(countdown, expected);
        EXPECT_EQ(state.loopsRemaining, row.loopCount > 0 ? 0 : -1);
    }
}
}  // namespace
}  // namespace ql::test

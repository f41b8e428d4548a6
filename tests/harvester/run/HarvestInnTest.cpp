// End to end against the real INN 2 of tests/support/peers.sh: articles made
// by real encoders are posted, harvested by a run, and checked on disk byte
// for byte, in the "groups" file and in the activity log.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "harvester/port/WindowMessages.h"
#include "harvester/run/DiskSpace.h"
#include "harvester/run/HarvestSession.h"
#include "platform/FileSystem.h"
#include "tests/harvester/run/InnHarvestFixture.h"
#include "tests/support/CuttingRelay.h"
#include "tests/support/FixedResolver.h"
#include "tests/support/Peers.h"
#include "tests/support/ScopedEnv.h"

namespace ql::test {
namespace {

// Names come in the tree's own order. Tests that compare them unsorted also check the order in
// which files were added.
std::vector<std::string> fileNames(const ServerTree& tree, const NodePtr& group) {
    std::vector<std::string> names;
    for (const auto& node : tree.children(group)) names.push_back(node->name());
    return names;
}

TEST_F(InnHarvest, SinglePartFormatsCullingFiltersPostProcessingAndNetscape) {
    const std::string gif = randomBytes(20000, 1), odd = randomBytes(9000, 2),
                      ybin = randomBytes(30000, 3), png = randomBytes(12000, 4),
                      small = randomBytes(300, 5), longer = randomBytes(60000, 6),
                      spam = randomBytes(5000, 7);
    post("a.gif (sample)", uuencoded("a.gif", gif));
    post("odd name", uuencoded("post $HOME it.gif", odd));
    post("y.bin yEnc", encode("y.bin", ybin, "uuenview -y -o y.bin >/dev/null && cat y.001"));
    // mpack makes a whole mail message: its MIME headers join the article's.
    postMessage("picture m.png", encode("m.png", png, "mpack -s x -o m.msg m.png && cat m.msg"));
    post("a.gif again", uuencoded("a.gif", gif));        // a repost
    post("small.gif", uuencoded("small.gif", small));    // below the group minimum
    post("long.gif", uuencoded("long.gif", longer));     // over MaxPartLines
    post("spam here.gif", uuencoded("spam.gif", spam));  // filtered

    config.MaxPartLines = 1000;
    config.FilterEnabled = 1;
    config.FilterFile = dir.file("filters");
    dir.write("filters", "\"spam\n");
    config.PostProcessingEnabled = 1;
    config.LogSpawn = 1;
    config.PostProcessCommand = "printf '%s|%s\\n' >>'" + dir.file("pp.log") + "'";
    config.NetscapeDir = dir.path() + "/ns/";
    ASSERT_EQ(mkdir("ns", 0755), 0);
    ASSERT_EQ(mkdir("ns/news", 0755), 0);
    dir.write("ns/news/127.rc", group_ + ": 1-1\nalt.other: 1-5\n");

    NodePtr server = addServer(server_);
    NodePtr group = addGroup(server, group_, 0, 1);  // 1 k: fewer than 22 lines is culled
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();

    const std::string out = config.OutputDir + group_ + "/";
    EXPECT_EQ(readFile(out + "a.gif"), gif);
    EXPECT_EQ(readFile(out + "post $HOME it.gif"), odd);
    EXPECT_EQ(readFile(out + "y.bin"), ybin);
    EXPECT_EQ(readFile(out + "m.png"), png);
    for (const char* gone : {"small.gif", "long.gif", "spam.gif"}) {
        EXPECT_FALSE(fileExists(out + gone)) << gone;
    }
    auto names = fileNames(tree, group);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.gif", "m.png", "post $HOME it.gif", "y.bin"}));
    EXPECT_EQ(listPlainFiles(out).size(), 4u);

    std::string text = log();
    for (const std::string& line :
         {"Connected to " + server_, std::string("No username & password needed"),
          "Processing group " + group_ + " at ", std::string("Processing article 8:"),
          std::string("   Decoded \"a.gif\""), std::string("   Decoded \"post $HOME it.gif\""),
          std::string("   A repost"), std::string("   Culled by group minimum"),
          std::string("   Culled by line count limit"),
          std::string("   Fast filtered with \"\"spam\""),
          "   Post processing with \"" + config.PostProcessCommand + "\"",
          config.PostProcessCommand + " gif \"" + out + "post $HOME it.gif\"",
          std::string("Netscape News groups file updated."),
          std::string("--------------------\nFinished\n--------------------")}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_NE(groupsFile().find("    Group=" + group_ + ",8,1k,Expanded,Include"),
              std::string::npos)
        << groupsFile();
    EXPECT_EQ(dir.read("ns/news/127.rc"), group_ + ": 1-8\nalt.other: 1-5\n");
    EXPECT_EQ(dir.read("lastgroup"), server_ + ":" + group_ + "\n");
    // The command got the path with its blank and "$" as one untouched argument.
    EXPECT_TRUE(waitFor([&] {
        return dir.read("pp.log").find("|" + out + "post $HOME it.gif\n") != std::string::npos;
    })) << dir.read("pp.log");
    EXPECT_EQ(port.text(UM_SERVER_STATUS), server_ + " (finished)");
    EXPECT_EQ(port.text(UM_GRP_EXTRACTED), "4");
    EXPECT_EQ(port.text(UM_GRP_REPOSTS), "1");
    EXPECT_EQ(port.text(UM_GRP_CULLED), "1");  // the line-limit cull has no statistics
    EXPECT_EQ(port.text(UM_GRP_FILTERED), "1");

    // A second run finds nothing new and leaves everything as it was: no
    // article, no Netscape update.
    ASSERT_EQ(harvest(), UM_RUN_DONE);
    EXPECT_NE(groupsFile().find("    Group=" + group_ + ",8,1k,"), std::string::npos);
    EXPECT_EQ(logCount("Processing article 8:"), 1);
    EXPECT_EQ(logCount("Updating Netscape News..."), 1);

    // "Show All Files": a tree built at start-up shows what is in the group's directory.
    config.UserInterface[kUiShowAllFiles] = 1;
    config.servers = tree.serverEntries();
    ServerTree fresh;
    scanHarvestedFiles(fresh, config);
    auto shown = fileNames(fresh, fresh.firstGroup(fresh.firstServer()));
    EXPECT_EQ(shown, (std::vector<std::string>{"a.gif", "m.png", "post $HOME it.gif", "y.bin"}));
}

// The parts arrive as 3 and 1 before the first run and as 4 and 2 before the second, so the post
// can be joined only if parts are kept between runs. other.gif matches no select filter and is
// dropped.
TEST_F(InnHarvest, MultipartOutOfOrderOverTwoRunsWithSelectFilter) {
    const std::string big = randomBytes(120000, 11), other = randomBytes(8000, 12);
    // With 300 lines of 128 bytes a part holds 38400 bytes, so 120000 bytes make four parts,
    // big.001 to big.004. They are read from src later, which is why the return value is not used.
    encode("big.bin", big, "uuenview -y -300 -od . big.bin >/dev/null");
    auto part = [&](int n) { return dir.read("src/big.00" + std::to_string(n)); };
    auto subject = [](int n) { return "Test - \"big.bin\" yEnc (" + std::to_string(n) + "/4)"; };
    post(subject(3), part(3));
    post(subject(1), part(1));
    post("other.gif", uuencoded("other.gif", other));

    config.MultipartEnabled = 1;
    config.FilterEnabled = 1;
    config.FilterFile = dir.file("filters");
    dir.write("filters", "+big.bin\n");
    NodePtr group = addGroup(addServer(server_), group_);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::string out = config.OutputDir + group_ + "/";
    // Two of four parts must not produce a file, not even an incomplete one.
    EXPECT_FALSE(fileExists(out + "big.bin"));
    EXPECT_FALSE(isDirectory(out));  // created for the parts, removed again while empty
    EXPECT_EQ(logCount("   Processing as part-multipart"), 2);
    EXPECT_EQ(logCount("   Fast selected with \"+big.bin\""), 2);
    EXPECT_TRUE(logHas("   Fast filtered by include match fail"));
    // The number moves past the stored parts too. They are not fetched again, so from here on the
    // second run depends on the parts kept on disk.
    EXPECT_NE(groupsFile().find("    Group=" + group_ + ",3,0k,"), std::string::npos);
    EXPECT_EQ(port.text(UM_GRP_PARTS), "2");

    post(subject(4), part(4));
    post(subject(2), part(2));
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    // Article 5 brings part 2, the last one missing, and the post is joined in part order whatever
    // the order of arrival.
    EXPECT_EQ(readFile(out + "big.bin"), big);
    EXPECT_TRUE(logHas("   Decoded \"big.bin\""));
    EXPECT_NE(groupsFile().find("    Group=" + group_ + ",5,0k,"), std::string::npos);
    EXPECT_EQ(fileNames(tree, group), (std::vector<std::string>{"big.bin"}));
}

// One article carries two files and the limit is one, so the run has to stop between them and not
// merely before the next article.
TEST_F(InnHarvest, MaxNumArticlesStopsTheRunInTheMiddleOfAnArticle) {
    const std::string x1 = randomBytes(6000, 21), x2 = randomBytes(6000, 22);
    post("two files", uuencoded("x1.gif", x1) + uuencoded("x2.gif", x2));
    post("y.gif", uuencoded("y.gif", randomBytes(6000, 23)));
    config.MaxNumArticles = 1;
    NodePtr group = addGroup(addServer(server_), group_);
    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
    EXPECT_EQ(outFile(group_, "x1.gif"), x1);
    EXPECT_TRUE(logHas("Reached maximum number of extracted articles (1)"));
    EXPECT_FALSE(logHas("Decoded \"x2.gif\""));
    EXPECT_FALSE(logHas("Processing article 2:"));
    EXPECT_EQ(port.text(UM_GROUP_STATUS), "Maximum downloaded binaries reached");
    EXPECT_EQ(fileNames(tree, group), (std::vector<std::string>{"x1.gif"}));
    // The article that reached the limit is not recorded: the next run sees it again.
    EXPECT_EQ(group->nextArticle(), 0);
}

// The same server is entered twice, with the right and with a wrong password. The failed login
// must cost only its own entry: the other still harvests the file and the run ends as done, not as
// stopped.
TEST_F(InnHarvest, LoginToAPasswordReader) {
    std::string authServer;
    QL_REQUIRE_PEER(authServer, "QL_INN_AUTH_SERVER");
    const std::string gif = randomBytes(7000, 31);
    post("p.gif", uuencoded("p.gif", gif));
    addGroup(addServer(authServer, peerEnv("QL_INN_USER"), peerEnv("QL_INN_PASS")), group_);
    addGroup(addServer(authServer, peerEnv("QL_INN_USER"), "wrong"), group_);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    EXPECT_EQ(outFile(group_, "p.gif"), gif);
    EXPECT_EQ(logCount("Sending username & password - OK"), 1);
    EXPECT_EQ(logCount("Error: DownloadThread - login failed"), 1);
    EXPECT_EQ(port.messageBoxes(), (std::vector<std::string>{"Login Failed!"}));
    // The correct password was used for a login, yet must not appear in the log.
    EXPECT_EQ(log().find(peerEnv("QL_INN_PASS")), std::string::npos);
}

// Compressed after the log-in; the trace shows the plain session, and the
// password not at all.
TEST_F(InnHarvest, CompressedAfterTheLoginWithAPlainTrace) {
    std::string authServer;
    QL_REQUIRE_PEER(authServer, "QL_INN_AUTH_SERVER");
    const std::string gif = randomBytes(20000, 32);
    post("z.gif", uuencoded("z.gif", gif));
    addGroup(addServer(authServer, peerEnv("QL_INN_USER"), peerEnv("QL_INN_PASS")), group_)
        ->parent()
        ->setCompress(true);
    session.toggleTransmissionTrace();
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    session.toggleTransmissionTrace();
    EXPECT_EQ(outFile(group_, "z.gif"), gif);
    EXPECT_EQ(logCount("Sending username & password - OK"), 1);
    const std::string trace = dir.read("txrx_log");
    const size_t accepted = trace.find("206 ");
    ASSERT_NE(accepted, std::string::npos);
    EXPECT_LT(trace.find("authinfo pass"), accepted);
    // The group's commands and replies after it, as plain text.
    EXPECT_NE(trace.find("211 ", accepted), std::string::npos);
    EXPECT_NE(trace.find("begin 644 z", accepted), std::string::npos);
    EXPECT_EQ(trace.find(peerEnv("QL_INN_PASS")), std::string::npos);
}

// The window's texts and the log of each kind of article, in order: a culled
// article, a decoded one and a repost.
TEST_F(InnHarvest, ArticleStepsInOrder) {
    const std::string gif = randomBytes(9000, 41);
    // 300 bytes take 7 uuencoded lines and three around them, 10 in all, which is below the
    // group's minimum of 22. The 9000 bytes of a.gif take 200 + 3 = 203. Both numbers are expected
    // below.
    post("small.gif", uuencoded("small.gif", randomBytes(300, 42)));
    post("Re: a.gif", uuencoded("a.gif", gif));
    post("a.gif again", uuencoded("a.gif", gif));
    port.setRecording(true);
    addGroup(addServer(server_), group_, 0, 1);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();

    // From the first article on; of a body's progress reports only the last.
    std::vector<std::string> shown;
    const auto events = port.events();
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Relies on the message numbers: the texts under test lie between these two constants, and
        // everything outside is left out.
        if (e.message < UM_GROUP_STATUS || e.message > UM_GRP_PARTS_MB) continue;
        // Drops what comes before the first article, such as texts shown while connecting. Once
        // one entry is stored this test no longer applies.
        if (shown.empty() && e.text != "Article 1") continue;
        if (e.text.find("(fetching body)") != std::string::npos) {
            shown.push_back("UM_ARTICLE_STATUS " + e.text);
            // How many progress reports a body causes depends on timing, so i moves to the last
            // one of the row. With rate, percent 50, rate, percent 100 only "UM_PERCENT 100" is
            // stored after the status text.
            while (i + 1 < events.size() &&
                   (events[i + 1].message == UM_RATE || events[i + 1].message == UM_PERCENT)) {
                ++i;
            }
        }
        // Reads events[i] again instead of e, which still refers to the "(fetching body)" event
        // after the loop has moved i.
        shown.push_back(std::string(messageName(events[i].message)) + " " + events[i].text);
    }
    std::vector<std::string> expected;
    auto add = [&](std::initializer_list<std::string> texts) {
        expected.insert(expected.end(), texts.begin(), texts.end());
    };
    // The window texts common to all articles. Article 1 ends after its header: it is culled by
    // its line count, so no body is fetched.
    auto article = [&](int n, const std::string& subject, const std::string& lines) {
        const std::string a = "UM_ARTICLE_STATUS Article " + std::to_string(n);
        add({a, "UM_GROUP_STATUS " + group_ + " (" + std::to_string(n) + "/3)", "UM_PERCENT 0",
             "UM_RATE 0.0", a + " (fetching header)", a, "UM_SUBJECT " + subject,
             "UM_LINES " + lines});
        if (n == 1) return;
        add({a + " (fetching body)", "UM_PERCENT 100", a + " (decoding)", a});
    };
    article(1, "small.gif", "10");
    // The order of the counters is checked too: a cull reports the group before the server, an
    // extracted file or a repost the server before the group.
    add({"UM_GRP_CULLED 1", "UM_GRP_CULLED_MB 0.0", "UM_SRV_CULLED 1", "UM_SRV_CULLED_MB 0.0"});
    // Posted as "Re: a.gif" but shown without the reply prefix.
    article(2, "a.gif", "203");
    add({"UM_SRV_EXTRACTED 1", "UM_SRV_EXTRACTED_MB 0.0", "UM_GRP_EXTRACTED 1",
         "UM_GRP_EXTRACTED_MB 0.0"});
    article(3, "a.gif again", "203");
    add({"UM_SRV_REPOSTS 1", "UM_SRV_REPOSTS_MB 0.0", "UM_GRP_REPOSTS 1", "UM_GRP_REPOSTS_MB 0.0"});
    EXPECT_EQ(shown, expected);

    // Each text runs on into the start of the next article, so an extra line between the steps
    // would fail the test. The culled article has no sender line, as it is dropped before that
    // step.
    EXPECT_TRUE(
        logHas("Processing article 1:\n   small.gif\n   10 lines\n"
               "   Culled by group minimum\nProcessing article 2:\n   a.gif\n"
               "   203 lines\n   Poster <poster@example.com>\n   Processing\n"))
        << log();
    EXPECT_TRUE(logHas("   Decoded \"a.gif\"\nProcessing article 3:\n   a.gif again\n"));
    EXPECT_TRUE(logHas("   A repost\n--------------------\nFinished"));
}

// A window that does not keep every event sees the steps of culled articles
// merged, and ends on the same texts as one that gets each; the log is the
// same line for line, each article's lines in their order.
TEST_F(InnHarvest, MergedStepsEndOnTheSameTextsAndLog) {
    std::vector<std::string> expectedLog;
    for (int i = 1; i <= 16; ++i) {
        const std::string n = std::to_string(i);
        const std::string body = uuencoded("s" + n + ".gif", randomBytes(300, 100 + i));
        post(i % 7 == 0 ? "Re: small " + n : "small " + n, body);
        expectedLog.insert(expectedLog.end(), {"Processing article " + n + ":", "   small " + n,
                                               "   " + std::to_string(bodyLines(body)) + " lines",
                                               "   Culled by group minimum"});
    }
    NodePtr group = addGroup(addServer(server_), group_, 0, 1);
    // The article lines of the log, from offset on.
    auto articleLines = [&](size_t offset) {
        std::vector<std::string> lines;
        const std::string all = log().substr(offset);
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = std::min(all.find('\n', at), all.size());
            const std::string line = all.substr(at, end - at);
            if (line.rfind("Processing article ", 0) == 0 || line.rfind("   ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };
    auto texts = [&] {
        std::vector<std::string> all;
        for (int m = UM_SERVER_STATUS; m <= UM_GRP_PARTS_MB; ++m)
            all.push_back(std::string(messageName(m)) + " " + port.text(m));
        return all;
    };
    port.setRecording(true);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::vector<std::string> everyStep = texts();
    EXPECT_EQ(articleLines(0), expectedLog);
    const size_t everyStepEvents = port.panelEvents().size();

    port.setRecording(false);
    size_t merged = 0;
    port.setEventListener([&](const PanelEvent&) { ++merged; });
    group->setNextArticle(0);
    const size_t offset = log().size();
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    port.setEventListener(nullptr);
    EXPECT_EQ(texts(), everyStep);
    EXPECT_EQ(articleLines(offset), expectedLog);
    EXPECT_LT(merged, everyStepEvents);
}

// Several articles in flight change nothing the user sees: the same group
// harvested with the overlap and again without it (QL_SERIAL_FETCH, from a
// clean start) writes the same files and the same log lines in the same
// order, through culling, the fast pass, the full-header filter, a repost and
// a multipart post joined out of order.
TEST_F(InnHarvest, OverlapKeepsTheLogAndTheFilesOfTheSerialWalk) {
    const std::string big = randomBytes(90000, 81), a = randomBytes(7000, 82),
                      b = randomBytes(7000, 83), spam = randomBytes(7000, 84);
    encode("big.bin", big, "uuenview -y -300 -od . big.bin >/dev/null");
    auto part = [&](int n) { return dir.read("src/big.00" + std::to_string(n)); };
    auto subject = [](int n) { return "Test - \"big.bin\" yEnc (" + std::to_string(n) + "/3)"; };
    post(subject(2), part(2));
    post("a.gif", uuencoded("a.gif", a));
    post("tiny.gif", uuencoded("tiny.gif", randomBytes(300, 85)));
    post(subject(1), part(1));
    {
        const std::string body = uuencoded("spam.gif", spam);
        ASSERT_TRUE(postArticle(
            dir.file("posts"),
            "Path: ql-test!not-for-mail\nFrom: Spammer <spammer@example.com>\nNewsgroups: " +
                group_ + "\nSubject: spam.gif\nMessage-ID: <" + group_ +
                ".spam@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
                std::to_string(bodyLines(body)) + "\n\n" + body));
    }
    post("b.gif", uuencoded("b.gif", b));
    post("a.gif again", uuencoded("a.gif", a));
    post(subject(3), part(3));
    config.MultipartEnabled = 1;
    config.FilterEnabled = 1;
    config.FilterFile = dir.file("filters");
    dir.write("filters", "-tiny\n\"spammer\n");
    NodePtr group = addGroup(addServer(server_), group_, 0, 1);
    const std::string out = config.OutputDir + group_ + "/";
    // The article walk of the last run, from its first article to its end.
    auto walk = [&](size_t from) {
        std::string text = log().substr(from);
        size_t begin = text.find("Processing article 1:");
        size_t end = text.find("--------------------\nFinished");
        return begin == std::string::npos || end == std::string::npos
                   ? std::string()
                   : text.substr(begin, end - begin);
    };

    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    const std::string overlapped = walk(0);
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"big.bin", big}, {"a.gif", a}, {"b.gif", b}}) {
        EXPECT_EQ(readFile(out + name), content) << name;
    }
    EXPECT_FALSE(fileExists(out + "spam.gif"));
    EXPECT_NE(overlapped.find("   A repost\n"), std::string::npos) << overlapped;
    EXPECT_NE(overlapped.find("   Filtered by \"\"spammer\"\n"), std::string::npos) << overlapped;
    EXPECT_NE(overlapped.find("   Decoded \"big.bin\"\n"), std::string::npos) << overlapped;

    auto again = [&] {
        const size_t before = log().size();
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(config.PartsDir);
        std::filesystem::create_directories(config.PartsDir);
        std::filesystem::remove("decodes");
        group->setNextArticle(0);
        EXPECT_EQ(harvest(), UM_RUN_DONE) << log();
        EXPECT_EQ(walk(before), overlapped);
        EXPECT_EQ(readFile(out + "big.bin"), big);
        EXPECT_EQ(readFile(out + "a.gif"), a);
        EXPECT_EQ(readFile(out + "b.gif"), b);
    };
    // Four connections, each article's commands on one of them.
    group->parent()->setConnections(4);
    again();
    // Each of them compressed: the same walk, the same files.
    group->parent()->setCompress(true);
    again();
    group->parent()->setCompress(false);
    group->parent()->setConnections(1);
    ScopedEnv serial("QL_SERIAL_FETCH", "1");
    again();
}

// Four connections to the real server, the first (the walk's, with the XHDR
// batches) cut off in the middle of its bodies: its commands go to the
// others, the walk does not reconnect, every file comes whole and once.
TEST_F(InnHarvest, TheFirstOfFourConnectionsCutInFlightIsHandedOver) {
    std::vector<std::string> contents;
    for (int n = 1; n <= 20; ++n) {
        contents.push_back(randomBytes(30000, static_cast<uint32_t>(600 + n)));
        const std::string name = "file" + std::to_string(n) + ".bin";
        post(name, uuencoded(name, contents.back()));
    }
    CuttingRelay relay(server_, 100000);
    NodePtr node = addServer(relay.address());
    node->setConnections(4);
    addGroup(node, group_);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    ASSERT_TRUE(relay.cut());
    EXPECT_FALSE(logHas("connection lost")) << log();
    for (int n = 1; n <= 20; ++n) {
        const std::string name = "file" + std::to_string(n) + ".bin";
        EXPECT_TRUE(outFile(group_, name) == contents[n - 1]) << name;
        EXPECT_EQ(logCount("   Decoded \"" + name + "\""), 1) << name;
    }
    EXPECT_GE(relay.relayed(), 5);  // the first opened again
}

// A single MIME article selected in the fast pass is fetched without HEAD
// before its body; the full header, which names its encoding, is joined to
// the body for decoding.
TEST_F(InnHarvest, FastSelectedSingleArticleGetsItsFullHeaderForDecoding) {
    const std::string png = randomBytes(7000, 51);
    // Plain base64 carries neither a file name nor a mark of its encoding. Both stand only in the
    // extra headers posted with it, so a correct m.png proves that the full header reached the
    // decoder.
    const std::string body = encode("m.png", png, "base64 m.png");
    post("picture m.png", body,
         "Mime-Version: 1.0\nContent-Type: image/png; name=\"m.png\"\n"
         "Content-Transfer-Encoding: base64\n");
    post("other.gif", uuencoded("other.gif", randomBytes(3000, 52)));
    config.FilterEnabled = 1;
    config.FilterFile = dir.file("filters");
    dir.write("filters", "+m.png\n");
    addGroup(addServer(server_), group_);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    // The decoded bytes match only if the header was joined to the body.
    EXPECT_EQ(outFile(group_, "m.png"), png);
    // The sender is not in the short header in hand.
    EXPECT_TRUE(logHas("   Fast selected with \"+m.png\"\n   (sender unknown)\n   Processing\n"))
        << log();
    EXPECT_FALSE(logHas("Selected by filter"));
    EXPECT_TRUE(logHas("   Fast filtered by include match fail"));
    EXPECT_FALSE(fileExists(config.OutputDir + group_ + "/other.gif"));
}

// Each way an article is culled or filtered, a new file without an extension
// handed to post-processing, and MaxDownloadSize stopping the run.
TEST_F(InnHarvest, CullsFiltersAndTheDownloadSizeLimit) {
    // An article with its own sender and Lines field.
    auto postAs = [&](const std::string& from, const std::string& name, const std::string& lines) {
        std::string body = uuencoded(name, randomBytes(6000, 61));
        std::string article = "Path: ql-test!not-for-mail\nFrom: " + from +
                              "\nNewsgroups: " + group_ + "\nSubject: " + name + "\nMessage-ID: <" +
                              group_ + "." + name +
                              "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
                              (lines.empty() ? std::to_string(bodyLines(body)) : lines) + "\n\n";
        ASSERT_TRUE(postArticle(dir.file("posts"), article + body)) << name;
    };
    postAs("Poster <poster@example.com>", "odd.gif", "-1");
    const std::string k = randomBytes(6000, 62), readme = randomBytes(6000, 63),
                      big = randomBytes(1100000, 64);
    // A body of one line is enough, since the article is to be dropped for its 40 parts. It is
    // also far below the server's minimum, so the log line expected below shows that the part
    // count is tested first.
    post("Test - \"many.bin\" yEnc (1/40)",
         "=ybegin part=1 total=40 line=128 size=9 name=many.bin\n");
    post("k.bin", uuencoded("k.bin", k));
    // Must follow the article above: it is filtered because a file named k.bin has already been
    // harvested by then.
    post("Test - \"k.bin\" yEnc (1/2)", "=ybegin part=1 total=2 line=128 size=9 name=k.bin\n");
    postAs("Spammer <spammer@example.com>", "junk.gif", "");
    post("tiny.gif", uuencoded("tiny.gif", randomBytes(300, 66)));  // below the server's minimum
    post("read me", uuencoded("README", readme));
    post("big.gif", uuencoded("big.gif", big));
    post("after.gif", uuencoded("after.gif", randomBytes(6000, 67)));

    config.MultipartEnabled = 1;
    config.FastNameFilterEnabled = 1;
    // k.bin and README together are 12000 bytes and stay below 1 Mb. The 1100000 bytes of big.gif,
    // article 8, go over it, so the file is still written whole and article 9 is not reached.
    config.MaxDownloadSize = 1;
    config.FilterEnabled = 1;
    config.FilterFile = dir.file("filters");
    dir.write("filters", "\"spammer\n");
    config.PostProcessingEnabled = 1;
    config.LogSpawn = 1;
    config.PostProcessCommand = "printf '%s|%s\\n' >>'" + dir.file("pp.log") + "'";
    NodePtr server = addServer(server_);
    server->setCullSize(5);  // 113 lines
    NodePtr group = addGroup(server, group_);
    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();

    const std::string out = config.OutputDir + group_ + "/";
    EXPECT_EQ(readFile(out + "k.bin"), k);
    EXPECT_EQ(readFile(out + "README"), readme);
    EXPECT_EQ(readFile(out + "big.gif"), big);
    // Most of these texts end with the start of the next article, which ties each reason to its
    // article. A file without an extension gets "?" as its type, and its path, having no blank, is
    // logged without quotes.
    for (const std::string& steps : {
             std::string(
                 "   odd.gif\n   -1 lines\n   Line count odd - culled\nProcessing article 2:"),
             std::string(
                 "   Culled, recovery of 40 parts unlikely (> 30 parts)\nProcessing article 3:"),
             std::string("   Fast filtered by filename match \"k.bin\"\nProcessing article 5:"),
             std::string("   Filtered by \"\"spammer\"\nProcessing article 6:"),
             std::string("   Culled by base minimum\nProcessing article 7:"),
             "   Post processing with \"" + config.PostProcessCommand + "\"\n" +
                 config.PostProcessCommand + " ? " + out + "README\n",
             std::string("Reached maximum amount of extracted articles 1 Mb\n"),
         }) {
        EXPECT_TRUE(logHas(steps)) << steps << "\n" << log();
    }
    EXPECT_FALSE(logHas("Processing article 9:"));
    EXPECT_EQ(port.text(UM_GROUP_STATUS), "Maximum downloaded megabytes reached");
    // The two are many.bin with its 40 parts and tiny.gif.
    EXPECT_EQ(port.text(UM_GRP_CULLED), "2");  // the odd line count has no statistics
    // One by the file name k.bin, one by the sender.
    EXPECT_EQ(port.text(UM_GRP_FILTERED), "2");
    EXPECT_EQ(port.text(UM_GRP_EXTRACTED), "3");
    EXPECT_EQ(group->nextArticle(), 7);  // the article that reached the limit comes again
    EXPECT_TRUE(waitFor([&] {
        return dir.read("pp.log").find("?|" + out + "README\n") != std::string::npos;
    })) << dir.read("pp.log");
}

// A full parts drive with MultipartFullStop 2 (nothing old enough to remove)
// and 1: the part is stored, the run stops after the article, whose number
// stays unrecorded.
TEST_F(InnHarvest, FullPartsDriveStopsTheRun) {
    const std::string part = encode("p.bin", randomBytes(60000, 71),
                                    "uuenview -y -300 -od . p.bin >/dev/null && cat p.001");
    post("Test - \"p.bin\" yEnc (1/2)", part);
    post("next.gif", uuencoded("next.gif", randomBytes(6000, 72)));
    config.MultipartEnabled = 1;
    session.control().setFreeSpaceFunction([](const std::string&) { return 2L; });
    const struct {
        int fullStop;
        std::string lines;
    } cases[] = {
        {2,
         "Parts drive is near full - removing 25% of oldest parts\n"
         "Error: processGroupThread - failed to remove any parts - stopping\n"},
        {1, "Error: processGroupThread - parts drive is near full - stopping\n"},
    };
    for (const auto& c : cases) {
        config.MultipartFullStop = c.fullStop;
        NodePtr server = addServer(server_);
        NodePtr group = addGroup(server, group_);
        ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
        EXPECT_TRUE(logHas("   Processing as part-multipart\n" + c.lines)) << log();
        EXPECT_EQ(group->nextArticle(), 0) << c.fullStop;
        EXPECT_EQ(port.text(UM_GRP_PARTS), "1") << c.fullStop;
        tree.remove(server);
    }
    session.control().setFreeSpaceFunction(nullptr);
    EXPECT_FALSE(logHas("Processing article 2:"));
    EXPECT_EQ(config.MultipartEnabled, 1);
}

// The output directory on a small tmpfs: a write that fails for lack of
// space stops the run, the article stays unrecorded and the joined post keeps
// its parts; each later run with more room goes on from there, losing nothing.
TEST_F(InnHarvest, AFullOutputDiskLosesNoPost) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string out = dir.path() + "/out";
    if (runShell("mount -t tmpfs -o size=2m ql-full '" + out + "'") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { runShell("umount '" + path + "'"); }
    } unmount{out};
    const std::string first = randomBytes(200000, 81), big = randomBytes(3000000, 82),
                      single = randomBytes(3000000, 83), last = randomBytes(5000, 84);
    encode("big.bin", big, "uuenview -y -8200 -od . big.bin >/dev/null");
    post("first.gif", uuencoded("first.gif", first));
    for (int n = 1; n <= 3; ++n) {
        post("Test - \"big.bin\" yEnc (" + std::to_string(n) + "/3)",
             dir.read("src/big.00" + std::to_string(n)));
    }
    post("single.bin", uuencoded("single.bin", single));
    post("last.gif", uuencoded("last.gif", last));
    config.MultipartEnabled = 1;
    config.MaxPartLines = 0;
    // Only the failed writes stop the runs, not the free-space check.
    session.control().setFreeSpaceFunction([](const std::string&) { return 100L; });
    NodePtr group = addGroup(addServer(server_), group_);
    const std::string parts = config.PartsDir + "parts";
    const std::string stopLine = "Output partition has only 100 MBytes left - stopping";

    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
    const std::string files = out + "/" + group_ + "/";
    EXPECT_TRUE(readFile(files + "first.gif") == first);
    EXPECT_TRUE(logHas("Error: decode - can not write to \"" + files + "big.bin\""));
    EXPECT_EQ(logCount(stopLine), 1);
    EXPECT_EQ(group->nextArticle(), 3);           // before the part that completed the post
    EXPECT_EQ(listPlainFiles(parts).size(), 4u);  // three parts and the index

    ASSERT_EQ(runShell("mount -o remount,size=5m '" + out + "'"), 0);
    ASSERT_EQ(harvest(), UM_RUN_STOPPED) << log();
    EXPECT_TRUE(readFile(files + "big.bin") == big);
    EXPECT_EQ(logCount(stopLine), 2);
    EXPECT_TRUE(logHas("   Hmmm... we've seen this part 3 before (removing)"));
    EXPECT_TRUE(logHas("Error: decode - can not write to \"" + files + "single.bin\""));
    EXPECT_EQ(group->nextArticle(), 4);
    EXPECT_EQ(listPlainFiles(parts).size(), 1u);  // the index alone
    EXPECT_EQ(readFile(parts + "/index"), "");

    ASSERT_EQ(runShell("mount -o remount,size=16m '" + out + "'"), 0);
    ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    session.control().setFreeSpaceFunction(nullptr);
    EXPECT_TRUE(readFile(files + "single.bin") == single);
    EXPECT_TRUE(readFile(files + "last.gif") == last);
    EXPECT_EQ(group->nextArticle(), 6);
    EXPECT_EQ(fileNames(tree, group),
              (std::vector<std::string>{"first.gif", "big.bin", "single.bin", "last.gif"}));
    EXPECT_FALSE(logHas("A repost"));
    const std::string decodes = dir.read("decodes");
    for (const char* name : {" first.gif\n", " big.bin\n", " single.bin\n", " last.gif\n"}) {
        size_t at = decodes.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(decodes.find(name, at + 1), std::string::npos) << name;
    }
}

// The reader on ::1 only, named by its address and by a name that resolves to
// ::1 alone (the test's resolver: no /etc/hosts entry needed).
TEST_F(InnHarvest, OverIpv6ByAddressAndByName) {
    std::string v6;
    QL_REQUIRE_PEER(v6, "QL_INN_V6_SERVER");
    if (v6 == "none") GTEST_SKIP() << "no IPv6 loopback on this machine";
    FixedResolver resolver;
    resolver.add("news6.ql.test", {"::1"});
    state.setResolver(&resolver);
    const std::string names[] = {v6, "news6.ql.test" + v6.substr(v6.rfind(':'))};
    for (size_t i = 0; i < 2; ++i) {
        const std::string& name = names[i];
        if (i > 0) {
            group_ = uniqueGroup();
            ASSERT_TRUE(innCtl("newgroup " + group_));
        }
        // A file of its own each time: the same one again would be a repost.
        const std::string file = "six" + std::to_string(i) + ".bin";
        const std::string content = randomBytes(40000 + 1000 * i, static_cast<uint32_t>(60 + i));
        post(file + " yEnc", encode(file, content,
                                    "uuenview -y -o " + file + " >/dev/null && cat six" +
                                        std::to_string(i) + ".001"));
        addGroup(addServer(name), group_, 0, 0);
        ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
        EXPECT_TRUE(readFile(config.OutputDir + group_ + "/" + file) == content) << name << log();
        EXPECT_NE(log().find("Connected to " + name + "\n"), std::string::npos) << log();
    }
    EXPECT_GE(resolver.lookups("news6.ql.test"), 1);
    state.setResolver(nullptr);
}

}  // namespace
}  // namespace ql::test

// The main window harvesting through its port: a group of the real INN of
// tests/support/peers.sh ("Go !" pressed, the panel's texts and counters,
// file nodes, the title), "Stop" during a stalled body of the scripted
// server (back to Idle), minimize and restore during a run, and unattended
// mode starting and closing by itself. Pictures of the window go under the
// build directory.

#include <sys/stat.h>

#include <QAction>
#include <QGroupBox>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <random>

#include "gui/main/ServerTreeView.h"
#include "harvester/port/WindowMessages.h"
#include "tests/gui/main/WindowFixture.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql::test {
namespace {

using Ms = std::chrono::milliseconds;

// The generator is seeded, so the same size and seed give the same bytes in every run and a
// failure can be repeated. The low eight bits of a draw are kept, so zero and control bytes can
// occur too.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Divides by 1024 twice and keeps one decimal: the 135000 bytes of the harvest test come to about
// 0.129 and give "0.1".
std::string megabytes(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%1.1f", bytes / 1024 / 1024);
    return text;
}

// The text begins with NumServers because it continues the Config section; the Server block
// follows after the empty line. The 0 behind the group's name is its next article, where the
// harvest test finds 3 after its run.
std::string serverBlock(const std::string& server, const std::string& group) {
    return "    NumServers=1\n\nServer\n    Name=" + server +
           "\n    NumGroups=1\n    Group=" + group + ",0,0k,Expanded,Include\n";
}

// Sorted, so that the comparison does not depend on the order in which the file nodes came into
// the tree.
std::vector<std::string> names(ServerTree& tree, const NodePtr& group) {
    std::vector<std::string> out;
    for (const auto& node : tree.children(group)) out.push_back(node->name());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Qt Test calls the private slots in the order of their declaration. Each test builds its own
// window fixture, so none needs what an earlier one left behind.
class MainWindowHarvestTest : public QObject {
    Q_OBJECT

  private slots:
    void harvestsAGroupOfTheNewsServer() {
        const std::string server = peerEnv("QL_INN_SERVER");
        if (server.empty()) {
            // Where the peers are required, a missing server has to fail: a skipped test would let
            // the run pass without any harvest from a real server.
            if (peersRequired()) QFAIL("QL_INN_SERVER is not set but QL_REQUIRE_PEERS=1");
            QSKIP("QL_INN_SERVER is not set (tests/support/peers.sh)");
        }
        // The texts expected below, "Article 3" and "(1/3)" to "(3/3)", hold only for a group with
        // just these three articles, hence a new group under a name of its own.
        const std::string group = uniqueGroupName("alt.test.qlmain");
        QVERIFY(innCtl("newgroup " + group));
        WindowFixture f("", serverBlock(server, group));
        // The relative path lands in the fixture's directory, where postArticle() is given it as
        // f.dir.file("posts"); so the fixture has to exist first.
        QCOMPARE(mkdir("posts", 0755), 0);
        const std::vector<std::pair<std::string, size_t>> files = {
            {"first.gif", 20000}, {"second.jpg", 45000}, {"third.png", 70000}};
        double bytes = 0;
        unsigned seed = 0;
        for (const auto& [name, size] : files) {
            // in.bin is overwritten in each round, and the seed goes up from 1 to 3, so the three
            // files differ in content as well as in size.
            f.dir.write("in.bin", randomBytes(size, ++seed));
            bytes += static_cast<double>(size);
            // The last argument of uuencode goes into the "begin" line, so the data of in.bin is
            // decoded under the name of the picture.
            QCOMPARE(runShell("uuencode in.bin '" + name + "' > in.uu"), 0);
            const std::string body = f.dir.read("in.uu");
            // Lines counts the line ends of the body: 20000 bytes make 445 data lines of up to 45
            // bytes, and with "begin", the empty last line and "end" the header says 448.
            const std::string article =
                "Path: ql-test!not-for-mail\nFrom: poster@example.com\nNewsgroups: " + group +
                "\nSubject: " + name + " (a picture)\nMessage-ID: <" + group + "." + name +
                "@ql.test>\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " +
                std::to_string(std::count(body.begin(), body.end(), '\n')) + "\n\n" + body;
            QVERIFY(postArticle(f.dir.file("posts"), article));
        }

        QVERIFY(f.startLoaded());
        QSignalSpy ended(f.window.get(), &MainWindow::runEnded);
        // A picture while the last article comes in.
        bool pictured = false;
        // Set before the click, so that no text of the run is missed. The observer also appends to
        // f.texts, to keep the record of texts complete while it is installed.
        f.port.setTextObserver([&](int message, const QString& text) {
            f.texts.emplace_back(message, text);
            if (!pictured && message == UM_ARTICLE_STATUS &&
                text == QStringLiteral("Article 3 (fetching body)")) {
                // Set before the checks, so that they run once. A failing QVERIFY leaves just the
                // lambda here: the failure is recorded, but the test goes on.
                pictured = true;
                QVERIFY(f.window->tray()->running());
                QVERIFY(f.window->tray()->toolTip().startsWith("Quarlen: harvesting"));
                f.window->treeView()->paintHeldRows();
                f.window->grab().save(QStringLiteral(QL_BINARY_DIR "/pictures/running.png"));
            }
        });
        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);
        // Checked without running the event loop: the click itself has to bring the button and the
        // phase to the running state.
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Stop"));
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::running);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QCOMPARE(ended.at(0).at(0).toInt(), int(UM_RUN_DONE));
        // Without this, a run that never showed the text "Article 3 (fetching body)" would skip
        // the observer's checks unnoticed.
        QVERIFY(pictured);
        // The desktop hears of the end; the tray is idle again.
        QCOMPARE(f.notifications,
                 QStringList{QStringLiteral("The harvest has ended: 3 files harvested.")});
        QVERIFY(!f.window->tray()->running());
        QCOMPARE(f.window->tray()->toolTip(), QStringLiteral("Quarlen: idle"));
        QCOMPARE(f.window->tray()->goAction()->text(), QStringLiteral("Go"));

        QVERIFY(f.sawText(UM_SERVER_STATUS, QString::fromStdString(server + " (connected)")));
        QVERIFY(f.sawText(UM_GROUP_STATUS, QString::fromStdString(group + " (1/3)")));
        QVERIFY(f.sawText(UM_GROUP_STATUS, QString::fromStdString(group + " (3/3)")));
        QVERIFY(f.sawText(UM_SET_TITLE, QString::fromStdString("Quarlen: " + group)));
        // The title is back to the bare name by now, so the group's title can be found only among
        // the recorded texts.
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Quarlen"));
        QCOMPARE(f.control<QGroupBox>(1000)->title(),
                 QString::fromStdString(server + " (finished)"));
        const QString mb = QString::fromStdString(megabytes(bytes));
        // With one server and one group, the server's counters (from 1000) and the group's (from
        // 2000) must agree.
        for (int id : {1001, 2001}) QCOMPARE(f.labelText(id), QStringLiteral("3"));
        for (int id : {1011, 2011}) QCOMPARE(f.labelText(id), mb);
        for (int id : {1002, 1003, 1004, 1015, 2002, 2003, 2004, 2015}) {
            QCOMPARE(f.labelText(id), QStringLiteral("0"));
        }
        QCOMPARE(f.labelText(3003), QStringLiteral("100"));

        // File nodes under the group, in the tree and in its view.
        ServerTree& tree = f.session.tree();
        NodePtr groupNode = tree.firstGroup(tree.firstServer());
        QCOMPARE(names(tree, groupNode),
                 (std::vector<std::string>{"first.gif", "second.jpg", "third.png"}));
        auto* model = f.window->treeView()->model();
        const QModelIndex serverIndex = model->index(0, 0);
        QCOMPARE(model->rowCount(model->index(0, 0, serverIndex)), 3);
        for (const auto& [name, size] : files) {
            // The size shows that the padding of the last uuencoded triple was dropped: 20000 is
            // not a multiple of 3, and keeping the padding would give 20001 bytes.
            QCOMPARE(QFileInfo(QString::fromStdString(f.dir.path() + "/out/" + group + "/" + name))
                         .size(),
                     qint64(size));
        }
        // Idle again, the configuration saved with the group's next article.
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::idle);
        // After a run the caption is "Go!"; before the first run it is "Go !", with a blank.
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go!"));
        QVERIFY(f.window->goButton()->isEnabled());
        QVERIFY(f.dir.read("groups").find("Group=" + group + ",3,") != std::string::npos);
        f.window->treeView()->expandAll();
        f.savePicture(QStringLiteral("after-harvest"));
    }

    // A body that stalls: "Stop" gives the run up after the stop watch, and
    // the window is Idle again with "Go!" enabled. Minimizing and restoring
    // meanwhile changes nothing of the run.
    void stopDuringAStalledBody() {
        // The whole script is queued before the window starts, in the order in which the client
        // has to send its commands.
        ScriptedNntpServer server;
        server.setTimeout(Ms(10000));
        WindowFixture f("", serverBlock(server.address(), "alt.stall"));
        f.session.state().setTimeScale(0.1);  // the stop watch gives up after 2 s
        const auto greet = [&] { server.send("200 scripted news server ready\r\n"); };
        const auto head = [&] {
            server.reply("head 1\r\n",
                         "221 1 <a1@scripted>\r\nSubject: stalled.gif\r\nFrom: p@example.com\r\n"
                         "Lines: 500\r\n.\r\n");
        };
        greet();
        server.reply("group alt.stall\r\n", "211 1 1 1 alt.stall\r\n");
        // The client must get over the refused XHDR: the next commands in the script are two HEADs
        // of the same article.
        server.reply("xhdr lines 1-128\r\n", "500 no xhdr here\r\n");
        head();
        head();
        server.expect("body 1\r\n");
        // The answer ends after the "begin" line, without data or the closing dot, so the client
        // is left waiting in the middle of the body.
        server.send("222 1 <a1@scripted>\r\nbegin 644 stalled.gif\r\n");
        server.expectClientClose(Ms(30000));

        QVERIFY(f.startLoaded());
        QSignalSpy ended(f.window.get(), &MainWindow::runEnded);
        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.control<QGroupBox>(3000)->title(),
                                  QStringLiteral("Article 1 (fetching body)"), 10000);
        f.savePicture(QStringLiteral("running-stalled"));

        f.window->showMinimized();
        QTRY_VERIFY(f.control(3000)->isHidden());
        QVERIFY(f.window->treeView()->isHidden());
        f.window->showNormal();
        QTRY_VERIFY(!f.control(3000)->isHidden());
        // Nothing arrives while the body stalls, so no new text could refresh the panel: the title
        // and the subject must have outlived the minimizing.
        QCOMPARE(f.control<QGroupBox>(3000)->title(), QStringLiteral("Article 1 (fetching body)"));
        QCOMPARE(f.labelText(3002), QStringLiteral("stalled.gif"));
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::running);

        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);  // "Stop"
        // The stop is asked for but not finished: the caption is "Go!" already, and only the
        // disabled button tells this phase from Idle.
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::stopping);
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go!"));
        QVERIFY(!f.window->goButton()->isEnabled());
        // At a scale of 0.1 the stop watch takes 2 s, well within these 15 s; unscaled it would
        // take 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
        QCOMPARE(ended.at(0).at(0).toInt(), int(UM_RUN_STOPPED));
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::idle);
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go!"));
        QVERIFY(f.window->goButton()->isEnabled());
        QVERIFY(server.waitDone(Ms(10000)));
        QVERIFY(server.failures().empty());
        // The threads may still be finishing when runEnded arrives, so their count is waited for.
        QVERIFY(waitFor([&] { return f.session.liveThreads() == 0; }));
    }

    // Unattended: the run starts after the scan, and the window closes by
    // itself when it ends, saving the configuration, without a question.
    void unattendedRunStartsAndClosesByItself() {
        ScriptedNntpServer server;
        WindowFixture f("    UserInterface=1,0,0,0,0\n", serverBlock(server.address(), "alt.none"));
        server.send("200 scripted news server ready\r\n");
        // An empty group: 0 articles, with the first number (5) above the last (4). The run ends
        // with no article asked for.
        server.reply("group alt.none\r\n", "211 0 5 4 alt.none\r\n");
        QFile::remove(QStringLiteral("groups.old"));
        f.window->start();
        // Nothing is clicked here; the event loop run by this wait carries the scan, the run and
        // the close.
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), 30000);
        QCOMPARE(f.notifications,
                 QStringList{QStringLiteral("The harvest has ended: 0 files harvested.")});
        QCOMPARE(f.questions, 0);
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.logHas("Window Closed "));
        QVERIFY(f.dir.read("groups").find("Group=alt.none,") != std::string::npos);
        QVERIFY(server.waitDone(Ms(10000)));
        QVERIFY(server.failures().empty());
    }
};

}  // namespace ql::test

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(ql::test::MainWindowHarvestTest)
#include "MainWindowHarvestTest.moc"

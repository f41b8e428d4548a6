// The tree view during a harvest against the scripted server: each decoded
// file appears under its group as it is recorded, and the group the run is
// working on can be deleted with the Delete key without harm.

#include <QtTest>

#include <algorithm>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/tree/ServerTree.h"
#include "platform/FileSystem.h"
#include "tests/gui/main/TreeViewFixture.h"
#include "tests/support/Peers.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql {
namespace {

using Ms = std::chrono::milliseconds;

// A uuencoded file as an article body with CR LF line ends.
std::string uuBody(test::TreeFixture& f, const std::string& name, const std::string& content) {
    f.dir.write("plain.bin", content);
    if (test::runShell("uuencode '" + f.dir.file("plain.bin") + "' '" + name + "' > '" +
                       f.dir.file("plain.uu") + "'") != 0) {
        return std::string();
    }
    std::string out;
    for (char c : f.dir.read("plain.uu")) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

int lineCount(const std::string& body) {
    return static_cast<int>(std::count(body.begin(), body.end(), '\n'));
}

std::string content(int seed) {
    std::string bytes(2500, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>((i * 31 + seed * 7) % 251);
    return bytes;
}

// One article of a server without XHDR: HEAD twice, then BODY (a stall before it when asked).
void article(test::ScriptedNntpServer& server, long n, const std::string& name,
             const std::string& body, Ms stall = Ms(0)) {
    for (int i = 0; i < 2; i++) {
        server.reply(format("head %ld\r\n", n),
                     format("221 %ld <a%ld@scripted>\r\nSubject: %s\r\nFrom: p@example.com\r\n"
                            "Lines: %d\r\n.\r\n",
                            n, n, name.c_str(), lineCount(body)));
    }
    server.expect(format("body %ld\r\n", n));
    if (stall.count() > 0) server.stall(stall);
    server.send(format("222 %ld <a%ld@scripted>\r\n", n, n) + body + ".\r\n");
}

}  // namespace

class ServerTreeViewRunTest : public QObject {
    Q_OBJECT

  private slots:
    void filesAppearDuringTheRunAndTheHeldGroupCanBeDeleted() {
        test::TreeFixture f;
        test::ScriptedNntpServer server;
        server.setTimeout(Ms(10000));
        Config& config = f.config();
        config.PartsDir = f.dir.path() + "/parts/";
        config.LogFile = f.dir.file("log");
        config.LineCullAmount = 0;
        QVERIFY(makeDirectory(f.dir.file("out")));
        QVERIFY(makeDirectory(f.dir.file("parts")));
        setLogFile(config.LogFile.c_str());
        setLogEnabled(1);
        f.session.state().configNotLoaded = 0;
        f.session.state().setTimeScale(0.01);
        f.view->show();

        NodePtr s = f.tree().addServer(server.address(), "", "", 0);
        NodePtr held = f.tree().addGroup("alt.held", s, 0, 0);
        NodePtr after = f.tree().addGroup("alt.after", s, 0, 0);
        const std::string one = uuBody(f, "one.gif", content(1));
        const std::string two = uuBody(f, "two.jpg", content(2));
        const std::string three = uuBody(f, "three.png", content(3));
        QVERIFY(!one.empty() && !two.empty() && !three.empty());
        server.send("200 scripted news server ready\r\n");
        server.reply("group alt.held\r\n", "211 3 1 3 alt.held\r\n");
        server.reply("xhdr lines 1-128\r\n", "500 no xhdr here\r\n");
        article(server, 1, "one.gif", one);
        article(server, 2, "two.jpg", two, Ms(600));
        article(server, 3, "three.png", three, Ms(600));
        server.reply("group alt.after\r\n", "211 0 1 0 alt.after\r\n");

        QCOMPARE(f.session.go(), int(kGoStarted));
        // The first file is shown under its group, selected, while the run goes on.
        QTRY_COMPARE_WITH_TIMEOUT(f.tree().childCount(held.get()), 1, 10000);
        QVERIFY(f.session.state().running);
        const QModelIndex first = f.indexOf(f.tree().childAt(held.get(), 0));
        QCOMPARE(first.data().toString(), QString("one.gif"));
        QCOMPARE(first.parent(), f.indexOf(held));
        QTRY_COMPARE(f.current(), f.tree().childAt(held.get(), 0).get());
        QTRY_COMPARE_WITH_TIMEOUT(f.tree().childCount(held.get()), 2, 10000);
        QCOMPARE(f.indexOf(f.tree().childAt(held.get(), 1)).data().toString(), QString("two.jpg"));

        // While the third body stalls, the user deletes the group the run holds.
        f.tree().select(held);
        QTRY_COMPARE(f.current(), held.get());
        QTest::keyClick(f.view.get(), Qt::Key_Delete);
        QVERIFY(held->removed());
        QVERIFY(!f.indexOf(held).isValid());
        QTRY_COMPARE_WITH_TIMEOUT(f.port.ended.load(), int(UM_RUN_DONE), 20000);
        server.finish();

        // The run finished the group: its third file is on disk, but no node
        // appeared under the deleted group; the next group was processed.
        QCOMPARE(test::readFile(f.dir.path() + "/out/alt.held/three.png"), content(3));
        QCOMPARE(f.tree().childCount(held.get()), 0);
        QCOMPARE(f.view->model()->rowCount(f.indexOf(s)), 1);
        QCOMPARE(f.indexOf(after).row(), 0);
        QVERIFY(test::waitFor([&] { return f.session.liveThreads() == 0; }));
        closeLog();
        setLogEnabled(0);
        QVERIFY(f.dir.read("log").find("Processing group alt.after at") != std::string::npos);
    }
};

}  // namespace ql

QTEST_MAIN(ql::ServerTreeViewRunTest)
#include "ServerTreeViewRunTest.moc"

// The status window under the offscreen platform, driven by a scripted fetch.

#include <QApplication>
#include <QTest>

#include <clocale>
#include <cstdlib>

#include "gui/fetcher/FetchMessageBox.h"
#include "gui/fetcher/FetchStatusWindow.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

using ql::FetchArguments;
using ql::FetchOutcome;
using ql::FetchStatusWindow;
using ql::test::ScriptedNntpServer;
using Ms = std::chrono::milliseconds;

namespace {

// Leaves each other field at the default of FetchArguments, so a test depends on the server
// address alone.
FetchArguments serverOnly(const std::string& server) {
    FetchArguments args;
    args.server = server;
    return args;
}

// Every message box of a test, instead of a box nobody can dismiss.
QStringList& messages() {
    // One list for the whole process: the handler set in initTestCase() appends to it, the tests
    // read it and init() empties it.
    static QStringList list;
    return list;
}

// Puts the server's complaints on separate lines, as the text QVERIFY2 prints when a script was
// not followed.
QString scriptFailures(const ScriptedNntpServer& server) {
    QStringList all;
    for (const std::string& failure : server.failures()) all << QString::fromStdString(failure);
    return all.join(QLatin1Char('\n'));
}

}  // namespace

// Each test scripts a server, builds a window on its address and a list file in a fresh directory,
// and lets the QTRY macros run the event loop until the window reaches the expected state. The
// directory is declared before the window and so destroyed after it.
class FetchStatusWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test calls this once before the first test, so the variable is gone and the handler in
    // place before any window exists.
    void initTestCase() {
        ::unsetenv("SOCKS_SERVER");
        ql::setFetchMessageHandler([](const QString& text) { messages() << text; });
    }
    // Runs before each test function; a message left by an earlier test would break the checks
    // that none came.
    void init() { messages().clear(); }

    void showsTheStepsCountsAndLastGroupWhileFetching() {
        ql::test::TestDir dir;
        ScriptedNntpServer server;
        // The pause outlasts one tick of the 1500 ms timer.
        server.send("200 ready\r\n")
            .expect("list\r\n")
            .send("215 list follows\r\nalt.one 1 1 y\r\nAlt.Two 2 1 y\r\n")
            .stall(Ms(FetchStatusWindow::kTimerMs * 2))
            .send("comp.three 3 1 y\r\n.\r\n");
        // The texts below are compared before show(), so they are what the constructor alone sets
        // up.
        FetchStatusWindow window(serverOnly(server.address()), dir.file("list"));
        QCOMPARE(window.windowTitle(),
                 QString::fromStdString(server.address()) + QStringLiteral(" - Group Download"));
        QCOMPARE(window.stepText(), QStringLiteral("Downloading Group List..."));
        QCOMPARE(window.countText(), QStringLiteral("0"));
        QCOMPARE(window.lastGroupText(), QString());

        window.show();
        QTRY_COMPARE(window.stepText(), QStringLiteral("Fetching Groups..."));
        // The timer shows the count and the last line's name as received.
        QTRY_COMPARE_WITH_TIMEOUT(window.countText(), QStringLiteral("2"),
                                  FetchStatusWindow::kTimerMs * 2);
        QCOMPARE(window.lastGroupText(), QStringLiteral("Alt.Two"));

        // The limit has to cover the rest of the server's pause, the last group and the time the
        // summary stays up.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QCOMPARE(window.outcome(), FetchOutcome::Written);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(window.stepText(), QStringLiteral("Done: 3 groups in the list"));
        // The count is back at 0 once the fetch is over, though three groups came; the total is in
        // the step text.
        QCOMPARE(window.countText(), QStringLiteral("0"));
        QCOMPARE(window.lastGroupText(), QStringLiteral("comp.three"));
        QVERIFY(messages().isEmpty());
        QVERIFY(server.waitDone());
        QVERIFY2(server.failures().empty(), qPrintable(scriptFailures(server)));
        // The leading newline makes 3 a whole line, the number of names below it. Alt.Two is in
        // lower case here, unlike in the window.
        QVERIFY(ql::test::readFile(dir.file("list")).find("\n3\nalt.one\nalt.two\ncomp.three\n") !=
                std::string::npos);
    }

    // A fast fetch does not flash by: its summary stays up a moment.
    void aFastFetchShowsItsSummaryBeforeClosing() {
        // Without a list file the client must ask for the full list. With one it must send the
        // date from the file's first line: "Jan 05 2001/010105 123456" leads to "newgroups 010105
        // 123456".
        const struct {
            const char* list;  // the list file before, or null
            const char* reply;
            const char* summary;
        } cases[] = {
            {nullptr, "215 list\r\nalt.one 1 1 y\r\nalt.two 2 1 y\r\n.\r\n",
             "Done: 2 groups in the list"},
            {"Jan 05 2001/010105 123456\n1\nalt.old\n", "231 new\r\n.\r\n", "Done: no new groups"},
        };
        for (const auto& c : cases) {
            ql::test::TestDir dir;
            ScriptedNntpServer server;
            server.send("200 ready\r\n")
                .reply(c.list != nullptr ? "newgroups 010105 123456\r\n" : "list\r\n", c.reply);
            // Written before the window is built, so the fetch finds it however early it looks.
            if (c.list != nullptr) dir.write("list", c.list);
            FetchStatusWindow window(serverOnly(server.address()), dir.file("list"));
            window.show();
            QTRY_COMPARE(window.stepText(), QString::fromLatin1(c.summary));
            // Checked as soon as the summary appears: a window that closed in the same step would
            // fail here.
            QVERIFY(window.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), FetchStatusWindow::kSummaryShownMs * 4);
            QCOMPARE(window.result(), int(QDialog::Accepted));
            QVERIFY(messages().isEmpty());
            server.finish();
        }
    }

    void closingMidFetchStopsTheWorker() {
        ql::test::TestDir dir;
        ScriptedNntpServer server;
        // The reply has no closing "." line, so the fetch is still waiting for more groups when
        // the window closes.
        server.send("200 ready\r\n")
            .expect("list\r\n")
            .send("215 list follows\r\nalt.one 1 1 y\r\n")
            .expectClientClose(Ms(10000));
        FetchStatusWindow window(serverOnly(server.address()), dir.file("list"));
        window.show();
        // Waits for the one group to be counted, so that close() meets a worker in the middle of
        // the list.
        QTRY_COMPARE(window.fetcher().progress(), 1);

        window.close();  // the user's close button
        QVERIFY(!window.isVisible());
        // No event loop runs between close() and this line: the worker must have ended by the time
        // close() returns.
        QVERIFY(!window.workerRunning());
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(server.waitDone(Ms(2000)));
        QVERIFY2(server.failures().empty(), qPrintable(scriptFailures(server)));
        // An interrupted fetch must not leave a partial list behind.
        QVERIFY(!ql::test::fileExists(dir.file("list")));
        // The worker's last report, still queued, changes nothing.
        QTest::qWait(50);
        QVERIFY(messages().isEmpty());
    }

    void aFailedConnectionIsReportedThenTheWindowCloses() {
        ql::test::TestDir dir;
        std::string unreachable;
        {
            ScriptedNntpServer gone;  // its port is free again once it is destroyed
            unreachable = gone.address();
        }
        FetchStatusWindow window(serverOnly(unreachable), dir.file("list"));
        window.show();
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.outcome(), FetchOutcome::ConnectFailed);
        QCOMPARE(messages(), QStringList{QStringLiteral("Failed to connect to %1")
                                             .arg(QString::fromStdString(unreachable))});
        // The failure leaves the step text at the step that failed.
        QCOMPARE(window.stepText(), QStringLiteral("Connecting..."));
    }
};

// Written out instead of QTEST_MAIN because QApplication sets the locale from the environment on
// Unix; LC_NUMERIC can go back to "C" only after it is constructed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    FetchStatusWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FetchStatusWindowTest.moc"

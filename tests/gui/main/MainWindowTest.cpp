// The main window under Qt Test: its controls and initial texts, start-up,
// the states of "Go !", the port's texts from other threads, help, the
// transmission trace, the notebook hook, minimize and restore, resizing,
// the close, and the single instance.

#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTreeView>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "common/ActivityLog.h"
#include "gui/app/DesktopStart.h"
#include "gui/config/ConfigNotebook.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/LogWindow.h"
#include "gui/main/ServerTreeView.h"
#include "gui/main/SingleInstance.h"
#include "gui/main/StatusPanel.h"
#include "gui/main/TrayIcon.h"
#include "harvester/port/PanelEvents.h"
#include "harvester/port/WindowMessages.h"
#include "platform/FileLock.h"
#include "tests/gui/main/WindowFixture.h"

namespace ql::test {

namespace {

// Continues the Config section, like the blocks of the other tests. The counts agree with what
// follows: two servers, the first with two groups and the second with one. Tests rely on the two
// top rows and on the second server's name with its port, so change them together.
const char* kTwoServers =
    "    NumServers=2\n\nServer\n    Name=news.one.example\n    NumGroups=2\n"
    "    Group=alt.binaries.pictures,12,0k,Expanded,Include\n"
    "    Group=alt.binaries.sounds,3,5k,Expanded,Exclude\n\n"
    "Server\n    Name=news.two.example:11119\n    NumGroups=1\n"
    "    Group=alt.binaries.misc,0,0k,Collapsed,Include\n";

// The controls sit in different parents, and geometry() is relative to the parent. Mapping to the
// window gives heights that can be compared across the group boxes.
int y(QWidget* w) {
    return w->mapTo(w->window(), QPoint(0, 0)).y();
}

}  // namespace

// Takes the desktop's "open this file" requests (QDesktopServices' handler).
class DesktopRecorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> asked;

  public slots:
    // Must remain a slot with this name and a QUrl parameter: QDesktopServices finds it at run
    // time by the name given to setUrlHandler().
    void open(const QUrl& url) { asked << url; }
};

// Qt Test runs the private slots one after another in one process. Environment variables, URL
// handlers, the remembered notebook page and the current directory are shared by the whole
// process, so a test that changes one of them puts it back or sets it before relying on it.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // The run-end notification counts files and the servers that failed.
    void endTextCountsFilesAndUnusableServers() {
        // The arguments are the files, whether the run was stopped, and the servers that failed.
        // One file takes the singular, and without a third argument the sentence about servers is
        // left out.
        QCOMPARE(TrayIcon::endText(1, false),
                 QStringLiteral("The harvest has ended: 1 file harvested."));
        QCOMPARE(TrayIcon::endText(2, true, 1),
                 QStringLiteral("The harvest was stopped: 2 files harvested. 1 server could not "
                                "be used (see the log)."));
        QCOMPARE(TrayIcon::endText(0, false, 3),
                 QStringLiteral("The harvest has ended: 0 files harvested. 3 servers could not "
                                "be used (see the log)."));
    }

    void controlsAndInitialTexts() {
        WindowFixture f;
        MainWindow& w = *f.window;
        // The title with the version is there before start() has been called.
        QCOMPARE(w.windowTitle(), QStringLiteral("Quarlen  v1.7"));
        w.start();
        struct Initial {
            int id;
            const char* text;
        };
        // The ids follow a pattern: 1000 is the server box and 2000 the group box, with the same
        // offsets in both. Offsets 1 to 4 and 15 are counts, starting at "0"; 11 to 14 and 16 are
        // megabytes, starting at "0.0". The empty subject, 3002, is a single blank.
        const Initial labels[] = {
            {3002, " "},   {3001, "0"},   {3003, "0"},   {3004, "0.0"}, {1001, "0"},
            {1002, "0"},   {1003, "0"},   {1004, "0"},   {1015, "0"},   {1011, "0.0"},
            {1012, "0.0"}, {1013, "0.0"}, {1014, "0.0"}, {1016, "0.0"}, {2001, "0"},
            {2002, "0"},   {2003, "0"},   {2004, "0"},   {2015, "0"},   {2011, "0.0"},
            {2012, "0.0"}, {2013, "0.0"}, {2014, "0.0"}, {2016, "0.0"},
        };
        for (const Initial& l : labels) QCOMPARE(f.labelText(l.id), QString::fromLatin1(l.text));
        QCOMPARE(f.control<QGroupBox>(1000)->title(), QStringLiteral("Server"));
        QCOMPARE(f.control<QGroupBox>(2000)->title(), QStringLiteral("Group"));
        QCOMPARE(f.control<QGroupBox>(3000)->title(), QStringLiteral("Article"));
        QCOMPARE(f.control<QPushButton>(5001)->text(), QStringLiteral("Go !"));
        QCOMPARE(f.control<QPushButton>(5003)->text(), QStringLiteral("Help"));
        QCOMPARE(f.control<QPushButton>(5002)->text(), QStringLiteral("Config"));
        QVERIFY(f.control<QPushButton>(5004) != nullptr);
        QVERIFY(f.control<QTreeView>(100) == w.treeView());
        // Counter rows top to bottom: Extracted, Culled, Filtered, Reposts, Parts.
        for (int base : {1000, 2000}) {
            // The offsets in their order on the screen. The parts counter has 15 because 11 to 14
            // belong to the megabytes.
            const int order[] = {1, 2, 3, 4, 15};
            // Starts at 1 because each row is compared with the one above it.
            for (int i = 1; i < 5; ++i) {
                QVERIFY(y(f.control(base + order[i - 1])) < y(f.control(base + order[i])));
                // The megabytes stand on the same height as their count: 1002 goes with 1012, but
                // 1015 goes with 1016, hence the step of 1 instead of 10.
                QCOMPARE(y(f.control(base + order[i] + (order[i] == 15 ? 1 : 10))),
                         y(f.control(base + order[i])));
            }
        }
        // The labels beside the fields.
        QStringList words;
        // findChildren() searches the whole window, so the list holds the counters' texts too; the
        // check is for presence, not for an exact set.
        for (auto* l : w.findChildren<QLabel*>()) words << l->text();
        for (const char* word :
             {"Extracted:", "Culled:", "Filtered:", "Reposts:", "Parts:", "Mbytes", ",",
              "Subject:", "Lines:", "Extraction:", "%", "k/sec"}) {
            // QVERIFY2 puts the word into the failure message, which would otherwise not tell
            // which of the labels is missing.
            QVERIFY2(words.contains(QString::fromLatin1(word)), word);
        }
        // Panel on the left, tree on the right; the panel's boxes in the template's order.
        QVERIFY(f.control(5004)->geometry().bottom() < y(f.control(1000)));
        QVERIFY(y(f.control(1000)) < y(f.control(2000)));
        QVERIFY(y(f.control(2000)) < y(f.control(3000)));
        QVERIFY(y(f.control(3000)) < y(f.control(5001)));
        QVERIFY(w.panel()->geometry().right() < w.treeView()->geometry().left());
    }

    // Another harvest holds the directory: the window says so and stays in
    // Loading; once the other lets go, "Go !" comes, and unattended mode
    // starts its run then.
    void anotherHarvestKeepsGoDisabledUntilItEnds() {
        // The first value of UserInterface turns unattended mode on. With no servers the run has
        // nothing to do, so the end of the test sees it start and finish quickly.
        WindowFixture f("    UserInterface=1,0,0,0,0\n", "    NumServers=0\n");
        FileLock other;
        // The lock is taken before the window starts, so the window finds it held from its first
        // attempt.
        QVERIFY(other.tryLock(f.dir.file("harvest.lock")));
        QSignalSpy loaded(f.window.get(), &MainWindow::loaded);
        f.window->start();
        // The signal loaded tells that the scan is through, not that a run is possible: the phase
        // is still loading here.
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::loading);
        // The message shows the resolved path, which differs from the test's path when a symbolic
        // link is on the way. realpath() allocates the result, so it is freed below.
        char* real = realpath(f.dir.path().c_str(), nullptr);
        // The process in the message is the test's own, as the lock was taken by the FileLock
        // above in this process.
        const QString line = QStringLiteral("another Quarlen harvest is running in %1 (process %2)")
                                 .arg(QString::fromUtf8(real))
                                 .arg(getpid());
        free(real);
        QCOMPARE(f.labelText(3002), line);
        QVERIFY(f.logHas(line.toStdString()));
        QTest::qWait(1500);  // a retry or more, still held
        QVERIFY(!f.window->goButton()->isEnabled());
        QCOMPARE(f.session.state().running.load(), false);
        // Installed before the lock is released: the run starts by itself and ends at once, so a
        // later spy could miss the signal.
        QSignalSpy ended(f.window.get(), &MainWindow::runEnded);

        other.unlock();
        // The window notices the free lock at one of its retries, so the button is waited for;
        // nothing tells the window of the release.
        QTRY_VERIFY_WITH_TIMEOUT(f.window->goButton()->isEnabled(), 5000);
        QCOMPARE(f.labelText(3002), QStringLiteral(" "));
        // Unattended: the run starts by itself (no servers: it ends at once).
        QTRY_COMPARE(ended.count(), 1);
        // The lock is still held after the run has ended, and its holder is this process: the
        // window keeps it for the session, not just for a run.
        QVERIFY(!other.tryLock(f.dir.file("harvest.lock")));
        QCOMPARE(other.holder(), long(getpid()));
    }

    void startUpLoadsTheTreeThenEnablesGo() {
        // start() is used here and not startLoaded(), so that the state before the end of the scan
        // can be seen.
        WindowFixture f("", kTwoServers);
        f.window->start();
        // Loading: the scan's tree changes wait for the event loop.
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::loading);
        QVERIFY(!f.window->goButton()->isEnabled());
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go !"));
        QTRY_VERIFY(f.window->goButton()->isEnabled());
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::idle);
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go !"));
        // Back at 0 when the configuration has been read and its tree is built.
        QCOMPARE(f.session.state().configNotLoaded.load(), 0);
        ServerTree& tree = f.session.tree();
        QCOMPARE(tree.serverCount(), 2);
        QCOMPARE(QString::fromStdString(tree.firstServer()->name()),
                 QStringLiteral("news.one.example"));
        // The top rows of the model are the servers; the three groups are children and do not
        // count here.
        QCOMPARE(f.window->treeView()->model()->rowCount(), 2);
        // The start banner and the option dump; the log is closed after them.
        QVERIFY(f.logHas("\n           Quarlen,  v1.7\n\n       "));
        QVERIFY(f.logHas("Options:"));
        // Centred on the screen, focus on the tree.
        const QRect screen = f.window->screen()->availableGeometry();
        // Two pixels of tolerance, since centring works in whole pixels and odd sizes cannot be
        // halved exactly.
        QVERIFY(qAbs(f.window->geometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(f.window->geometry().center().y() - screen.center().y()) <= 2);
        // hasFocus() needs the window to be the active one, which a test's display may not grant.
        // The window's own focusWidget() names the tree in that case too.
        QVERIFY(f.window->treeView()->hasFocus() ||
                QApplication::focusWidget() == f.window->treeView() ||
                f.window->focusWidget() == f.window->treeView());
        f.savePicture(QStringLiteral("idle-configured-tree"));
    }

    // The values lie on both sides of each limit: up to 251 pixels gives the smallest picture, 252
    // to 335 the middle one, and from 336 on the largest.
    void logoFileByWidth() {
        QCOMPARE(StatusPanel::logoFileName(251), QStringLiteral("640.bmp"));
        QCOMPARE(StatusPanel::logoFileName(252), QStringLiteral("800.bmp"));
        QCOMPARE(StatusPanel::logoFileName(335), QStringLiteral("800.bmp"));
        QCOMPARE(StatusPanel::logoFileName(336), QStringLiteral("1024.bmp"));
        WindowFixture f;
        f.window->start();
        StatusPanel* panel = f.window->panel();
        // No file: the built-in image stays.
        QVERIFY(!panel->loadLogo(f.programDir()));
        QVERIFY(!panel->hasLogoFile());
        QImage image(300, 50, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        // The width of the button depends on the display, so the name is worked out from the real
        // button; a fixed name could be one that the panel does not look for.
        const QString name = StatusPanel::logoFileName(panel->logoButton()->width());
        QVERIFY(image.save(f.programDir() + "/" + name, "BMP"));
        QVERIFY(panel->loadLogo(f.programDir()));
        QVERIFY(panel->hasLogoFile());
        f.savePicture(QStringLiteral("logo-from-file"));
        // Not a bitmap: kept out.
        QFile junk(f.programDir() + "/" + name);
        // The good picture is overwritten under the same name, so the refusal below comes from the
        // content and not from a missing file.
        QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write("not a bitmap");
        junk.close();
        QVERIFY(!panel->loadLogo(f.programDir()));
    }

    // Events posted from a harvest thread reach the controls through the formatter.
    void postedEventsFromAnotherThread() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        const std::string forty(40, 'x');
        // 12 letters, 4 dashes and 25 letters make 41 characters, one more than the label takes.
        // The cut removes exactly the dashes, so the expected text shows both ends whole.
        const std::string fortyOne =
            "abcdefghijkl" + std::string(4, '-') + "ABCDEFGHIJKLMNOPQRSTUVWXY";
        std::thread harvest([&f, &forty] {
            f.port.postEvent(ServerState{ServerPhase::connected, "news.example"});
            f.port.postEvent(GroupState{GroupPhase::position, "alt.test", 3, 7});
            f.port.postEvent(ArticleState{ArticlePhase::fetchingBody, 42});
            f.port.postEvent(ArticleSubject{ArticleSubject::Kind::subject, forty});
            f.port.postEvent(ArticleLines{false, 1234});
            f.port.postEvent(BodyPercent{55});
            f.port.postEvent(BodyRate{12.5, true});
            f.port.postEvent(WindowTitle{WindowTitle::Kind::group, "alt.test"});
        });
        // The join blocks the GUI thread, so it returns only because postEvent() does not wait for
        // the events to be shown.
        harvest.join();
        // The title was posted last. Once it is there the earlier events have been applied too, so
        // the checks below need no waiting.
        QTRY_COMPARE(f.window->windowTitle(), QStringLiteral("Quarlen: alt.test"));
        QCOMPARE(f.control<QGroupBox>(1000)->title(), QStringLiteral("news.example (connected)"));
        QCOMPARE(f.control<QGroupBox>(2000)->title(), QStringLiteral("alt.test (3/7)"));
        QCOMPARE(f.control<QGroupBox>(3000)->title(), QStringLiteral("Article 42 (fetching body)"));
        QCOMPARE(f.labelText(3002), QString::fromStdString(forty));
        QCOMPARE(f.labelText(3001), QStringLiteral("1234"));
        QCOMPARE(f.labelText(3003), QStringLiteral("55"));
        // The flag in BodyRate adds the star; the same rate with false shows as "12.5" further
        // down.
        QCOMPARE(f.labelText(3004), QStringLiteral("12.5*"));
        f.port.postEvent(ArticleSubject{ArticleSubject::Kind::subject, fortyOne});
        f.port.postEvent(BodyRate{12.5, false});
        f.port.postEvent(WindowTitle{WindowTitle::Kind::idle, ""});
        QTRY_COMPARE(f.labelText(3002), QString::fromStdString(abbreviated(fortyOne)));
        // 12 characters, three dots and the last 25 make 40, the full length that the label shows.
        QCOMPARE(f.labelText(3002).size(), 40);
        QVERIFY(f.labelText(3002).startsWith(QStringLiteral("abcdefghijkl...")));
        QCOMPARE(f.labelText(3004), QStringLiteral("12.5"));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Quarlen"));
        // The subject label holds the 40 characters unclipped.
        auto* subject = f.control<QLabel>(3002);
        // Compares the label's width with the width of its text in its own font, so a clipped
        // subject fails whatever font is in use.
        QVERIFY(subject->width() >= subject->fontMetrics().horizontalAdvance(subject->text()));
        // A subject is never markup.
        f.port.postEvent(ArticleSubject{ArticleSubject::Kind::subject, "<b>bold</b>"});
        QTRY_COMPARE(f.labelText(3002), QStringLiteral("<b>bold</b>"));
        // With the default format QLabel guesses, and would show this subject in bold without its
        // tags.
        QCOMPARE(subject->textFormat(), Qt::PlainText);
    }

    // Tree and settings edits from a harvest thread run on the GUI thread
    // and return after (with the node made); from the GUI thread they run at
    // once, also nested. The beep sounds on the GUI thread, never waited for.
    void editsAndTheBeepRunOnTheGuiThread() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        // Stands in for an owner of settings and passes the call on to a function that the test
        // can set.
        struct Owner : SettingsOwner {
            std::function<void()> onEdit;
            void editSettings(SettingsEdit) override { onEdit(); }
        } owner;
        std::atomic<bool> ranOnGui{false};
        NodePtr nested;
        // Runs inside an edit, on the GUI thread, and asks for another edit. That one has to run
        // at once: if it were queued and waited for, the GUI thread would wait for itself.
        owner.onEdit = [&] {
            ranOnGui = QThread::currentThread() == qApp->thread();
            nested = f.port.editTree(f.session.tree(), AddServerNode{"nested.example", "", "", 0});
        };
        std::vector<std::pair<int, bool>> beeps;
        // Replaces the sound by a record of the pitch and of whether the call came on the GUI
        // thread.
        f.port.setSound([&](int hz, int) {
            beeps.emplace_back(hz, QThread::currentThread() == qApp->thread());
        });
        NodePtr made;
        // The two edits hold this thread until the GUI thread has carried them out; the beep is
        // posted and not waited for.
        std::thread harvest([&] {
            made = f.port.editTree(f.session.tree(), AddServerNode{"thread.example", "", "", 0});
            f.port.editSettings(owner, SettingsEdit::multipartOff);
            f.port.beep(200, 200);
        });
        // The event loop must run before the join. Joining first would block the GUI thread while
        // the harvest thread waits for its edits, and neither would go on.
        QTRY_VERIFY(nested != nullptr);
        harvest.join();
        QVERIFY(ranOnGui);
        QVERIFY(made != nullptr);
        // One server comes from the thread's own edit and one from the nested edit.
        QCOMPARE(f.window->treeView()->model()->rowCount(), 2);
        // Waited for, because the beep may still be in the queue when the thread has ended.
        QTRY_COMPARE(beeps.size(), size_t(1));
        QCOMPARE(beeps[0], std::make_pair(200, true));
        NodePtr direct = f.port.editTree(f.session.tree(), AddFileNode{"x.gif", nullptr});
        // A file node needs a group to hang under; without one nothing is made and the returned
        // node is null.
        QCOMPARE(direct, NodePtr());
        // A message box asked for from another thread does not hold it.
        std::thread box([&] { f.port.showMessageBox("from a thread"); });
        // The join comes back before the event loop has run, so the call cannot have waited for
        // the box to be shown or closed.
        box.join();
        QTRY_COMPARE(f.boxes, QStringList{QStringLiteral("from a thread")});
    }

    // Qt Test pairs this with the test by the suffix _data and runs the test once for each row.
    void goWithoutOutputDirectoryStaysIdle_data() {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("attended") << false;
        QTest::newRow("unattended") << true;
    }
    void goWithoutOutputDirectoryStaysIdle() {
        QFETCH(bool, unattended);
        // A server is listed, though without groups, because an empty tree would bring the message
        // about the missing server instead of the one about the output path.
        WindowFixture f(unattended ? "    UserInterface=1,0,0,0,0\n" : "",
                        "    NumServers=1\n\nServer\n    Name=127.0.0.1:1\n    NumGroups=0\n");
        // The fixture's output folder is removed before the start, so that the check made by "Go
        // !" finds it missing.
        QVERIFY(QDir(QStringLiteral("out")).removeRecursively());
        QVERIFY(f.startLoaded());
        // Unattended mode pressed "Go !" by itself; attended, the user does.
        if (!unattended) QTest::mouseClick(f.window->goButton(), Qt::LeftButton);
        QTRY_VERIFY(
            f.logHas("Problem with Configured Output Path, does it exist? allow long filenames?"));
        // Gives a wrongly started run the time to show itself before the phase is checked.
        QTest::qWait(50);
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::idle);
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go !"));
        // Nobody is there to close a box in unattended mode, so the problem goes to the log alone.
        if (unattended) {
            QVERIFY(f.boxes.isEmpty());
        } else {
            QCOMPARE(f.boxes, QStringList{QString::fromUtf8(kOutputDirProblem)});
        }
        // Unattended mode closes the window when a run ends, but here no run began, so the window
        // has to stay.
        QVERIFY(f.window->isVisible());
    }

    void goWithAnEmptyTreeSaysWhatToDo() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);
        // The box is recorded during the click, so no waiting is needed.
        QCOMPARE(f.boxes, QStringList{QString::fromUtf8(MainWindow::kNoServerYet)});
        QCOMPARE(f.window->phase(), MainWindow::RunPhase::idle);
        QCOMPARE(f.window->goButton()->text(), QStringLiteral("Go !"));
        // An empty tree is answered by advice in the box and is not logged as a failed start.
        QVERIFY(!f.logHas("Unable to start"));
    }

    // The table names a viewer that is not installed: the desktop's default
    // application opens the file, and the log says so.
    void aMissingViewerFallsBackToTheDesktop() {
        WindowFixture f;
        // A line of the table holds the type, the extension, the program and its argument. The
        // extension is in capitals while the file below ends in .jpg, so the match must ignore
        // case.
        f.dir.write("prog/mimes", "image/jpeg .JPG quarlen-no-such-viewer %1\n");
        QVERIFY(f.startLoaded());
        DesktopRecorder desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        // The file is not created here: the recorder takes the address and opens nothing.
        const std::string photo = f.dir.file("out/alt.pics/a.jpg");
        f.window->treeView()->hooks.openFile(photo);
        // The handler is global and points to the local recorder, so it must be removed before the
        // recorder goes out of scope.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(desktop.asked, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(photo))});
        QVERIFY(f.logHas("Program \"quarlen-no-such-viewer\" not found, opening \"" + photo +
                         "\" with the desktop's default application"));
        QVERIFY(f.boxes.isEmpty());
    }

    // The boxes are wide enough for their title; the exit question says when a
    // harvest is running; reports of a switch carry the information icon.
    void messageBoxes() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        // exitQuestion() builds the box without showing it, so its texts can be read without a
        // modal loop.
        std::unique_ptr<QMessageBox> idle = f.window->exitQuestion();
        QCOMPARE(idle->text(), QStringLiteral("Exit Quarlen ?"));
        QCOMPARE(idle->windowTitle(), QStringLiteral("Quarlen  v1.7"));
        QCOMPARE(idle->icon(), QMessageBox::Question);
        QVERIFY(idle->informativeText().isEmpty());
        idle->show();
        // The layout settles the width when the box is shown, so it is measured after that.
        QVERIFY(QTest::qWaitForWindowExposed(idle.get()));
        // The title bar does not count in the layout of a message box, so a long title would be
        // cut off; the box has to be 100 pixels wider than the title's text.
        const int needed = QFontMetrics(idle->font()).horizontalAdvance(idle->windowTitle()) + 100;
        QVERIFY2(idle->width() >= needed, qPrintable(QString::number(idle->width())));
        // Set by hand just while the box is built, as that is when the text is chosen, and cleared
        // at once so that the rest of the test sees no run.
        f.session.state().running = 1;
        std::unique_ptr<QMessageBox> running = f.window->exitQuestion();
        f.session.state().running = 0;
        QCOMPARE(running->informativeText(), QString::fromUtf8(MainWindow::kHarvestRunning));

        // The icon is chosen by the text of the message alone, so the function can be checked
        // without showing a box.
        QCOMPARE(QtWindowPort::iconFor(QStringLiteral("Transmission log enabled")),
                 QMessageBox::Information);
        QCOMPARE(QtWindowPort::iconFor(QString::fromUtf8(MainWindow::kNoServerYet)),
                 QMessageBox::Information);
        QCOMPARE(QtWindowPort::iconFor(QStringLiteral("Login Failed!")), QMessageBox::Warning);
    }

    // A refused connection says so in the panel and the log, beside the system's words.
    void aRefusedConnectionSaysWhy() {
        // Port 1 on the loopback address normally has no listener, so the system refuses at once
        // and no network is needed.
        WindowFixture f("",
                        "    NumServers=1\n\nServer\n    Name=127.0.0.1:1\n    NumGroups=1\n"
                        "    Group=alt.refused,0,0k,Expanded,Include\n");
        QVERIFY(f.startLoaded());
        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);
        QTRY_VERIFY(
            f.sawText(UM_SERVER_STATUS,
                      QStringLiteral("127.0.0.1:1 (no response, retrying: connection refused)")));
        QTRY_VERIFY(f.logHas(
            "Error: DownloadThread - 127.0.0.1:1 not responding - retrying: connection refused\n"));
        // The client goes on retrying, so the run does not end by itself. It is stopped and Idle
        // is waited for before the fixture is taken down.
        QTest::mouseClick(f.window->goButton(), Qt::LeftButton);  // Stop
        QTRY_COMPARE(f.window->phase(), MainWindow::RunPhase::idle);
    }

    void helpWithAndWithoutTheFile() {
        {
            // In a block of its own, so that this window and its directory are gone before the
            // second fixture is made.
            WindowFixture f;
            QVERIFY(f.startLoaded());
            // Without the file no help window is made at all; the button then has just the message
            // to show.
            QVERIFY(f.window->helpWindow() == nullptr);
            QTest::mouseClick(f.window->panel()->helpButton(), Qt::LeftButton);
            QCOMPARE(f.boxes, QStringList{QStringLiteral("Help file not found!")});
        }
        WindowFixture f;
        // The file is copied before the start because the help window is made during start-up: it
        // exists afterwards but stays hidden.
        QVERIFY(QFile::copy(QStringLiteral(QL_SOURCE_DIR "/resources/ql.hlp"),
                            f.programDir() + "/ql.hlp"));
        QVERIFY(f.startLoaded());
        HelpWindow* help = f.window->helpWindow();
        QVERIFY(help != nullptr);
        QVERIFY(!help->isVisible());
        QTest::mouseClick(f.window->panel()->helpButton(), Qt::LeftButton);
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), QStringLiteral("Quarlen Help"));
        // The fragment is the number of the help panel: the Help button leads to 1500, the panel
        // about the main window.
        QCOMPARE(help->browser()->source().fragment(), QStringLiteral("1500"));
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("The main window")));
        QVERIFY(f.boxes.isEmpty());
        // Every panel the windows ask for has its anchor.
        for (int panel : {1500, 3000, 4000, 4500, 5000, 6000}) {
            // toHtml() writes the anchors as name attributes, so the number is searched for in
            // that form.
            QVERIFY(help->browser()->document()->toHtml().contains(
                QStringLiteral("name=\"%1\"").arg(panel)));
        }
        // The tree's help goes through a hook into the same window, which moves to another anchor.
        f.window->treeView()->hooks.help(5000);
        QCOMPARE(help->browser()->source().fragment(), QStringLiteral("5000"));
    }

    // F1, Shift+F10, Delete and the moves are keys of the window, wherever the focus is.
    void treeKeysWorkFromTheButtons() {
        // Three servers for three buttons: each round deletes one, and the last check finds the
        // tree empty.
        WindowFixture f("",
                        "    NumServers=3\n\nServer\n    Name=a.example\n    NumGroups=0\n\n"
                        "Server\n    Name=b.example\n    NumGroups=0\n\n"
                        "Server\n    Name=c.example\n    NumGroups=0\n");
        QVERIFY(f.startLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QCOMPARE(f.session.tree().serverCount(), 3);
        int menus = 0;
        // Replaces the real menu, which would block in an event loop of its own. A null action
        // means that nothing was chosen.
        f.window->treeView()->execMenu = [&menus](QMenu&, const QPoint&, QAction*) -> QAction* {
            ++menus;
            return nullptr;
        };
        ServerTree& tree = f.session.tree();
        for (QWidget* button : {static_cast<QWidget*>(f.window->goButton()),
                                static_cast<QWidget*>(f.window->panel()->helpButton()),
                                static_cast<QWidget*>(f.window->panel()->configButton())}) {
            f.window->activateWindow();
            // The focus is put on a button, so the keys can reach the tree's commands only as keys
            // of the window.
            button->setFocus();
            QTRY_VERIFY(button->hasFocus());
            // F1 adds the same message in each round, so the list is emptied to compare with a
            // single entry.
            f.boxes.clear();
            QTest::keyClick(button, Qt::Key_F1);
            QCOMPARE(f.boxes, QStringList{QStringLiteral("Help file not found!")});
            const int before = menus;
            QTest::keyClick(button, Qt::Key_F10, Qt::ShiftModifier);
            QCOMPARE(menus, before + 1);
            const int servers = tree.serverCount();
            // Delete acts on the node selected in the tree and not on the widget with the focus.
            // The first server is selected anew in each round because the previous one is gone.
            tree.select(tree.firstServer());
            QTest::keyClick(button, Qt::Key_Delete);
            QCOMPARE(tree.serverCount(), servers - 1);
        }
        QCOMPARE(tree.serverCount(), 0);
    }

    // Go/Stop, Config and Quit have keys of the window, named in the tooltips;
    // the tray's menu does the same, and a server leaves the tree only when confirmed.
    void windowKeysTrayMenuAndConfirmedDelete() {
        WindowFixture f("", kTwoServers);
        QVERIFY(f.startLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        int notebooks = 0;
        // Returning false stands for a cancelled notebook; the hook just counts how often it was
        // opened.
        f.window->openNotebook = [&notebooks](Config&) {
            ++notebooks;
            return false;
        };
        QVERIFY(f.window->goButton()->toolTip().contains("Ctrl+G"));
        QVERIFY(f.window->panel()->configButton()->toolTip().contains("Ctrl+,"));
        QVERIFY(f.window->panel()->helpButton()->toolTip().contains("Ctrl+Q"));
        QWidget* help = f.window->panel()->helpButton();
        f.window->activateWindow();
        help->setFocus();
        QTRY_VERIFY(help->hasFocus());
        QTest::keyClick(help, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(notebooks, 1);
        // The question is answered with no: the counter goes up for the key and for the tray's
        // entry, and the window stays open both times.
        f.exitAnswer = false;
        QTest::keyClick(help, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(f.questions, 1);
        // The entry is found by its place, so "Quit" has to remain the last one in the tray's
        // menu.
        f.window->tray()->menu()->actions().last()->trigger();  // "Quit"
        QCOMPARE(f.questions, 2);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->tray()->toolTip(), QStringLiteral("Quarlen: idle"));

        ServerTree& tree = f.session.tree();
        tree.select(tree.firstServer());
        // Refused first and then confirmed with the same key. The node stays selected after the
        // refusal, so the second press needs no new selection.
        f.deleteAnswer = false;
        QTest::keyClick(help, Qt::Key_Delete);
        QCOMPARE(tree.serverCount(), 2);
        f.deleteAnswer = true;
        QTest::keyClick(help, Qt::Key_Delete);
        QCOMPARE(tree.serverCount(), 1);
    }

    // Started from the desktop's menu: the program's own folder, made on the
    // first start, and an output folder under the desktop's downloads.
    void aDesktopStartWorksInAFolderOfItsOwn() {
        TestDir home;
        // The environment and the current directory belong to the whole process, and the following
        // tests use them too, so the old values are kept and put back below.
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldCwd = QDir::currentPath();
        qputenv("HOME", QByteArray::fromStdString(home.path()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("data")));
        qputenv(DesktopStart::kVariable, "1");
        QVERIFY(DesktopStart::requested());
        QString error;
        // enter() creates the folder below XDG_DATA_HOME and makes it the current directory, as
        // the next check shows.
        QVERIFY(DesktopStart::enter(&error));
        QCOMPARE(QDir::currentPath(), QString::fromStdString(home.file("data/quarlen")));
        QCOMPARE(DesktopStart::outputFolder(),
                 QString::fromStdString(home.file("Downloads/Quarlen/")));
        // Leaves the folder before it is removed, since it is the current directory at this point.
        QDir::setCurrent(oldCwd);
        QDir(QString::fromStdString(home.file("data/quarlen"))).removeRecursively();
        home.write("data/quarlen", "");  // a plain file in the way
        QVERIFY(!DesktopStart::enter(&error));
        // The error must name the path in the way, so that the user can tell what to move.
        QVERIFY(error.contains("data/quarlen"));
        qunsetenv(DesktopStart::kVariable);
        QVERIFY(!DesktopStart::requested());
        qunsetenv("XDG_DATA_HOME");
        qputenv("HOME", oldHome);

        // A configuration without an output folder gets the one given; one with a folder keeps it.
        for (const bool named : {false, true}) {
            WindowFixture f;
            // Overwrites the fixture's configuration by one that names no output folder; in the
            // other round the fixture's own "out" remains.
            if (!named) f.dir.write("groups", "Config\n    LoggingEnabled=0\n    NumServers=0\n");
            // Set before the start, because the folder is put into the configuration while that is
            // loaded.
            f.window->firstOutputDir = QString::fromStdString(f.dir.file("Downloads/Quarlen"));
            QVERIFY(f.startLoaded());
            const std::string expected =
                named ? f.dir.path() + "/out/" : f.dir.file("Downloads/Quarlen/");
            // The path is given without a slash at its end and is stored with one.
            QCOMPARE(f.session.config().OutputDir, expected);
            // The folder is created only when it is taken into use: with an output folder in the
            // configuration it must not appear.
            QCOMPARE(QFileInfo::exists(f.window->firstOutputDir), !named);
        }
    }

    // Ctrl+L: the log file's tail, followed as it grows, failures marked.
    void theLogWindowFollowsTheLog() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QWidget* go = f.window->goButton();
        f.window->activateWindow();
        go->setFocus();
        QTRY_VERIFY(go->hasFocus());
        QTest::keyClick(go, Qt::Key_L, Qt::ControlModifier);
        LogWindow* w = f.window->logWindow();
        QVERIFY(w != nullptr && w->isVisible());
        QCOMPARE(w->path(), QString::fromStdString(f.dir.file("log")));
        QVERIFY(w->view()->toPlainText().contains("Quarlen,  v1.7"));
        writeLog("Unable to connect to news.example.com (connection refused)");
        writeLog("a plain line");
        // The window reads the file on its own time, so the new lines are waited for. The plain
        // line was written last, so the marked one is there as well.
        QTRY_VERIFY(w->view()->toPlainText().endsWith("a plain line"));
        // The marked line is bold; the next is not.
        QTextBlock block = w->view()->document()->lastBlock();
        QVERIFY(block.begin().fragment().charFormat().fontWeight() != QFont::Bold);
        block = block.previous();
        QCOMPARE(block.text(),
                 QStringLiteral("Unable to connect to news.example.com (connection refused)"));
        QCOMPARE(block.begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
        // "Group alt.errors.misc" must not count as an error although it contains the word: a
        // plain search for "error" would mark each line that names such a group.
        for (const auto& [line, error] :
             {std::pair{"Error reading article 12", true}, std::pair{"Connection timed out", true},
              std::pair{"The login failed.", true}, std::pair{"Decoded foo.jpg (12 KB)", false},
              std::pair{"Group alt.errors.misc (3/5)", false}}) {
            QCOMPARE(LogWindow::isError(QString::fromUtf8(line)), error);
        }
    }

    // The window's size and place and the notebook's page come back in the next session.
    void theNextSessionRemembersTheLayout() {
        QRect geometry;
        QByteArray kept;  // the fixture starts each window without it
        {
            // The block ends the first session, with its window and directory, before the next one
            // begins.
            WindowFixture f;
            QVERIFY(f.startLoaded());
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
            // Moved away from the centred start and made smaller, since with the default layout
            // the test would pass even if nothing were remembered.
            f.window->resize(f.window->size() - QSize(40, 30));
            f.window->move(f.window->pos() + QPoint(11, 7));
            geometry = f.window->geometry();
            ConfigNotebook::setRememberedPage(3);
            // The settings are written on closing. The file is read while this fixture still
            // exists, because the next one starts without it.
            QVERIFY(f.window->close());
            QFile file(MainWindow::settingsFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            kept = file.readAll();
        }
        // The page is kept in the process too. It is reset so that the 3 expected at the end can
        // come only from the file.
        ConfigNotebook::setRememberedPage(0);
        WindowFixture f;
        QFile file(MainWindow::settingsFile());
        // Written after the fixture is made, which starts without the file, and before the start,
        // which reads it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept);
        file.close();
        QVERIFY(f.startLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QCOMPARE(f.window->geometry(), geometry);
        QCOMPARE(ConfigNotebook::rememberedPage(), 3);
    }

    // Escape and Ctrl+W close the help, the keys reaching it as the window
    // system delivers them.
    void helpClosesByKeys() {
        WindowFixture f;
        QVERIFY(QFile::copy(QStringLiteral(QL_SOURCE_DIR "/resources/ql.hlp"),
                            f.programDir() + "/ql.hlp"));
        QVERIFY(f.startLoaded());
        HelpWindow* help = f.window->helpWindow();
        QVERIFY(help != nullptr);
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier},
                                             std::pair{Qt::Key_W, Qt::ControlModifier}}) {
            // The same help window is shown again for the second key: closing hides it and does
            // not destroy it.
            f.window->showHelpPanel(1500);
            QVERIFY(QTest::qWaitForWindowExposed(help));
            // The key goes to the QWindow and not to the widget, so it takes the way of a real key
            // press, shortcuts included.
            QTest::keyClick(help->windowHandle(), key, modifiers);
            QTRY_VERIFY(!help->isVisible());
        }
    }

    // Help asked for from a modal dialog is not blocked by it and stays in front of it.
    void helpOverAModalDialogTakesKeys() {
        WindowFixture f;
        QVERIFY(QFile::copy(QStringLiteral(QL_SOURCE_DIR "/resources/ql.hlp"),
                            f.programDir() + "/ql.hlp"));
        QVERIFY(f.startLoaded());
        HelpWindow* help = f.window->helpWindow();
        QVERIFY(help != nullptr);
        QDialog dialog(f.window.get());
        // The results are kept in flags and checked after exec(). A QVERIFY failing inside the
        // lambda would return before reject(), and the dialog would never end.
        bool closedByKeys = false;
        bool stackedOver = false;
        // The timer fires in the event loop of exec(), when the dialog is open and modal.
        QTimer::singleShot(0, &dialog, [&] {
            f.window->showHelpPanel(3000);
            if (QTest::qWaitForWindowExposed(help)) {
                // The window system keeps a window above its transient parent, so the parent must
                // be the dialog and not the main window, which the dialog blocks.
                stackedOver = help->windowHandle()->transientParent() == dialog.windowHandle();
                QTest::keyClick(help->windowHandle(), Qt::Key_W, Qt::ControlModifier);
                closedByKeys = QTest::qWaitFor([help] { return !help->isVisible(); }, 2000);
            }
            // Reached in either case, so exec() returns even when the help never appeared.
            dialog.reject();
        });
        dialog.exec();
        QVERIFY(closedByKeys);
        QVERIFY(stackedOver);
    }

    void shiftF12TogglesTheTrace() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        QTest::keyClick(f.window.get(), Qt::Key_F12, Qt::ShiftModifier);
        QCOMPARE(f.session.state().traceFile(), std::string("txrx_log"));
        QTest::keyClick(f.window.get(), Qt::Key_F12, Qt::ShiftModifier);
        QCOMPARE(f.session.state().traceFile(), std::string());
        // Both switches are reported, in this order: the first press turns the trace on, the
        // second turns it off.
        QCOMPARE(f.boxes, (QStringList{QStringLiteral("Transmission log enabled"),
                                       QStringLiteral("Transmission log disabled")}));
    }

    // The first start (an empty "groups") logs by the defaults, and the notebook's
    // log settings hold once it closes, whichever page was visited.
    void theLogFollowsTheSettingsInForce() {
        WindowFixture f;
        // The file exists but holds no settings, so the values checked below are the built-in
        // defaults, with the log in logfile.txt.
        f.dir.write("groups", "");
        QVERIFY(f.startLoaded());
        QVERIFY(f.session.config().LoggingEnabled != 0);
        QVERIFY(f.dir.read("logfile.txt").find("Options:") != std::string::npos);
        // Plays the part of the notebook: it changes the configuration it is handed, and true
        // means that the changes are accepted.
        f.window->openNotebook = [&](Config& config) {
            config.LogFile = f.dir.file("chosen.log");
            return true;
        };
        QTest::mouseClick(f.window->panel()->configButton(), Qt::LeftButton);
        // Log lines can be held back in a buffer, so they are flushed before the file is read.
        flushLog();
        QVERIFY(f.dir.read("chosen.log").find("Options:") != std::string::npos);
        f.window->openNotebook = [](Config& config) {
            config.LoggingEnabled = 0;
            return true;
        };
        // Flushes what is still waiting before the copy is taken; otherwise older lines arriving
        // later would look as if logging had gone on.
        flushLog();
        const std::string before = f.dir.read("chosen.log");
        QTest::mouseClick(f.window->panel()->configButton(), Qt::LeftButton);
        flushLog();
        QCOMPARE(f.dir.read("chosen.log"), before);
    }

    void notebookHookAppliesItsSettings() {
        WindowFixture f("    UserInterface=0,0,0,0,1800\n", kTwoServers);
        QVERIFY(f.startLoaded());
        // The real notebook opens modally: close it at once without changes.
        QTimer::singleShot(0, [] {
            // The click does not return while the notebook is open, so it is closed from a timer
            // that fires in the notebook's own event loop.
            if (QWidget* notebook = QApplication::activeModalWidget()) notebook->close();
        });
        QTest::mouseClick(f.window->panel()->configButton(), Qt::LeftButton);
        QVERIFY(f.boxes.isEmpty());
        // Starts as true, so the check below fails when the hook is not called, as well as when
        // the close was accepted.
        bool closedMeanwhile = true;
        f.window->openNotebook = [&](Config& config) {
            // The window cannot be closed while the notebook is open.
            closedMeanwhile = f.window->close();
            config.UserInterface[kUiSmallIcons] = 1;
            config.UserInterface[kUiLoopCount] = 3;
            config.UserInterface[kUiLoopWaitSeconds] = 0;
            return true;
        };
        // Removed so that its return proves the saving.
        QFile::remove(QStringLiteral("groups"));
        // The log already holds an option dump from the start, so the search begins at its present
        // end and finds only a new one.
        const size_t options = f.log().size();
        QTest::mouseClick(f.window->panel()->configButton(), Qt::LeftButton);
        QVERIFY(!closedMeanwhile);
        QVERIFY(f.window->isVisible());
        QVERIFY(f.session.tree().smallIcons());
        QCOMPARE(f.session.state().loopsRemaining.load(), 3);
        // A wait of 0 seconds gives a restartWait of 5, while the saved configuration keeps the 0.
        QCOMPARE(f.session.state().restartWait.load(), 5);
        QVERIFY(f.log().find("Options:", options) != std::string::npos);
        // UM_SAVE_CONFIG is posted: the file comes back with the new settings.
        QTRY_VERIFY(QFile::exists(QStringLiteral("groups")));
        QVERIFY(f.dir.read("groups").find("UserInterface=0,0,1,3,0") != std::string::npos);
        // Cancelled: nothing taken, the steps still run.
        f.window->openNotebook = [](Config& config) {
            // The hook changes its configuration and still reports a cancel, so the change must be
            // dropped.
            config.UserInterface[kUiSmallIcons] = 0;
            return false;
        };
        QTest::mouseClick(f.window->panel()->configButton(), Qt::LeftButton);
        QVERIFY(f.session.tree().smallIcons());
    }

    void resizingGrowsOnlyTheTree() {
        WindowFixture f("", kTwoServers);
        QVERIFY(f.startLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        const QSize tree = f.window->treeView()->size();
        const QRect panel = f.window->panel()->geometry();
        QCOMPARE(f.window->initialTreeSize(), tree);
        const QSize start = f.window->size();
        f.window->resize(start + QSize(40, 30));
        // The resize can take effect later, so it is waited for. The tree takes the whole 40 by 30
        // pixels and the panel keeps its place and size.
        QTRY_COMPARE(f.window->treeView()->size(), tree + QSize(40, 30));
        QCOMPARE(f.window->panel()->geometry(), panel);
        // Smaller than at the start (a small screen): the tree gives the room.
        f.window->resize(start - QSize(60, 20));
        // Measured from the starting size and not from the enlarged one: 60 by 20 pixels less for
        // the window are 60 by 20 less for the tree.
        QTRY_COMPARE(f.window->treeView()->size(), tree - QSize(60, 20));
        QCOMPARE(f.window->size(), start - QSize(60, 20));
        QCOMPARE(f.window->panel()->geometry(), panel);
    }

    void minimizeHidesAndRestoreShows() {
        WindowFixture f;
        QVERIFY(f.startLoaded());
        // Gives the label a value other than its initial "0", so that a reset by minimizing could
        // be noticed.
        f.port.postEvent(ArticleLines{false, 77});
        QTRY_COMPARE(f.labelText(3001), QStringLiteral("77"));
        // The boxes of the server and of the group are left out on purpose: 1000 is checked below
        // to stay unhidden.
        const QList<QWidget*> hidden = {f.control(100),  f.control(3000), f.control(3001),
                                        f.control(3002), f.control(3003), f.control(5001),
                                        f.control(5002), f.control(5003)};
        f.window->showMinimized();
        QTRY_COMPARE(f.session.state().minimized.load(), 1);
        // isHidden() tells of a widget that was hidden itself, whatever the state of the window
        // around it. The object name tells which one failed.
        for (QWidget* w : hidden) QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(!f.control(1000)->isHidden());
        // Texts set while minimized are kept.
        f.port.postEvent(ArticleLines{false, 78});
        QTRY_COMPARE(f.labelText(3001), QStringLiteral("78"));
        f.window->showNormal();
        QTRY_COMPARE(f.session.state().minimized.load(), 0);
        for (QWidget* w : hidden) QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
        QCOMPARE(f.labelText(3001), QStringLiteral("78"));
    }

    void closeAsksSavesAndWritesTheClosingLines() {
        WindowFixture f("", kTwoServers);
        QVERIFY(f.startLoaded());
        // Removed so that the refused close can be seen to write nothing and the accepted one to
        // save the file.
        QFile::remove(QStringLiteral("groups"));
        f.exitAnswer = false;
        // close() returns false when the window turns the close down.
        QVERIFY(!f.window->close());
        QCOMPARE(f.questions, 1);
        QVERIFY(f.window->isVisible());
        QVERIFY(!QFile::exists(QStringLiteral("groups")));
        f.exitAnswer = true;
        QVERIFY(f.window->close());
        QCOMPARE(f.questions, 2);
        QVERIFY(f.dir.read("groups").find("Name=news.two.example:11119") != std::string::npos);
        const std::string log = f.log();
        const size_t closed = log.find("Window Closed ");
        QVERIFY(closed != std::string::npos);
        std::string separator;
        // Eight times eight characters and the final underscore make the 65 checked below.
        for (int i = 0; i < 8; ++i) separator += "_.-'~`-.";
        separator += "_";
        QCOMPARE(separator.size(), size_t(65));
        // The search starts at the closing line, so the separator has to come after it.
        QVERIFY(log.find("\n\n\n" + separator + "\n\n\n", closed) != std::string::npos);
        QVERIFY(f.window->helpWindow() == nullptr);
    }

    void closeBeforeTheScanLeavesTheFileAlone() {
        WindowFixture f("    UserInterface=1,0,0,0,0\n", kTwoServers);
        const std::string before = f.dir.read("groups");
        f.window->start();
        // Unattended: no question. The scan has not had the event loop yet.
        QVERIFY(f.window->close());
        QCOMPARE(f.questions, 0);
        // The tree is still empty at this point, so saving it would have wiped the two servers
        // from the file.
        QCOMPARE(f.dir.read("groups"), before);
        QVERIFY(f.logHas("Window Closed "));
    }

    void secondInstanceRaisesTheFirst() {
        TestDir dir;
        const QString where = QString::fromStdString(dir.path());
        // Both objects are given the same directory, which is what makes them rivals for one
        // place.
        SingleInstance first(where);
        QCOMPARE(first.start(), SingleInstance::first);
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        // Atomic, because the thread writes it while the GUI thread polls it; -1 means no answer
        // yet.
        std::atomic<int> result{-1};
        // The second asks with blocking calls: from a thread, so that the first can answer.
        std::thread second([&] {
            // Made inside the thread, as the object belongs to the thread that creates it and its
            // blocking calls are made there.
            SingleInstance other(where);
            result = other.start();
        });
        // The wait runs the event loop in which the first instance answers. A join in its place
        // would leave the second without an answer.
        QTRY_VERIFY(result != -1);
        second.join();
        QCOMPARE(result.load(), int(SingleInstance::second));
        QCOMPARE(raised.count(), 1);
        // The window comes to the front when asked.
        WindowFixture f;
        QVERIFY(f.startLoaded());
        f.window->showMinimized();
        QTRY_VERIFY(f.window->isMinimized());
        // The test connects the signal to the window itself: SingleInstance only reports the
        // request, and raiseWindow() brings the window back.
        connect(&first, &SingleInstance::raiseRequested, f.window.get(), &MainWindow::raiseWindow);
        std::thread third([&] { SingleInstance(where).start(); });
        QTRY_VERIFY(!f.window->isMinimized());
        third.join();
        QVERIFY(f.window->isVisible());
        // Anything but "raise" is not obeyed.
        const qsizetype before = raised.count();
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("quit\n");
        // The first instance closes the connection once it has dealt with the line, so the count
        // is compared after the request was handled and not before.
        QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState);
        QCOMPARE(raised.count(), before);
        // The socket is for its user alone.
        QCOMPARE(QFileInfo(first.socketPath()).permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    void staleLockOfAKilledInstanceIsTaken() {
        TestDir dir;
        const QString where = QString::fromStdString(dir.path());
        QString lockPath;
        {
            // Made just to learn the path of the lock and gone before the leftover file is
            // written, so it cannot hold the lock itself.
            SingleInstance probe(where);
            lockPath = probe.lockPath();
        }
        // A lock file and socket left by a process that no longer exists.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The three lines have the form of a QLockFile: process number, program and host. The host
        // must be this machine, since only here can the process be looked up and found missing.
        lock.write("999999\nqlmain\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstance next(where);
        QCOMPARE(next.start(), SingleInstance::first);
    }

  private:
    // Builds the expected short form: the first 12 characters, three dots and the last 25. The
    // text must have at least 25 characters, or the start of the second part would wrap around;
    // the caller passes 41.
    static std::string abbreviated(const std::string& s) {
        return s.substr(0, 12) + "..." + s.substr(s.size() - 25);
    }
};

}  // namespace ql::test

// Defines main() with a QApplication, which the widgets need. The moc file below serves both
// Q_OBJECT classes defined in this source file.
QTEST_MAIN(ql::test::MainWindowTest)
#include "MainWindowTest.moc"

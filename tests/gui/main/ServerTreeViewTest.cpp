// The tree view under Qt Test: its menus and their preselections, the keys,
// delete, move and skip, the icon rule, drag out, opening a folder, and
// pictures of the tree at both icon sizes.

#include <unistd.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include "gui/main/ServerTreeDelegate.h"
#include "gui/main/TreeIconSet.h"
#include "harvester/tree/ServerTree.h"
#include "harvester/tree/TreeMenu.h"
#include "platform/Beep.h"
#include "platform/FileSystem.h"
#include "tests/gui/main/TreeViewFixture.h"

namespace ql {
namespace {

// Counts just the beeps that countBeep() lets through. It is shared by the whole file, so init()
// sets it back to zero before each test.
std::atomic<int> beeps{0};
// Installed with setBeepHandler() by the drag test. A beep of another pitch or length is not
// counted, so a count of 1 there checks the sound as well as the number.
void countBeep(int hz, int ms) {
    if (hz == 100 && ms == 100) beeps++;
}

// mkpath() also succeeds when the directory exists, so tests may call this repeatedly. Its result
// is not looked at here; a directory that could not be made shows up as a failed save() in the
// caller.
QString pictureDir() {
    const QString path = QStringLiteral(QL_BINARY_DIR "/pictures");
    QDir().mkpath(path);
    return path;
}

// A configured tree with every kind of node: two servers, groups with files
// of several types, a skipped group and a collapsed one.
struct SampleTree {
    // The order of the file names matters to callers that fetch nodes by row: row 1 of pics is
    // logo.gif, which picturesOfTheTree() selects. Building the tree also moves the selection, so
    // a test that needs a certain node selected must select it afterwards.
    explicit SampleTree(test::TreeFixture& f) {
        ServerTree& t = f.tree();
        news = t.addServer("news.example.com", "", "", 5);
        pics = t.addGroup("alt.binaries.pictures", news, 0, 0);
        t.addFiles(pics, {"sunset.jpg", "logo.gif", "scan.png", "photo.bmp", "art.tiff", "old.pcx",
                          "render.tga"});
        sounds = t.addGroup("alt.binaries.sounds", news, 0, 0);
        t.addFiles(sounds, {"song.mp3", "voice.wav", "notes.au.txt", "tune.midi"});
        movies = t.addGroup("alt.binaries.movies", news, 0, 0);
        t.addFiles(movies, {"clip.avi", "trailer.mpeg", "anim.fli"});
        t.setCollapsed(movies, 1);
        skipped = t.addGroup("alt.binaries.skipped", news, 0, 0);
        t.setSkip(skipped, 1);
        local = t.addServer("localhost:1190", "", "", 5);
        misc = t.addGroup("alt.test", local, 0, 0);
        // "avi" has no dot, so it is a file name without an extension and tests the icon rule's
        // fallback beside two ordinary names.
        t.addFiles(misc, {"index.html", "readme.txt", "avi"});
    }
    NodePtr news, pics, sounds, movies, skipped, local, misc;
};

// A double click as a desktop delivers it: press, release, press, double click, release.
void doubleClick(QWidget* widget, const QPoint& at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    // Built by hand with the left button both as the cause and as held. sendEvent() delivers it at
    // once, so the widget has finished with the double click before the release below.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except init(), which runs before each of
// them. The tests build a fresh TreeFixture, change the tree or send events to the view, then
// compare tree, view and what the fixture recorded. QTRY_ checks keep the event loop running and
// are used where the view may catch up with the tree later; plain checks demand the result at
// once.
class ServerTreeViewTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { beeps = 0; }

    // Selects a node, sets the running flag and opens the menu, then compares what the fixture
    // recorded. In the item texts "!" marks a disabled item, "[x]" and "[ ]" a checkable one and
    // "-" a separator.
    void menusTheirItemsPreselectionsAndStates() {
        test::TreeFixture f;
        struct Case {
            const char* node;
            bool running;
            const char* menu;
            QStringList items;
            const char* preselected;
        };
        // The base list for a group; the two variants below each change one entry by position. A
        // run enables entry 2, so "!&Go To" becomes "&Go To", and a skipped group ticks entry 1.
        // Reordering these items means changing those indexes too.
        const QStringList groupIdle = {
            "&Refresh", "[ ]S&kip Processing", "!&Go To",    "&Open", "&Delete",
            "-",        "&Add Host",           "&Mime Types"};
        QStringList groupRunning = groupIdle;
        groupRunning[2] = "&Go To";
        QStringList skippedRunning = groupRunning;
        skippedRunning[1] = "[x]S&kip Processing";
        const Case cases[] = {
            {"none", false, "menu8000", {"&Add Host", "&Mime Types"}, "&Add Host"},
            {"server",
             false,
             "menu8003",
             {"Add &Group", "&Delete", "-", "&Add Host", "&Mime Types"},
             "&Add Host"},
            {"group", false, "menu8005", groupIdle, "&Add Host"},
            {"group", true, "menu8005", groupRunning, "&Add Host"},
            {"skipped", true, "menu8005", skippedRunning, "&Add Host"},
            {"file", false, "menu8011", {"&Delete", "-", "&Add Host", "&Mime Types"}, "&Delete"},
        };
        NodePtr server = f.tree().addServer("news", "", "", 5);
        NodePtr group = f.tree().addGroup("alt.pics", server, 0, 0);
        NodePtr skipped = f.tree().addGroup("alt.skip", server, 0, 0);
        f.tree().setSkip(skipped, 1);
        NodePtr file = f.tree().addFile("a.gif", group);
        // Links the name in a case to its node. "none" gives a null node, so select() leaves
        // nothing selected and the short menu8000 is expected. at() throws on a name that is not
        // in the map.
        const std::map<std::string, NodePtr> nodes = {{"none", nullptr},
                                                      {"server", server},
                                                      {"group", group},
                                                      {"skipped", skipped},
                                                      {"file", file}};
        for (const auto& c : cases) {
            f.tree().select(nodes.at(c.node));
            f.session.state().running = c.running;
            // An empty text matches none of the items, so the menu is recorded and closed without
            // running a command, and the tree stays as it was for the next case.
            f.choose({});
            QCOMPARE(f.menus.back().name, QString(c.menu));
            QCOMPARE(f.menus.back().items, c.items);
            QCOMPARE(f.menus.back().preselected, QString(c.preselected));
        }
        f.session.state().running = false;
    }

    // The real QMenu opens with the preselected item highlighted.
    void realMenuHighlightsThePreselectedItem() {
        test::TreeFixture f;
        // Puts back the view's own way of showing a menu. The fixture's replacement records the
        // menu and returns without a popup, which would leave nothing to inspect here.
        f.view->execMenu = f.realExecMenu;
        NodePtr group = f.tree().addGroup("g", f.tree().addServer("s", "", "", 5), 0, 0);
        NodePtr file = f.tree().addFile("a.gif", group);
        f.view->show();
        for (const auto& [node, expected] :
             {std::pair{group, QString("&Add Host")}, std::pair{file, QString("&Delete")}}) {
            f.tree().select(node);
            QString active;
            // Must be set up before runCommand(): the real menu holds up that call until it
            // closes, so its highlight can be read, and the menu closed, just from a callback that
            // fires meanwhile.
            QTimer::singleShot(50, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                // With no popup open, the text stays empty and the comparison after runCommand()
                // fails instead of the callback using a null menu.
                if (menu == nullptr) return;
                if (menu->activeAction() != nullptr) active = menu->activeAction()->text();
                menu->close();
            });
            f.view->runCommand(kCmdPopupMenu);
            QCOMPARE(active, expected);
        }
    }

    void menuCommandsReachTheHooksAndTheSession() {
        test::TreeFixture f;
        int addHost = 0, mimeTypes = 0;
        NodePtr addGroupFor;
        f.view->hooks.addHost = [&] { addHost++; };
        f.view->hooks.mimeTypes = [&] { mimeTypes++; };
        f.view->hooks.addGroup = [&](const NodePtr& server) { addGroupFor = server; };
        f.choose("&Add Host");  // no node
        f.choose("&Mime Types");
        NodePtr server = f.tree().addServer("news", "", "", 5);
        // There is no select() before this: the test counts on addServer() having selected the new
        // server, since "Add &Group" is in the server's menu and not in the one for no node.
        f.choose("Add &Group");
        NodePtr group = f.tree().addGroup("alt.pics", server, 0, 0);
        // recordMenu() returns the item with the matching text even when it is disabled, so this
        // checks that the view itself does not act on it.
        f.choose("&Go To");  // disabled while idle: nothing
        QCOMPARE(addHost, 1);
        QCOMPARE(mimeTypes, 1);
        QCOMPARE(addGroupFor, server);
        QVERIFY(!f.session.control().hasGotoGroup());
        f.session.state().running = true;  // during a run "~Go To" hands the group over
        f.tree().select(group);
        f.choose("&Go To");
        f.session.state().running = false;
        QCOMPARE(f.session.control().takeGotoGroup(), group);

        // "~Refresh" lists the directory whatever the display option.
        f.writeFile("out/alt.pics/a.gif", "a");
        f.writeFile("out/alt.pics/b.jpg", "b");
        f.tree().select(group);
        f.choose("&Refresh");
        QCOMPARE(f.tree().childCount(group.get()), 2);
        // The group is selected again so that the menu is surely its own, whatever the first
        // refresh did to the selection. The second listing must still give 2 children, not 4, so
        // known files are not added twice.
        f.tree().select(group);
        f.choose("&Refresh");
        QCOMPARE(f.tree().childCount(group.get()), 2);
    }

    // One long scenario in which each part starts from the tree the part before left behind.
    // Servers end up as b, a; the groups under a as g1, g2. Moving a step changes the rows and the
    // selection that later steps rely on.
    void keysDeleteMoveMenuOpenAndHelp() {
        test::TreeFixture f;
        // Shown because the later steps need rows with real rectangles, a viewport with a place on
        // the screen and a view that takes keys.
        f.view->show();
        NodePtr a = f.tree().addServer("a", "", "", 5);
        NodePtr g1 = f.tree().addGroup("g1", a, 0, 0);
        NodePtr g2 = f.tree().addGroup("g2", a, 0, 0);
        f.tree().addFiles(g1, {"x.gif", "y.gif"});
        NodePtr b = f.tree().addServer("b", "", "", 5);

        // Shift+Up on the first server does nothing; Shift+Down on the last leaves it last.
        f.tree().select(a);
        QTest::keyClick(f.view.get(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(f.tree().rowOf(a.get()), 0);
        f.tree().select(b);
        QTest::keyClick(f.view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(f.tree().rowOf(b.get()), 1);
        QCOMPARE(f.tree().selected(), b);
        // A group moves with its files, stays selected and keeps its expanded state.
        f.tree().select(g1);
        // g1 goes from row 0 to row 1 and g2 takes row 0; the Shift+Up further down swaps them
        // back.
        QTest::keyClick(f.view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(f.tree().rowOf(g1.get()), 1);
        QCOMPARE(f.tree().childCount(g1.get()), 2);
        QCOMPARE(f.tree().selected(), g1);
        // The tree's own selection is right at once, but the view's current item may follow later,
        // so this waits for it.
        QTRY_COMPARE(f.current(), g1.get());
        QVERIFY(f.view->isExpanded(f.indexOf(g1)));
        QTest::keyClick(f.view.get(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(f.tree().rowOf(g1.get()), 0);
        QCOMPARE(f.tree().rowOf(g2.get()), 1);
        // The server moves with its groups.
        f.tree().select(b);
        QTest::keyClick(f.view.get(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(f.tree().rowOf(b.get()), 0);
        // Server a is now at row 1, pushed down by b, and must still have both its groups.
        QCOMPARE(f.tree().childCount(a.get()), 2);

        // Enter and double click: dialogs for servers and groups, the file's path for files.
        std::vector<NodePtr> edited;
        std::vector<std::string> opened;
        int help = 0;
        f.view->hooks.editNode = [&](const NodePtr& n) { edited.push_back(n); };
        f.view->hooks.openFile = [&](const std::string& path) { opened.push_back(path); };
        f.view->hooks.help = [&](int panel) { help = panel; };
        NodePtr x = f.tree().childAt(g1.get(), 0);
        f.tree().select(x);
        // Waits until the view's current item is the file, so that the key press below meets the
        // node that was just selected.
        QTRY_COMPARE(f.current(), x.get());
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        f.tree().select(g2);
        QTRY_COMPARE(f.current(), g2.get());
        // The keypad's Enter is a different key code from Return and carries its own modifier, so
        // the two keys are tested separately, one on a file and one on a group.
        QTest::keyClick(f.view.get(), Qt::Key_Enter, Qt::KeypadModifier);
        const QRect rect = f.view->visualRect(f.indexOf(a));
        doubleClick(f.view->viewport(), rect.center());
        // The path is the output directory, the group's name and the file's name. x.gif was never
        // written to disk, so the hook gets the path without the file having to exist.
        QCOMPARE(opened, std::vector<std::string>{f.dir.path() + "/out/g1/x.gif"});
        // The order tells the two apart: g2 came from the Enter key, server a from the double
        // click. The file x.gif must not appear here.
        QCOMPARE(edited, (std::vector<NodePtr>{g2, a}));
        QVERIFY(f.view->isExpanded(f.indexOf(a)));  // a double click does not collapse
        QTest::keyClick(f.view.get(), Qt::Key_F1);
        QCOMPARE(help, 1500);

        // Shift+F10: at the pointer inside the tree, at the tree's centre outside it.
        QWidget* vp = f.view->viewport();
        QCursor::setPos(vp->mapToGlobal(QPoint(20, 30)));
        QTest::keyClick(f.view.get(), Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(f.menus.back().globalPos, vp->mapToGlobal(QPoint(20, 30)));
        // Left of the viewport and below it, so outside in both directions; the menu is then
        // expected at half the width and half the height.
        QCursor::setPos(vp->mapToGlobal(QPoint(-50, vp->height() + 50)));
        QTest::keyClick(f.view.get(), Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(f.menus.back().globalPos,
                 vp->mapToGlobal(QPoint(vp->width() / 2, vp->height() / 2)));
        // One menu for each Shift+F10. None of the keys and clicks before them may have opened
        // one.
        QCOMPARE(f.menus.size(), 2u);

        // A right click on a node selects it and opens its menu; elsewhere the selected node's.
        NodePtr y = f.tree().childAt(g1.get(), 1);
        const QPoint onY = f.view->visualRect(f.indexOf(y)).center();
        // The event carries the position twice: in viewport coordinates, which find the node, and
        // in screen coordinates, which are where the menu must appear.
        QContextMenuEvent click(QContextMenuEvent::Mouse, onY, vp->mapToGlobal(onY));
        QApplication::sendEvent(vp, &click);
        QCOMPARE(f.tree().selected(), y);
        QCOMPARE(f.menus.back().name, QString("menu8011"));
        QCOMPARE(f.menus.back().globalPos, vp->mapToGlobal(onY));
        // Five pixels above the bottom edge, below the tree's six rows, so no node lies under the
        // pointer. The menu is then the one for y, which is still selected.
        const QPoint empty(vp->width() / 2, vp->height() - 5);
        QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, empty, vp->mapToGlobal(empty));
        QApplication::sendEvent(vp, &elsewhere);
        QCOMPARE(f.tree().selected(), y);
        QCOMPARE(f.menus.back().name, QString("menu8011"));

        // Delete on the file node: its file goes from disk, the node from the tree.
        f.writeFile("out/g1/y.gif", "y");
        QTest::keyClick(f.view.get(), Qt::Key_Delete);
        QVERIFY(!test::fileExists(f.dir.file("out/g1/y.gif")));
        QCOMPARE(f.tree().childCount(g1.get()), 1);
        // No neighbour takes over the selection after a delete, so a second press of the key
        // cannot remove another node by accident.
        QCOMPARE(f.tree().selected(), NodePtr());
        QTRY_VERIFY(!f.view->currentIndex().isValid());
        QTest::keyClick(f.view.get(), Qt::Key_Delete);  // nothing selected: nothing happens
        QCOMPARE(f.tree().childCount(g1.get()), 1);
    }

    // Follows the rows as nodes vanish: a.gif, b.gif, gone.gif at first; b.gif, gone.gif after the
    // first delete; b.gif alone after the second. The trash is the real one, which the fixture has
    // moved under the test's directory through XDG_DATA_HOME.
    void deleteOfEachNodeKind() {
        test::TreeFixture f;
        NodePtr server = f.tree().addServer("news", "", "", 5);
        NodePtr group = f.tree().addGroup("alt.pics", server, 0, 0);
        NodePtr other = f.tree().addGroup("alt.other", server, 0, 0);
        f.writeFile("out/alt.pics/a.gif", "a");
        f.writeFile("out/alt.pics/b.gif", "b");
        f.writeFile("out/alt.other/c.gif", "c");
        // gone.gif gets a node but no file on disk, to stand for a file that was removed behind
        // the tree's back.
        f.tree().addFiles(group, {"a.gif", "b.gif", "gone.gif"});
        f.tree().addFiles(other, {"c.gif"});

        f.tree().select(f.tree().childAt(group.get(), 0));
        f.choose("&Delete");  // a file node: the file goes to the trash, unasked
        QVERIFY(!test::fileExists(f.dir.file("out/alt.pics/a.gif")));
        QVERIFY(test::fileExists(f.dir.file("data/Trash/files/a.gif")));
        QVERIFY(test::fileExists(f.dir.file("out/alt.pics/b.gif")));
        // Row 1 is now gone.gif, because a.gif has left row 0 and the others have moved up.
        f.tree().select(f.tree().childAt(group.get(), 1));
        f.choose("&Delete");  // a file already gone: the node goes silently
        QCOMPARE(f.tree().childCount(group.get()), 1);
        QVERIFY(f.questions.isEmpty());

        // A file the trash refuses goes for good only when the user says so.
        f.view->moveToTrash = [](const QString&) { return false; };
        f.tree().select(f.tree().childAt(group.get(), 0));
        f.confirmAnswer = false;
        f.choose("&Delete");
        QVERIFY(test::fileExists(f.dir.file("out/alt.pics/b.gif")));
        QCOMPARE(f.tree().childCount(group.get()), 1);
        QVERIFY(f.questions.back().contains("cannot be moved to the trash"));
        f.confirmAnswer = true;
        // No new select(): the answer "No" left both the node and its selection in place, so the
        // same file is asked about again.
        f.choose("&Delete");
        QVERIFY(!test::fileExists(f.dir.file("out/alt.pics/b.gif")));
        QCOMPARE(f.tree().childCount(group.get()), 0);

        // Servers and groups: asked first, "No" keeps them.
        f.tree().select(group);
        f.confirmAnswer = false;
        QTest::keyClick(f.view.get(), Qt::Key_Delete);
        QVERIFY(f.indexOf(group).isValid());
        QCOMPARE(f.questions.back(), QString("Remove the group \"alt.pics\" from the tree?"));
        f.confirmAnswer = true;
        f.choose("&Delete");  // a group node: the tree only
        // One of two groups is left. The files of alt.other must survive even the removal of the
        // server below.
        QCOMPARE(f.tree().childCount(server.get()), 1);
        QVERIFY(!f.indexOf(group).isValid());
        f.tree().select(server);
        f.choose("&Delete");  // a server node with its groups and files: the tree only
        QVERIFY(f.questions.back().startsWith("Remove the news server \"news\""));
        QCOMPARE(f.tree().serverCount(), 0);
        QVERIFY(test::fileExists(f.dir.file("out/alt.other/c.gif")));
        QCOMPARE(f.view->model()->rowCount(), 0);
        // Deleting talks to the user through confirmDelete alone; no message box was raised in any
        // of the steps above.
        QVERIFY(f.port.boxes().empty());
    }

    void emptyTreeShowsTheWay() {
        test::TreeFixture f;
        int asked = 0;
        f.view->hooks.addHost = [&asked] { ++asked; };
        f.view->show();
        // Drawn text in the middle of the area (below the first rows): pixels not of the base
        // colour.
        const auto inked = [&f] {
            const QImage image = f.view->viewport()->grab().toImage();
            const QRgb base = f.view->palette().color(QPalette::Base).rgb();
            int count = 0;
            // Skips the top quarter, where the first server's row will appear. In an area 400
            // pixels high counting starts at y = 100, so the count can fall to exactly 0 once the
            // hint is gone.
            for (int y = image.height() / 4; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) != base;
            return count;
        };
        // A count above 100 asks for real text rather than a few stray pixels.
        QVERIFY(inked() > 100);
        QVERIFY(f.view->viewport()->grab().save(pictureDir() + "/tree-empty.png"));
        QTest::keyClick(f.view.get(), Qt::Key_Insert);
        QCOMPARE(asked, 1);
        f.tree().addServer("news", "", "", 5);
        QTRY_COMPARE(inked(), 0);  // the hint is gone with the first server
    }

    void skipTwiceAndItsImages() {
        test::TreeFixture f;
        NodePtr group = f.tree().addGroup("g", f.tree().addServer("s", "", "", 5), 0, 0);
        const ServerTreeDelegate& d = f.view->delegate();
        const TreeIconSet& icons = f.view->icons();
        QTRY_VERIFY(f.view->isExpanded(f.indexOf(group)));  // a new node is expanded
        // QIcon has no equality operator. Copies of one icon share a cacheKey, so equal keys show
        // that the delegate hands out the icon set's own image.
        QCOMPARE(d.iconFor(f.indexOf(group)).cacheKey(),
                 icons.icon(kIconGroupExpanded, false).cacheKey());
        f.choose("S&kip Processing");
        QCOMPARE(group->skip(), 1);
        QCOMPARE(group->icon(), int(kIconGroupExpanded));
        QCOMPARE(group->expandedIcon(), int(kIconGroupExpanded));
        QCOMPARE(d.iconFor(f.indexOf(group)).cacheKey(), icons.skippedGroup(false).cacheKey());
        // The menu is recorded before its command runs, so it shows the state from before the
        // choice: unticked here although skip() is already 1, and ticked after the second choice
        // although skip() is back to 0.
        QCOMPARE(f.menus.back().items[1], QString("[ ]S&kip Processing"));
        f.choose("S&kip Processing");
        QCOMPARE(f.menus.back().items[1], QString("[x]S&kip Processing"));
        QCOMPARE(group->skip(), 0);
        // Ending the skip does not bring back the first image: both icon fields now hold the
        // collapsed one, so the delegate draws it although the node started out expanded.
        QCOMPARE(group->icon(), int(kIconGroupCollapsed));
        QCOMPARE(group->expandedIcon(), int(kIconGroupCollapsed));
        QCOMPARE(d.iconFor(f.indexOf(group)).cacheKey(),
                 icons.icon(kIconGroupCollapsed, false).cacheKey());
    }

    void iconsByTheExtensionRuleAtBothSizes() {
        test::TreeFixture f;
        NodePtr group = f.tree().addGroup("g", f.tree().addServer("s", "", "", 5), 0, 0);
        // The last two names are the edge cases: "avi" has no dot, and ".avi" has nothing before
        // its dot. Both must fall back to the image for other files.
        const struct {
            const char* name;
            int id;
        } cases[] = {{"notes.au.txt", 11012},
                     {"x.JPEG", 11000},
                     {"avi", kIconOtherFile},
                     {".avi", kIconOtherFile}};
        // Added in table order, so row n of the group belongs to cases[n]. The loop below runs to
        // a fixed 4 and must grow with the table.
        for (const auto& c : cases) f.tree().addFile(c.name, group);
        const ServerTreeDelegate& d = f.view->delegate();
        for (bool small : {false, true}) {
            for (int row = 0; row < 4; row++) {
                const QModelIndex index = f.indexOf(f.tree().childAt(group.get(), row));
                QCOMPARE(index.data(Qt::DecorationRole).toInt(), cases[row].id);
                QCOMPARE(d.iconFor(index).cacheKey(),
                         f.view->icons().icon(cases[row].id, small).cacheKey());
            }
            // Toggled at the end of a pass so that the view matches the next value of small. The
            // first pass ends with the small size, the second with the normal one again.
            f.tree().toggleSmallIcons();
            QCOMPARE(f.view->iconSize(), TreeIconSet::size(!small));
        }
        // Every role has an image that draws something at both sizes.
        for (int id : f.view->icons().ids()) {
            for (bool small : {false, true}) {
                const QImage image =
                    f.view->icons().icon(id, small).pixmap(TreeIconSet::size(small)).toImage();
                QVERIFY2(!image.isNull(), qPrintable(QString::number(id)));
                int opaque = 0;
                for (int y = 0; y < image.height(); y++) {
                    // A comparison adds 1 or 0, so this counts the pixels that are at least partly
                    // visible.
                    for (int x = 0; x < image.width(); x++) opaque += qAlpha(image.pixel(x, y)) > 0;
                }
                // More than a fifth of the image must be drawn. At 16 by 16 that is 256 / 5 = 51,
                // so 52 visible pixels are enough.
                QVERIFY2(opaque > image.width() * image.height() / 5,
                         qPrintable(QString::number(id)));
            }
        }
    }

    void newNodesExpandedSelectedAndCollapsedStateKept() {
        test::TreeFixture f;
        f.view->show();
        NodePtr server = f.tree().addServer("s", "", "", 5);
        QTRY_COMPARE(f.current(), server.get());
        NodePtr group = f.tree().addGroup("g", server, 0, 0);
        NodePtr file = f.tree().addFile("a.gif", group);
        QTRY_COMPARE(f.current(), file.get());
        QVERIFY(f.view->isExpanded(f.indexOf(server)));
        QVERIFY(f.view->isExpanded(f.indexOf(group)));
        QCOMPARE(f.view->selectionModel()->selectedIndexes(), QModelIndexList{f.indexOf(file)});
        // Collapsing in the view is kept in the node, and the node's state reaches the view.
        f.view->collapse(f.indexOf(group));
        // No waiting here or in the next three checks: the collapsed state must pass between view
        // and node at once, in both directions.
        QCOMPARE(group->collapsed(), 1);
        f.view->expand(f.indexOf(group));
        QCOMPARE(group->collapsed(), 0);
        f.tree().setCollapsed(group, 1);
        QVERIFY(!f.view->isExpanded(f.indexOf(group)));
        // A node the user picks becomes the tree's selection.
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {},
                          f.view->visualRect(f.indexOf(server)).center());
        QCOMPARE(f.tree().selected(), server);
        // No editing in place, a single selection.
        QCOMPARE(f.view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(f.view->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!(f.indexOf(server).flags() & Qt::ItemIsEditable));
        // A view made over a scanned tree shows each node's saved state.
        test::TreeFixture g;
        NodePtr s2 = g.tree().addServer("s", "", "", 5);
        NodePtr shut = g.tree().addGroup("shut", s2, 0, 0);
        g.tree().setCollapsed(shut, 1);
        // Built after the states were set, so it cannot have seen them change and must read them
        // from the nodes. Declared after g because it uses g's session and has to be destroyed
        // before it.
        ServerTreeView late(g.session);
        QVERIFY(late.isExpanded(late.treeModel()->indexOf(s2.get())));
        QVERIFY(!late.isExpanded(late.treeModel()->indexOf(shut.get())));
    }

    void openFolderThroughTheDesktop() {
        test::TreeFixture f;
        NodePtr group = f.tree().addGroup("alt.pics", f.tree().addServer("s", "", "", 5), 0, 0);
        f.writeFile("out/alt.pics/a.gif", "a");
        f.tree().select(group);
        f.choose("&Open");
        QCOMPARE(f.opened.size(), 1u);
        QCOMPARE(f.opened[0],
                 QUrl::fromLocalFile(QString::fromStdString(f.dir.path() + "/out/alt.pics")));
        QVERIFY(f.port.boxes().empty());
        f.openAnswer = false;  // the desktop cannot open it
        f.choose("&Open");
        // The refused request still counts as handed to the desktop, so opened now holds two
        // entries and the box is the first one.
        QCOMPARE(f.port.boxes(), std::vector<std::string>{"Unable to open the folder \"" +
                                                          f.dir.path() + "/out/alt.pics\""});
        // A folder that does not exist is not handed to the desktop.
        NodePtr missing = f.tree().addGroup("alt.none", group->parent(), 0, 0);
        f.tree().select(missing);
        f.choose("&Open");
        // Still the two requests for alt.pics. The missing folder adds a second box but no third
        // request.
        QCOMPARE(f.opened.size(), 2u);
        QCOMPARE(f.port.boxes().size(), 2u);
        // Unattended: no box.
        f.config().UserInterface[kUiUnattended] = 1;
        f.tree().select(missing);
        f.choose("&Open");
        QCOMPARE(f.port.boxes().size(), 2u);
    }

    void dragAFileNodeOut() {
        test::TreeFixture f;
        // The fixture's window port ignores beeps, so the ones checked here are those that go
        // through the platform's beep handler.
        setBeepHandler(countBeep);
        f.view->show();
        NodePtr server = f.tree().addServer("s", "", "", 5);
        NodePtr group = f.tree().addGroup("alt.pics", server, 0, 0);
        f.writeFile("out/alt.pics/a.gif", "a");
        NodePtr file = f.tree().addFile("a.gif", group);
        QList<QUrl> urls;
        bool pixmap = false;
        auto drag = [&](const NodePtr& node) {
            // Emptied first, so that a list still empty afterwards means that this drag never got
            // as far as execDrag.
            urls.clear();
            const QPoint at = f.view->visualRect(f.indexOf(node)).center();
            QTest::mousePress(f.view->viewport(), Qt::LeftButton, {}, at);

            // The first move arms the drag, the second, far enough away, starts it.
            for (int dx : {2, 40}) {
                // For a move no button is the cause, but the left one must be given as held, or
                // the view would see plain hovering instead of a drag.
                QMouseEvent move(QEvent::MouseMove, at + QPoint(dx, 0),
                                 f.view->viewport()->mapToGlobal(at + QPoint(dx, 0)), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(f.view->viewport(), &move);
            }
            QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, at + QPoint(40, 0));
        };
        // Takes copies while the drag is running, because the checks come after the view has
        // finished with the QDrag and its data.
        const auto record = [&](QDrag& d) {
            urls = d.mimeData()->urls();
            pixmap = !d.pixmap().isNull();
        };

        // A failed drag beeps; the node stays.
        f.dragAnswer = [&](QDrag& d) {
            record(d);
            return Qt::IgnoreAction;
        };
        drag(file);
        QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(
                           QString::fromStdString(f.dir.path() + "/out/alt.pics/a.gif"))});
        QVERIFY(pixmap);
        QCOMPARE(beeps.load(), 1);
        QCOMPARE(f.tree().childCount(group.get()), 1);
        // A copy leaves the file in place: the node stays.
        f.dragAnswer = [&](QDrag& d) {
            record(d);
            return Qt::CopyAction;
        };
        drag(file);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(f.tree().childCount(group.get()), 1);
        // A move takes the file away: the node goes.
        f.dragAnswer = [&](QDrag& d) {
            record(d);
            // Moves the file during the drag, as a drop target would, so it is already gone when
            // the view learns of the move. record() has to run first, since it fills urls.
            QFile::rename(urls[0].toLocalFile(), QString::fromStdString(f.dir.file("moved.gif")));
            return Qt::MoveAction;
        };
        drag(file);
        QCOMPARE(f.tree().childCount(group.get()), 0);
        // Still the one beep of the failed drag: a copy and a move are successes and stay silent.
        QCOMPARE(beeps.load(), 1);
        // Servers and groups cannot be dragged.
        drag(group);
        drag(server);
        QVERIFY(urls.isEmpty());
        QCOMPARE(beeps.load(), 1);
        // The handler belongs to the whole process, not to the fixture, so it has to be taken out
        // by hand.
        setBeepHandler(nullptr);
    }

    // Rows that arrive in a burst are laid out late; a removal or a move in
    // the middle of the burst, and the burst's end, leave the view showing
    // exactly the tree.
    void burstOfRowsThenRemovalsAndMoves() {
        test::TreeFixture f;
        f.view->show();
        NodePtr s = f.tree().addServer("s", "", "", 5);
        NodePtr g1 = f.tree().addGroup("g1", s, 0, 0);
        NodePtr g2 = f.tree().addGroup("g2", s, 0, 0);
        for (int i = 0; i < 300; i++) f.tree().addFile("f" + std::to_string(i) + ".gif", g1);
        // Removes f150.gif from the middle of 300 rows that may not be laid out yet. The move of
        // g2 above g1 follows before the view has had time to settle.
        f.tree().remove(f.tree().childAt(g1.get(), 150));
        f.tree().moveUp(g2);
        for (int i = 0; i < 50; i++) f.tree().addFile("h" + std::to_string(i) + ".jpg", g2);
        NodePtr last = f.tree().addFile("last.png", g1);
        // Asking for a rectangle in the middle of the burst must already give a real one for the
        // newest row, without a turn of the event loop.
        QCOMPARE(f.view->visualRect(f.indexOf(last)).isEmpty(), false);
        // Takes 300 files with it: the 299 left of the first batch and last.png. What remains is
        // the server, g2 and its files.
        f.tree().remove(g1);
        for (int i = 0; i < 20; i++) f.tree().addFile("k" + std::to_string(i) + ".avi", g2);
        QStringList expected;
        expected << "s"
                 << "g2";
        for (int i = 0; i < 50; i++) expected << "h" + QString::number(i) + ".jpg";
        for (int i = 0; i < 20; i++) expected << "k" + QString::number(i) + ".avi";
        const auto shown = [&] {
            QStringList rows;
            // Walks down the view's visible rows with indexBelow(), so it checks the layout on
            // screen and not just the model. Here 72 rows are expected: s, g2, 50 h files and 20 k
            // files.
            for (QModelIndex i = f.view->model()->index(0, 0); i.isValid();
                 i = f.view->indexBelow(i)) {
                rows << i.data().toString();
            }
            return rows;
        };
        QCOMPARE(shown(), expected);
        // Row 69 is k19.avi, the last of the 50 + 20 files and the last node added.
        QTRY_COMPARE(f.current(), f.tree().childAt(g2.get(), 69).get());
        QVERIFY(!f.view->grab().isNull());  // painting the settled view
        // 72 rows cannot fit in a view 420 pixels high, so a scroll range of 0 would mean that the
        // late layout never reached the scroll bar.
        QCOMPARE(f.view->verticalScrollBar()->maximum() > 0, true);
    }

    void picturesOfTheTree() {
        test::TreeFixture f;
        SampleTree sample(f);
        f.tree().select(f.tree().childAt(sample.pics.get(), 1));
        f.tree().setInUse(sample.misc, true);
        // Selected again so that the pictures show logo.gif as the current node whatever
        // setInUse() did to the selection.
        f.tree().select(f.tree().childAt(sample.pics.get(), 1));
        f.view->resize(300, 640);
        f.view->show();
        QTRY_COMPARE(f.current(), f.tree().childAt(sample.pics.get(), 1).get());
        // Bringing the current node into view may have scrolled the tree; the picture should start
        // at the first server.
        f.view->scrollToTop();
        const QString dir = pictureDir();
        QVERIFY(f.view->grab().save(dir + "/tree-normal.png"));
        f.tree().toggleSmallIcons();
        f.view->resize(260, 420);
        QTRY_COMPARE(f.view->iconSize(), QSize(16, 16));
        QVERIFY(f.view->grab().save(dir + "/tree-small.png"));

        // Every image at both sizes, for a look at the set.
        const auto ids = f.view->icons().ids();
        // One column of 40 pixels for each image, one more for the skipped group and a left margin
        // of 8; 20 images would give 21 * 40 + 8 = 848. The height of 64 holds the large row, down
        // to 38, and the small one, down to 58.
        QImage sheet(static_cast<int>(ids.size() + 1) * 40 + 8, 64, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        int x = 8;
        for (int id : ids) {
            f.view->icons().icon(id, false).paint(&p, QRect(x, 6, 32, 32));
            // The shift of 8 centres a 16 pixel image under the 32 pixel one, as (32 - 16) / 2 =
            // 8.
            f.view->icons().icon(id, true).paint(&p, QRect(x + 8, 42, 16, 16));
            x += 40;
        }
        // The loop has left x at the spare column, so the skipped group's images land to the right
        // of the last numbered one.
        f.view->icons().skippedGroup(false).paint(&p, QRect(x, 6, 32, 32));
        f.view->icons().skippedGroup(true).paint(&p, QRect(x + 8, 42, 16, 16));
        // Painting has to be finished before the image is saved.
        p.end();
        QVERIFY(sheet.save(dir + "/tree-icons.png"));
    }
};

}  // namespace ql

// Creates the application object that widgets need and runs the tests. It stands outside the
// namespace, hence the qualified name; the include after it brings in the moc code for a Q_OBJECT
// class defined in a .cpp file.
QTEST_MAIN(ql::ServerTreeViewTest)
#include "ServerTreeViewTest.moc"

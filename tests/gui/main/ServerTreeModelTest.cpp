/*
 * Plays one fixed script of tree edits against a ServerTree and, after each step, compares what a
 * fully expanded QTreeView shows with what the tree holds. The edits run either straight on the
 * GUI thread or from a second thread that hands each one over and blocks until it is done. A
 * Watched bundles the tree, its model, a model tester, the view and the last reported selection,
 * and mismatch() turns a difference into a message the tests assert on. A further test checks
 * single signals for skip, selection, removal and icon size.
 */
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "gui/main/ServerTreeModel.h"
#include "harvester/port/WindowPort.h"

namespace ql {
namespace {

using Nodes = std::map<std::string, NodePtr>;

// A step keeps no state of its own: op gets the tree and the node map as arguments, so the same
// list can be replayed on a fresh pair. Steps depend on the ones before them, which fill the map.
struct Step {
    const char* name;
    std::function<void(ServerTree&, Nodes&)> op;
};

// Adds, removes and moves at every level, ending where it started: empty.
const std::vector<Step>& script() {
    static const std::vector<Step> steps = {
        {"server", [](ServerTree& t, Nodes& n) { n["s1"] = t.addServer("s1", "", "", 5); }},
        {"second server", [](ServerTree& t, Nodes& n) { n["s2"] = t.addServer("s2", "", "", 5); }},
        {"group", [](ServerTree& t, Nodes& n) { n["g1"] = t.addGroup("g1", n["s1"], 0, 0); }},
        {"second group",
         [](ServerTree& t, Nodes& n) { n["g2"] = t.addGroup("g2", n["s1"], 0, 0); }},
        {"group of the second server",
         [](ServerTree& t, Nodes& n) { n["g3"] = t.addGroup("g3", n["s2"], 0, 0); }},
        {"file", [](ServerTree& t, Nodes& n) { n["a"] = t.addFile("a.gif", n["g1"]); }},
        {"files at once",
         [](ServerTree& t, Nodes& n) {
             // These nodes are not stored in the map, so later steps reach them by position. With
             // a, b, c, d in g1, moving a down gives b, a, c, d; moving child 3 up gives b, a, d,
             // c; removing child 1 then takes a out.
             t.addFiles(n["g1"], {"b.jpg", "c.png", "d.txt"});
         }},
        {"files of the second group",
         [](ServerTree& t, Nodes& n) {
             t.addFiles(n["g2"], {"e.gif", "f.gif"});
         }},
        {"group down", [](ServerTree& t, Nodes& n) { t.moveDown(n["g1"]); }},
        {"group down as the last: stays", [](ServerTree& t, Nodes& n) { t.moveDown(n["g1"]); }},
        {"group up", [](ServerTree& t, Nodes& n) { t.moveUp(n["g1"]); }},
        {"group up as the first: stays", [](ServerTree& t, Nodes& n) { t.moveUp(n["g1"]); }},
        {"server down with its groups", [](ServerTree& t, Nodes& n) { t.moveDown(n["s1"]); }},
        {"server up", [](ServerTree& t, Nodes& n) { t.moveUp(n["s1"]); }},
        {"first file down", [](ServerTree& t, Nodes& n) { t.moveDown(n["a"]); }},
        {"last file up", [](ServerTree& t, Nodes& n) { t.moveUp(t.childAt(n["g1"].get(), 3)); }},
        {"skip", [](ServerTree& t, Nodes& n) { t.toggleSkip(n["g2"]); }},
        {"rename",
         [](ServerTree& t, Nodes& n) {
             // The name is set before the notice, so whoever reads the row in response gets the
             // new one. The map key stays s2.
             n["s2"]->setName("news.two");
             t.notifyChanged(n["s2"]);
         }},
        {"a middle file", [](ServerTree& t, Nodes& n) { t.remove(t.childAt(n["g1"].get(), 1)); }},
        {"a group's files", [](ServerTree& t, Nodes& n) { t.removeFiles(n["g1"]); }},
        {"a file after the refresh",
         [](ServerTree& t, Nodes& n) { t.addFiles(n["g1"], {"late.gif"}); }},
        {"third server with a group and files",
         [](ServerTree& t, Nodes& n) {
             n["s3"] = t.addServer("s3", "", "", 5);
             t.addFiles(t.addGroup("g4", n["s3"], 0, 0), {"x.gif", "y.gif"});
         }},
        {"a server with its groups and files", [](ServerTree& t, Nodes& n) { t.remove(n["s1"]); }},
        {"a group with no files", [](ServerTree& t, Nodes& n) { t.remove(n["g3"]); }},
        {"last server up", [](ServerTree& t, Nodes& n) { t.moveUp(n["s3"]); }},
        {"removed server: nothing", [](ServerTree& t, Nodes& n) { t.moveUp(n["s1"]); }},
        {"every server",
         [](ServerTree& t, Nodes& n) {
             t.remove(n["s3"]);
             t.remove(n["s2"]);
         }},
        {"a server into the empty tree",
         [](ServerTree& t, Nodes& n) { n["s4"] = t.addServer("s4", "", "", 5); }},
    };
    return steps;
}

// Depth-first, parent before children, which is the order in which an expanded view lists its
// rows. A file sits at depth 2 and so gets four leading spaces.
void describeTree(const ServerTree& tree, const NodePtr& parent, int depth, QStringList& out) {
    for (const auto& child : tree.children(parent)) {
        out << QString(depth * 2, ' ') + QString::fromStdString(child->name()) + " " +
                   QString::number(child->icon());
        describeTree(tree, child, depth + 1, out);
    }
}

// The rows a fully expanded view shows against the tree, and the model's
// selection signal against the tree's selection; empty when they agree.
QString mismatch(const ServerTree& tree, QTreeView& view, const QPersistentModelIndex& selected) {
    // Repeated on every call because newly inserted rows start collapsed, and indexBelow() steps
    // through visible rows only.
    view.expandAll();
    QStringList shown;
    for (QModelIndex i = view.model()->index(0, 0); i.isValid(); i = view.indexBelow(i)) {
        int depth = 0;
        // Depth is the number of valid ancestors: 0 for a server, 1 for a group, 2 for a file. The
        // text must be built exactly as in describeTree(), since the two lists are compared as
        // strings.
        for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) depth++;
        shown << QString(depth * 2, ' ') + i.data().toString() + " " +
                     QString::number(i.data(Qt::DecorationRole).toInt());
    }
    QStringList expected;
    describeTree(tree, nullptr, 0, expected);
    if (shown != expected) {
        return "the view shows [" + shown.join('|') + "], the tree holds [" + expected.join('|') +
               "]";
    }
    // The persistent index follows its row through moves and turns invalid when the row is
    // removed, so it can be compared after any step.
    if (ServerTreeModel::nodeOf(selected) != tree.selected().get()) {
        return "the model's selection is not the tree's";
    }
    return {};
}

// Runs op on the GUI thread (where main lives) and waits for it, as the Qt
// window port runs a harvest thread's tree edits; here any step of the script.
void runOnGui(QObject* main, const std::function<void()>& op) {
    // A blocking queued call to the thread one is already on would deadlock, so op runs directly
    // there.
    if (QThread::currentThread() == main->thread()) {
        op();
        return;
    }
    // Capturing op by reference is fine because the caller waits here until it has run. The GUI
    // thread must be processing events meanwhile.
    QMetaObject::invokeMethod(
        main, [&op] { op(); }, Qt::BlockingQueuedConnection);
}

// A model, its tester and a view over one tree, with the last selection the
// model reported.
struct Watched {
    Watched() {
        view.setModel(&model);
        QObject::connect(&model, &ServerTreeModel::treeSelectionChanged,
                         [this](const QModelIndex& index) { selected = index; });
    }
    // Declaration order matters: the model refers to the tree, and the tester and view refer to
    // the model, so each is built after and destroyed before what it uses.
    ServerTree tree;
    ServerTreeModel model{tree};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QTreeView view;
    QPersistentModelIndex selected;
};

}  // namespace

class ServerTreeModelTest : public QObject {
    Q_OBJECT

  private slots:
    // A refused move or a tester's complaint shows up as a warning.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void followsTheTreeOnTheGuiThread() {
        Watched w;
        Nodes nodes;
        for (const auto& step : script()) {
            step.op(w.tree, nodes);
            const QString wrong = mismatch(w.tree, w.view, w.selected);
            QVERIFY2(wrong.isEmpty(), qPrintable(QString(step.name) + ": " + wrong));
        }
    }

    void followsTheTreeDrivenFromAHarvestThread() {
        Watched w;
        Nodes nodes;
        std::atomic<bool> done{false};
        QString firstWrong;
        std::thread harvest([&] {
            for (const auto& step : script()) {
                runOnGui(&w.model, [&] { step.op(w.tree, nodes); });
                // The engine's own walk reads the tree directly from its thread.
                for (NodePtr s = w.tree.firstServer(); s != nullptr; s = w.tree.nextServer(s)) {
                    for (NodePtr g = w.tree.firstGroup(s); g != nullptr; g = w.tree.nextGroup(g)) {
                        (void)g->name();
                    }
                }
                runOnGui(&w.model, [&] {
                    const QString wrong = mismatch(w.tree, w.view, w.selected);
                    // Only the first difference is kept, as later ones may just follow from it. It
                    // is asserted after the join, on the test's own thread.
                    if (!wrong.isEmpty() && firstWrong.isEmpty()) {
                        firstWrong = QString(step.name) + ": " + wrong;
                    }
                });
            }
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        // Joining right away would hang, because the harvest thread waits for calls that only this
        // loop delivers.
        while (!done) {
            // Returning early would destroy a thread that is still joinable, which ends the
            // program anyway, so the timeout aborts with a message.
            if (timer.elapsed() > 30000) qFatal("the harvest thread did not finish");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        harvest.join();
        QVERIFY2(firstWrong.isEmpty(), qPrintable(firstWrong));
        // The server added by the last step, s4, is the one left.
        QCOMPARE(w.tree.serverCount(), 1);
    }

    void announcesFieldChangesSelectionAndIconSize() {
        Watched w;
        NodePtr server = w.tree.addServer("s", "", "", 5);
        NodePtr group = w.tree.addGroup("g", server, 0, 0);
        NodePtr other = w.tree.addGroup("h", server, 0, 0);
        // The spies are created after the nodes, so the adds are not counted.
        QSignalSpy changed(&w.model, &QAbstractItemModel::dataChanged);
        QSignalSpy icons(&w.model, &ServerTreeModel::smallIconsChanged);
        w.tree.toggleSkip(other);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), w.model.indexOf(other.get()));
        QCOMPARE(w.model.indexOf(other.get()).data(Qt::DecorationRole).toInt(),
                 int(kIconGroupExpanded));
        // The whole name as the tooltip of a row the view may elide.
        QCOMPARE(w.model.indexOf(other.get()).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("h"));
        w.tree.setInUse(group, true);
        QCOMPARE(ServerTreeModel::nodeOf(w.selected), group.get());
        // Removing the selected group must invalidate the stored index, and a lookup of the
        // removed node must find no row.
        w.tree.remove(group);
        QVERIFY(!w.selected.isValid());
        QVERIFY(!w.model.indexOf(group.get()).isValid());
        w.tree.toggleSmallIcons();
        QCOMPARE(icons.count(), 1);
        QCOMPARE(icons[0][0].toBool(), true);
    }
};

}  // namespace ql

QTEST_MAIN(ql::ServerTreeModelTest)
#include "ServerTreeModelTest.moc"

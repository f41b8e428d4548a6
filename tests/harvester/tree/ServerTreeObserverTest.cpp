/*
 * Checks the calls a ServerTree makes to its observer and the row numbers it gives for its nodes.
 * Recorder turns each call into a text, and for begin and end calls it reads the parent's rows
 * back from the tree, so the text shows what had changed by then. Fixture builds a small tree and
 * attaches the recorder last. Each case runs on a fresh Fixture and compares the whole list of
 * texts, so a missing, extra or misplaced call fails it. A selection that follows from an insert,
 * a removal or a move is reported after the end call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harvester/tree/ServerTree.h"

namespace ql {
namespace {

// Writes down every call, with the parent's rows as the index-mapping calls
// see them at that moment: a begin must still show the old rows, its end the
// new ones.
class Recorder : public TreeObserver {
  public:
    explicit Recorder(const ServerTree& tree) : tree_(tree) {}

    void beginInsert(const NodePtr& parent, int first, int last) override {
        begin("beginInsert", parent, std::to_string(first) + ".." + std::to_string(last));
    }
    void endInsert() override { end("endInsert"); }
    void beginRemove(const NodePtr& parent, int first, int last) override {
        begin("beginRemove", parent, std::to_string(first) + ".." + std::to_string(last));
    }
    void endRemove() override { end("endRemove"); }
    void beginMove(const NodePtr& parent, int from, int destination) override {
        begin("beginMove", parent, std::to_string(from) + "->" + std::to_string(destination));
    }
    void endMove() override { end("endMove"); }
    void nodeChanged(const NodePtr& node) override {
        // The row is looked up during the call, so the node must still have its place in the tree
        // when the change is reported.
        events.push_back("changed " + node->name() + " row " +
                         std::to_string(tree_.rowOf(node.get())));
    }
    void selectionChanged(const NodePtr& node) override {
        // A null node means that nothing is selected any more.
        events.push_back("select " + (node != nullptr ? node->name() : std::string("none")));
    }
    void iconSizeChanged(bool smallIcons) override {
        events.push_back(smallIcons ? "icons small" : "icons large");
    }

    // The texts in call order; the cases compare this list as a whole.
    std::vector<std::string> events;

  private:
    // Reads the rows through childCount and childAt, the same calls that a view would use to map
    // its indexes. A null parent stands for the top level.
    std::string rows(const NodePtr& parent) const {
        std::string out = "[";
        for (int row = 0; row < tree_.childCount(parent.get()); row++) {
            if (row > 0) out += ",";
            out += tree_.childAt(parent.get(), row)->name();
        }
        return out + "]";
    }
    // Changes must not nest: a begin that comes before the end of the last change fails the test.
    // The range is written after the rows, as in "beginInsert top [a,b] 2..2".
    void begin(const char* what, const NodePtr& parent, const std::string& range) {
        EXPECT_FALSE(open_) << what << " inside another change";
        open_ = true;
        // The end calls carry no parent, so it is kept here for the rows that end() writes.
        parent_ = parent;
        events.push_back(std::string(what) + " " + (parent ? parent->name() : "top") + " " +
                         rows(parent) + " " + range);
    }
    void end(const char* what) {
        EXPECT_TRUE(open_) << what << " without its begin";
        open_ = false;
        events.push_back(std::string(what) + " " + rows(parent_));
    }

    const ServerTree& tree_;
    bool open_ = false;
    NodePtr parent_;
};

// Servers a and b; a holds g1 (f1.gif, f2.jpg) and g2 (no files); f2.jpg,
// added last, is selected.
struct Fixture {
    // The nodes are added before the observer is set, so none of these calls is recorded and every
    // case starts with an empty list. f2.jpg is the last node added and therefore holds the
    // selection.
    Fixture() {
        a = tree.addServer("a", "", "", 5);
        b = tree.addServer("b", "", "", 5);
        g1 = tree.addGroup("g1", a, 0, 0);
        g2 = tree.addGroup("g2", a, 0, 0);
        f1 = tree.addFile("f1.gif", g1);
        f2 = tree.addFile("f2.jpg", g1);
        tree.setObserver(&recorder);
    }
    ServerTree tree;
    // Declared after the tree because it is built with a reference to it.
    Recorder recorder{tree};
    NodePtr a, b, g1, g2, f1, f2;
};

TEST(ServerTreeObserver, BeginAndEndAroundEachChange) {
    using Strings = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(Fixture&)> op;
        Strings expected;
    };
    // Insert and remove ranges are inclusive and count the rows at the time of the begin call for
    // removals, or the new rows for inserts. A move's destination is a position among the old
    // rows: 0->2 puts the first of two rows behind the second, so it ends up in row 1, while 1->0
    // puts the second before the first. An empty expected list means that the observer must not be
    // called at all.
    const Case cases[] = {
        {"server last at the top level",
         [](Fixture& f) { f.tree.addServer("c", "", "", 5); },
         {"beginInsert top [a,b] 2..2", "endInsert [a,b,c]", "select c"}},
        {"group last under its server",
         [](Fixture& f) { f.tree.addGroup("g3", f.a, 0, 0); },
         {"beginInsert a [g1,g2] 2..2", "endInsert [g1,g2,g3]", "select g3"}},
        {"first file of a group",
         [](Fixture& f) { f.tree.addFile("x.gif", f.g2); },
         {"beginInsert g2 [] 0..0", "endInsert [x.gif]", "select x.gif"}},
        {"many files as one range",
         [](Fixture& f) {
             // Three names make one range, 2..4 after the two files already there, and only the
             // last of them is selected.
             f.tree.addFiles(f.g1, {"p", "q", "r"});
         },
         {"beginInsert g1 [f1.gif,f2.jpg] 2..4", "endInsert [f1.gif,f2.jpg,p,q,r]", "select r"}},
        {"no files, no range", [](Fixture& f) { f.tree.addFiles(f.g1, {}); }, {}},
        {"a parent of the wrong kind adds nothing",
         [](Fixture& f) {
             // None of these parents can hold such a child, so there is no begin without a change
             // to follow it.
             f.tree.addGroup("x", f.g1, 0, 0);
             f.tree.addFile("x", f.a);
             f.tree.addFiles(f.a, {"x"});
         },
         {}},
        {"a server with groups and files, holding the selection",
         [](Fixture& f) {
             // The first event comes from this call. Removing the server then takes the selected
             // file with it, which is why the selection is cleared at the end.
             f.tree.select(f.f1);
             f.tree.remove(f.a);
         },
         {"select f1.gif", "beginRemove top [a,b] 0..0", "endRemove [b]", "select none"}},
        {"a removed node goes once",
         [](Fixture& f) {
             // Only the first call is reported; a second removal of the same node and a null node
             // are ignored.
             f.tree.remove(f.f2);
             f.tree.remove(f.f2);
             f.tree.remove(nullptr);
         },
         {"beginRemove g1 [f1.gif,f2.jpg] 1..1", "endRemove [f1.gif]", "select none"}},
        {"a group's files as one range",
         [](Fixture& f) { f.tree.removeFiles(f.g1); },
         {"beginRemove g1 [f1.gif,f2.jpg] 0..1", "endRemove []", "select none"}},
        {"a group without files", [](Fixture& f) { f.tree.removeFiles(f.g2); }, {}},
        {"group up",
         [](Fixture& f) { f.tree.moveUp(f.g2); },
         {"beginMove a [g1,g2] 1->0", "endMove [g2,g1]", "select g2"}},
        {"group down, destination past its next sibling",
         [](Fixture& f) { f.tree.moveDown(f.g1); },
         {"beginMove a [g1,g2] 0->2", "endMove [g2,g1]", "select g1"}},
        {"file down",
         [](Fixture& f) { f.tree.moveDown(f.f1); },
         {"beginMove g1 [f1.gif,f2.jpg] 0->2", "endMove [f2.jpg,f1.gif]", "select f1.gif"}},
        {"server down",
         [](Fixture& f) { f.tree.moveDown(f.a); },
         {"beginMove top [a,b] 0->2", "endMove [b,a]", "select a"}},
        {"first server up: nothing", [](Fixture& f) { f.tree.moveUp(f.a); }, {}},
        {"last server down: only the selection",
         [](Fixture& f) { f.tree.moveDown(f.b); },
         {"select b"}},
        {"a removed node does not move",
         [](Fixture& f) {
             // The selected f2.jpg is under g1, so removing g2 leaves the selection alone, and the
             // move that follows is ignored.
             f.tree.remove(f.g2);
             f.tree.moveUp(f.g2);
         },
         {"beginRemove a [g1,g2] 1..1", "endRemove [g1]"}},
        {"skip and collapse",
         [](Fixture& f) {
             // Each flag is reported as one change of its node and leaves the selection as it was.
             f.tree.toggleSkip(f.g2);
             f.tree.setCollapsed(f.a, 1);
             f.tree.setCollapsed(f.f1, 1);  // files do not collapse
         },
         {"changed g2 row 1", "changed a row 0"}},
        {"in use selects, clearing it does not",
         [](Fixture& f) {
             f.tree.setInUse(f.g1, true);
             f.tree.setInUse(f.g1, false);
         },
         {"changed g1 row 0", "select g1", "changed g1 row 0"}},
        {"a dialog's edit",
         [](Fixture& f) {
             // setName on the node reaches no observer by itself; the tree reports the edit only
             // through notifyChanged.
             f.b->setName("news.b");
             f.tree.notifyChanged(f.b);
         },
         {"changed news.b row 1"}},
        {"a removed node's fields reach nobody",
         [](Fixture& f) {
             // After the removal the node is still valid to use through its pointer, but neither
             // call reports it, and setInUse does not select it either.
             f.tree.remove(f.b);
             f.tree.notifyChanged(f.b);
             f.tree.setInUse(f.b, true);
         },
         {"beginRemove top [a,b] 1..1", "endRemove [a]"}},
        {"icon size",
         [](Fixture& f) {
             f.tree.toggleSmallIcons();
             f.tree.toggleSmallIcons();
         },
         {"icons small", "icons large"}},
        {"selection cleared", [](Fixture& f) { f.tree.select(nullptr); }, {"select none"}},
    };
    for (const auto& c : cases) {
        // The operations change the tree, so a shared fixture would let one case alter the rows of
        // the next.
        Fixture f;
        c.op(f);
        EXPECT_EQ(f.recorder.events, c.expected) << c.name;
    }
}

TEST(ServerTreeObserver, IndexMapping) {
    Fixture f;
    // Null is the parent of the servers, so this counts the top level: a and b.
    EXPECT_EQ(f.tree.childCount(nullptr), 2);
    EXPECT_EQ(f.tree.childCount(f.a.get()), 2);
    EXPECT_EQ(f.tree.childCount(f.f1.get()), 0);
    EXPECT_EQ(f.tree.childAt(nullptr, 1), f.b);
    EXPECT_EQ(f.tree.childAt(f.g1.get(), 1), f.f2);
    // g1 has rows 0 and 1; a row just past the end or below zero gives null.
    EXPECT_EQ(f.tree.childAt(f.g1.get(), 2), nullptr);
    EXPECT_EQ(f.tree.childAt(f.g1.get(), -1), nullptr);
    EXPECT_EQ(f.tree.rowOf(f.b.get()), 1);
    EXPECT_EQ(f.tree.rowOf(f.g2.get()), 1);
    EXPECT_EQ(f.tree.rowOf(f.f1.get()), 0);
    // Null as a node has no row, although null as a parent means the top level.
    EXPECT_EQ(f.tree.rowOf(nullptr), -1);
    f.tree.moveUp(f.f2);
    EXPECT_EQ(f.tree.rowOf(f.f2.get()), 0);
    EXPECT_EQ(f.tree.rowOf(f.f1.get()), 1);
    f.tree.remove(f.g1);
    // The removed group and the files still attached to it have no place.
    EXPECT_EQ(f.tree.rowOf(f.g1.get()), -1);
    EXPECT_EQ(f.tree.rowOf(f.f1.get()), -1);
    EXPECT_EQ(f.tree.childCount(f.g1.get()), 0);
    EXPECT_EQ(f.tree.childAt(f.g1.get(), 0), nullptr);
    // With g1 gone, g2 moves up from row 1 to row 0.
    EXPECT_EQ(f.tree.rowOf(f.g2.get()), 0);
}

}  // namespace
}  // namespace ql

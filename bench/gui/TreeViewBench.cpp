// A harvest thread adds file nodes one at a time through blocking queued
// calls, as the group thread records its files, while the GUI thread shows
// the tree. A 2 ms timer on the GUI thread measures how long the event loop
// is kept from it (the longest stall); the thread's wall time over the
// number of nodes is the time per added node. The peer is a plain QTreeView
// over a QStandardItemModel fed the same rows through the same calls, each
// new row made current and scrolled to, as a view that follows every new
// node would do; the floor is the blocking call alone.
//
//   bench_tree_view [nodes]   (default 10,000; offscreen unless a display is set)

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/main/ServerTreeView.h"
#include "harvester/port/WindowPort.h"
#include "harvester/run/HarvestSession.h"
#include "harvester/tree/ServerTree.h"

namespace {

// Runs each call on the GUI thread and waits for it, as the Qt window port
// does; runOnGui does the same for the peer's rows and the bare call.
class BlockingPort : public ql::WindowPort {
  public:
    explicit BlockingPort(QObject* main) : main_(main) {}
    void postEvent(ql::PanelEvent) override {}
    void post(int) override {}
    void send(int) override {}
    void showMessageBox(const std::string&) override {}
    ql::NodePtr editTree(ql::ServerTree& tree, ql::TreeEdit edit) override {
        ql::NodePtr made;
        runOnGui([&] { made = ql::applyTreeEdit(tree, edit); });
        return made;
    }
    void editSettings(ql::SettingsOwner& owner, ql::SettingsEdit edit) override {
        runOnGui([&] { owner.editSettings(edit); });
    }
    void beep(int, int) override {}
    void runOnGui(const std::function<void()>& op) {
        if (QThread::currentThread() == main_->thread()) {
            op();
            return;
        }
        QMetaObject::invokeMethod(
            main_, [&op] { op(); }, Qt::BlockingQueuedConnection);
    }

  private:
    QObject* main_;
};

struct Result {
    double totalMs = 0;
    double longestStallMs = 0;
};

// Runs add(i) for i in 0..nodes-1 on a thread (which makes its own calls
// through port) while the event loop runs, then lets the view settle.
Result measure(QWidget& view, int nodes, const std::function<void(int)>& add) {
    view.resize(320, 640);
    view.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.elapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();

    std::atomic<bool> done{false};
    QElapsedTimer wall;
    wall.start();
    std::thread harvest([&] {
        for (int i = 0; i < nodes; i++) add(i);
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    harvest.join();
    Result r;
    r.totalMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    // The last node shown and painted belongs to the work.
    const qint64 settle = clock.elapsed();
    while (clock.elapsed() - settle < 200) QApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    // The interval itself is no stall.
    r.longestStallMs = static_cast<double>(std::max<qint64>(0, longest - 2));
    return r;
}

std::string fileName(int i) {
    static const char* kinds[] = {".jpg", ".gif", ".png", ".mp3", ".avi", ".txt"};
    return "file" + std::to_string(i) + kinds[i % 6];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int nodes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    // Ours: the session's tree, the item model and the view.
    QObject mainObject;
    BlockingPort port(&mainObject);
    ql::HarvestSession session(&port);
    ql::ServerTreeView view(session);
    ql::ServerTree& tree = session.tree();
    ql::NodePtr server = tree.addServer("news.example.com", "", "", 5);
    tree.addGroup("alt.binaries.other", server, 0, 0);
    ql::NodePtr group = tree.addGroup("alt.binaries.pictures", server, 0, 0);
    const Result ours = measure(view, nodes, [&](int i) {
        port.editTree(tree, ql::AddFileNode{fileName(i), group});
    });
    if (tree.childCount(group.get()) != nodes) {
        std::fprintf(stderr, "only %d of %d nodes arrived\n", tree.childCount(group.get()), nodes);
        return 1;
    }

    // The peer: a plain view over a standard model, following every new row.
    QStandardItemModel model;
    auto* peerServer = new QStandardItem("news.example.com");
    model.appendRow(peerServer);
    auto* peerGroup = new QStandardItem("alt.binaries.pictures");
    peerServer->appendRow(peerGroup);
    QTreeView peer;
    peer.setHeaderHidden(true);
    peer.setUniformRowHeights(true);
    peer.setModel(&model);
    peer.expandAll();
    const Result plain = measure(peer, nodes, [&](int i) {
        port.runOnGui([&] {
            auto* item = new QStandardItem(QString::fromStdString(fileName(i)));
            peerGroup->appendRow(item);
            peer.setCurrentIndex(item->index());
            peer.scrollTo(item->index());
        });
    });

    // The floor: the blocking call alone, doing nothing.
    QWidget idle;
    const Result bare = measure(idle, nodes, [&](int) { port.runOnGui([] {}); });

    std::printf("%d file nodes added from a harvest thread through blocking queued calls\n", nodes);
    std::printf(
        "ServerTreeView:            %8.1f ms in all, %7.1f us per node, longest stall %5.1f ms\n",
        ours.totalMs, ours.totalMs * 1000 / nodes, ours.longestStallMs);
    std::printf(
        "QTreeView + standard model: %7.1f ms in all, %7.1f us per node, longest stall %5.1f ms\n",
        plain.totalMs, plain.totalMs * 1000 / nodes, plain.longestStallMs);
    std::printf("the blocking call alone:    %7.1f ms in all, %7.1f us per call\n", bare.totalMs,
                bare.totalMs * 1000 / nodes);
    std::printf("ratio (ours / plain, time per node): %.2f\n", ours.totalMs / plain.totalMs);
    std::printf("target: longest stall under 50 ms: %s\n",
                ours.longestStallMs < 50 ? "met" : "MISSED");
    return 0;
}

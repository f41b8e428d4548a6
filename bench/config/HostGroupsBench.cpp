// "Host News Groups" filling with a list of many groups: how long the load
// takes and how long the event loop is held at most meanwhile, beside the
// peer that reads the file and hands the whole list to a Qt list model at once.
//
//   bench_host_groups [groups] [runs]   (default 100,000 groups, 3 runs)

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/config/GroupNamesModel.h"
#include "gui/config/HostGroupsDialog.h"
#include "newsgroup/GroupListFile.h"

namespace {

struct Measure {
    double loadMs = 0;
    double stallMs = 0;
};

// Runs the event loop until done() holds, ticking a 1 ms timer; the longest
// gap between two ticks is the longest stall. start() runs inside the loop.
Measure measure(const std::function<void()>& start, const std::function<bool()>& done) {
    Measure m;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 worst = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst = std::max(worst, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    ticker.start();
    sinceTick.start();
    clock.start();
    QTimer::singleShot(0, start);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    m.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();  // the last paint
    worst = std::max(worst, sinceTick.nsecsElapsed());
    m.stallMs = static_cast<double>(worst) / 1e6;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int groups = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

    char dir[] = "/tmp/ql-bench-groups-XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) return 1;
    std::vector<std::string> names;
    for (int i = 0; i < groups; ++i) {
        names.push_back("alt.binaries.bench." + std::to_string(100000 + i) + ".group");
    }
    const std::string server = "news.bench.example";
    if (!ql::writeGroupListFile(server, names, std::time(nullptr))) return 1;

    std::vector<Measure> ours;
    std::vector<Measure> peer;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<ql::HostGroupsDialog> dialog;
        ours.push_back(measure(
            [&] {
                dialog = std::make_unique<ql::HostGroupsDialog>(server, "", "", nullptr);
                dialog->show();
            },
            [&] {
                return dialog && !dialog->loading() &&
                       dialog->names()->rowCount() == static_cast<int>(groups);
            }));
        if (dialog) dialog->reject();
        dialog.reset();

        QListView view;
        view.setUniformItemSizes(true);  // as ours, so that only the batching differs
        QStringListModel model;
        bool loaded = false;
        peer.push_back(measure(
            [&] {
                QStringList all;
                std::ifstream in(server);
                std::string line;
                std::getline(in, line);
                std::getline(in, line);
                while (std::getline(in, line)) all << QString::fromStdString(line);
                view.setModel(&model);
                view.show();
                model.setStringList(all);
                loaded = true;
            },
            [&] { return loaded; }));
    }
    auto best = [](std::vector<Measure> v, double Measure::*field) {
        double b = v[0].*field;
        for (const Measure& m : v) b = std::min(b, m.*field);
        return b;
    };
    auto worst = [](std::vector<Measure> v, double Measure::*field) {
        double w = 0;
        for (const Measure& m : v) w = std::max(w, m.*field);
        return w;
    };
    std::printf("groups: %d, runs: %d\n", groups, runs);
    std::printf("Host News Groups: load %.0f ms (best), longest stall %.1f ms (worst run)\n",
                best(ours, &Measure::loadMs), worst(ours, &Measure::stallMs));
    std::printf("peer, one insertion: load %.0f ms (best), longest stall %.1f ms (worst run)\n",
                best(peer, &Measure::loadMs), worst(peer, &Measure::stallMs));
    std::printf("stall ratio ours/peer: %.3f\n",
                worst(ours, &Measure::stallMs) / worst(peer, &Measure::stallMs));
    ::unlink(server.c_str());
    ::rmdir(dir);
    return worst(ours, &Measure::stallMs) < 50.0 ? 0 : 3;
}

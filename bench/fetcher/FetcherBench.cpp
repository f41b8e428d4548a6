// Group-list fetch benchmark.
//
// The scripted server sends a LIST reply of N group lines (default 100 000,
// shuffled, one in ten spelled with capitals, one in twenty twice). Our
// worker connects, receives, lower-cases, sorts and writes the group-list
// file; the peer is a bare reader on a plain socket that sends the same
// command and receives the same bytes until the final ".", and does nothing
// with them. Both are timed over the same runs (best of R) and the ratio is
// printed; the worker's time is split into its steps. Last, the sort alone
// beside the linked-list insertion it replaced, on a smaller list (the
// insertion is quadratic). Besides, a NEWGROUPS fetch of 1,000 new groups
// into a list file that holds the LIST's names.
//
// Usage: bench_fetcher [groups] [runs]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <forward_list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fetcher/GroupFetcher.h"
#include "fetcher/GroupNames.h"
#include "newsgroup/GroupListFile.h"
#include "tests/support/ScriptedNntpServer.h"
#include "tests/support/TestDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ql::test::ScriptedNntpServer;

// The steady clock does not jump when the system time is set.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fixed seed gives the same list in each run. i numbers the names, and each name with i
// divisible by 20 takes two lines if there is room: 21 lines hold 20 names, and 100,000 lines hold
// 95,238. The repeated names are among those with capitals, as 20 is a multiple of 10.
std::vector<std::string> groupLines(size_t count) {
    std::mt19937 random(42);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (size_t i = 0; lines.size() < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%s.bench.group%07zu %010u %010u y",
                      i % 10 == 0 ? "Alt.Binaries" : "alt.binaries", i,
                      static_cast<unsigned>(random() % 1000000), 1u);
        lines.push_back(line);
        if (i % 20 == 0 && lines.size() < count) lines.push_back(line);
    }
    // Without the shuffle the names would arrive nearly sorted and each repeat right after its
    // twin, which would make the sort and the insertion look too fast.
    std::shuffle(lines.begin(), lines.end(), random);
    return lines;
}

// The status line and the lone dot frame the list as NNTP requires. No group line starts with a
// dot, so none has to be doubled.
std::string listReply(const std::vector<std::string>& lines) {
    std::string reply = "215 list follows\r\n";
    for (const std::string& line : lines) reply += line + "\r\n";
    return reply + ".\r\n";
}

// Records when each step began.
class StepClock : public ql::FetchStatus {
  public:
    void showStep(const std::string& text) override {
        // The lock covers the writers only. between() reads without it and is called once run()
        // has returned.
        std::lock_guard<std::mutex> guard(lock_);
        steps.emplace_back(text, Clock::now());
    }
    void showCount(const std::string&) override {}
    void showLastGroup(const std::string&) override {}
    void stopTimer() override {}
    void finished(ql::FetchOutcome result, const std::string&) override {
        std::lock_guard<std::mutex> guard(lock_);
        outcome = result;
        end = Clock::now();
    }
    // Seconds from the step "from" to the step "to", or to the end of the fetch if "to" is null or
    // was not shown. The texts must match exactly. A "from" that was not shown would count from
    // the clock's epoch, and of a step shown twice the last time counts.
    double between(const char* from, const char* to) const {
        Clock::time_point a{}, b = end;
        for (const auto& [text, at] : steps) {
            if (text == from) a = at;
            if (to != nullptr && text == to) b = at;
        }
        return std::chrono::duration<double>(b - a).count();
    }

    std::vector<std::pair<std::string, Clock::time_point>> steps;
    ql::FetchOutcome outcome = ql::FetchOutcome::Stopped;
    Clock::time_point end;

  private:
    std::mutex lock_;
};

// The peer: the same command over a plain socket, the bytes received and dropped.
double bareReceive(const std::string& reply, size_t& received) {
    ScriptedNntpServer server;
    // The server holds the reply back until the command has come, so the greeting is alone on the
    // line when the first readUntil() looks for its end.
    server.send("200 ready\r\n").expect("list\r\n").send(reply);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    std::vector<char> buffer(8192);
    std::string tail;
    auto readUntil = [&](const std::string& end) {
        // Counting starts again with each call: after the second one, received holds the reply
        // without the greeting, and main compares it with the reply's size. A connection that
        // breaks off returns early and leaves the count short.
        received = 0;
        tail.clear();
        while (true) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            received += static_cast<size_t>(n);
            tail.append(buffer.data(), static_cast<size_t>(n));
            // The end mark may be split between two reads, such as a dot in one and its CR LF in
            // the next. The last 8 bytes are enough to find it, as the longest mark has 5; a
            // longer mark would need a longer tail.
            if (tail.size() > 8) tail.erase(0, tail.size() - 8);
            if (tail.size() >= end.size() &&
                tail.compare(tail.size() - end.size(), end.size(), end) == 0) {
                return;
            }
        }
    };
    readUntil("\r\n");
    // The peer's time starts after the connection and the greeting. The worker's total includes
    // both, as its clock starts before run().
    const Clock::time_point start = Clock::now();
    (void)::send(fd, "list\r\n", 6, 0);
    readUntil("\r\n.\r\n");
    const double seconds = secondsSince(start);
    ::close(fd);
    server.finish();
    return seconds;
}

// In seconds. The total also holds what comes before the first of the three steps, so the steps
// need not add up to it.
struct WorkerTimes {
    double total = 0, fetch = 0, sort = 0, write = 0;
};

// Runs the worker on the list file of dir against the scripted server and
// times its steps; true when it wrote expectedNames names.
bool timedRun(ql::test::TestDir& dir, ScriptedNntpServer& server, const char* firstStep,
              size_t expectedNames, WorkerTimes& times) {
    StepClock steps;
    ql::FetchArguments args;
    args.server = server.address();
    ql::GroupFetcher fetcher(args, dir.file("list"), steps);
    const Clock::time_point start = Clock::now();
    ql::FetchOutcome outcome = fetcher.run();
    times.total = secondsSince(start);
    times.fetch = steps.between(firstStep, "Sorting Groups...");
    times.sort = steps.between("Sorting Groups...", "Writing File...");
    times.write = steps.between("Writing File...", nullptr);
    server.finish();
    const std::string file = ql::test::readFile(dir.file("list"));
    const size_t names = static_cast<size_t>(std::count(file.begin(), file.end(), '\n')) - 2;
    return outcome == ql::FetchOutcome::Written && names == expectedNames;
}

bool workerRun(const std::string& reply, size_t expectedNames, WorkerTimes& times) {
    ql::test::TestDir dir;
    ScriptedNntpServer server;
    server.send("200 ready\r\n").expect("list\r\n").send(reply);
    return timedRun(dir, server, "Fetching Groups...", expectedNames, times);
}

// NEWGROUPS: the list file holds the names of the LIST already; the server
// sends `fresh` new groups.
bool newGroupsRun(const std::vector<std::string>& stored, size_t fresh, WorkerTimes& times) {
    ql::test::TestDir dir;
    if (!ql::writeGroupListFile(dir.file("list"), stored, std::time(nullptr))) return false;
    const std::optional<std::string> date = ql::readGroupListStartDate(dir.file("list"));
    if (!date) return false;
    std::string reply = "231 new groups follow\r\n";
    for (size_t i = 0; i < fresh; ++i)
        reply += "alt.binaries.new.group" + std::to_string(i) + " 1 1 y\r\n";
    reply += ".\r\n";
    ScriptedNntpServer server;
    server.send("200 ready\r\n").expect("newgroups " + *date + "\r\n").send(reply);
    return timedRun(dir, server, "Updating Groups...", stored.size() + fresh, times);
}

// "last" is the end of the list, so a name above all others is appended without a search; any
// other name is looked for from the front. With b, d, a, d: b starts the list, d is appended, a
// goes in before b, and the second d is found and dropped. Insertion leaves forward_list iterators
// valid, so "last" can be kept.
std::vector<std::string> insertionSorted(const std::vector<std::string>& received) {
    std::forward_list<std::string> list;
    auto last = list.before_begin();
    for (const std::string& line : received) {
        std::string name = ql::groupNameOf(line);
        if (last != list.before_begin() && *last < name) {
            last = list.insert_after(last, name);
            continue;
        }
        auto before = list.before_begin();
        for (auto it = list.begin(); it != list.end() && *it < name; ++it) before = it;
        auto next = std::next(before);
        if (next != list.end() && *next == name) continue;
        auto added = list.insert_after(before, name);
        // True only for the first name: a later one that gets here is smaller than the last and
        // lands before it.
        if (std::next(added) == list.end()) last = added;
    }
    return {list.begin(), list.end()};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    ::unsetenv("SOCKS_SERVER");

    const std::vector<std::string> lines = groupLines(count);
    const std::string reply = listReply(lines);
    std::vector<std::string> unique = ql::mergeGroupNames({}, lines);
    std::printf("LIST reply: %zu group lines, %zu names, %.1f MB\n", lines.size(), unique.size(),
                static_cast<double>(reply.size()) / 1e6);

    double bestBare = 1e9;
    WorkerTimes best{1e9, 0, 0, 0};
    for (int run = 0; run < runs; ++run) {
        size_t received = 0;
        double bare = bareReceive(reply, received);
        if (bare < 0 || received != reply.size()) {
            std::fprintf(stderr, "bare receive failed (%zu of %zu bytes)\n", received,
                         reply.size());
            return 1;
        }
        bestBare = std::min(bestBare, bare);
        WorkerTimes times;
        if (!workerRun(reply, unique.size(), times)) {
            std::fprintf(stderr, "fetch failed or wrote the wrong number of names\n");
            return 1;
        }
        if (times.total < best.total) best = times;
    }
    std::printf("bare receive (peer):         %8.1f ms\n", bestBare * 1e3);
    std::printf("grpfetch worker, total:      %8.1f ms   (receive %.1f, sort %.1f, write %.1f)\n",
                best.total * 1e3, best.fetch * 1e3, best.sort * 1e3, best.write * 1e3);
    std::printf("ratio worker / bare receive: %8.2f   (best of %d runs)\n", best.total / bestBare,
                runs);

    WorkerTimes merged{1e9, 0, 0, 0};
    for (int run = 0; run < runs; ++run) {
        WorkerTimes times;
        if (!newGroupsRun(unique, 1000, times)) {
            std::fprintf(stderr, "NEWGROUPS fetch failed or wrote the wrong number of names\n");
            return 1;
        }
        if (times.total < merged.total) merged = times;
    }
    std::printf(
        "NEWGROUPS, %zu stored + 1000 new: %6.1f ms   (read and receive %.1f, sort %.1f, "
        "write %.1f)\n",
        unique.size(), merged.total * 1e3, merged.fetch * 1e3, merged.sort * 1e3,
        merged.write * 1e3);

    const size_t small = std::min<size_t>(lines.size(), 20000);
    const std::vector<std::string> part(lines.begin(), lines.begin() + static_cast<long>(small));
    Clock::time_point start = Clock::now();
    std::vector<std::string> sorted = ql::mergeGroupNames({}, part);
    const double sortSeconds = secondsSince(start);
    start = Clock::now();
    std::vector<std::string> inserted = insertionSorted(part);
    const double insertSeconds = secondsSince(start);
    if (sorted != inserted) {
        std::fprintf(stderr, "sort and insertion differ\n");
        return 1;
    }
    std::printf("%zu lines: sort %.1f ms, linked-list insertion %.1f ms (%.0f times slower)\n",
                small, sortSeconds * 1e3, insertSeconds * 1e3, insertSeconds / sortSeconds);
    return 0;
}

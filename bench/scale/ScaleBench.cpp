// Quarlen at today's scale, against a synthetic news server on loopback and
// beside a minimal pipelined client on the same server (16 commands in
// flight): culled articles, new files against a large repost history, and
// grpfetch on large group lists. Each measured program is a child process:
// its wall time and its peak resident memory (wait4's ru_maxrss; children
// are forked while this process is small).
//
//   bench_scale [--build DIR] [--first N] [--quick] [--culled]
//
// DIR is the build directory whose qlharvest and grpfetch are measured
// (default: this one), so that another build, an older commit's say, can be
// measured by the same bench. N is the
// first article number of every group (default 1; 5000000001 needs 64-bit
// article numbers in the programs measured). --quick: small sizes only.
// --culled: the culled articles only (for comparing builds round after round).

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/scale/PipelinedPeer.h"
#include "bench/scale/SyntheticServer.h"

namespace {

using scale::SyntheticGroup;
using scale::SyntheticServer;

constexpr uint64_t kArticlesPerGroup = 10000;  // below the walk's 15,000 a group
constexpr size_t kWindow = 16;
constexpr int kXhdrBatch = 128;  // HeaderCacheSize's default
constexpr int kTimeoutSeconds = 600;

struct Outcome {
    double seconds = 0;
    double peakMb = 0;
    int status = -1;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeFile(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Runs program in dir (stdout and stderr into dir/out.txt), killed after
// the timeout; env entries are "NAME=value".
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::vector<std::string>& env = {}) {
    Outcome o;
    std::fflush(stdout);
    const double start = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        if (!std::freopen("out.txt", "w", stdout)) _exit(127);
        ::dup2(::fileno(stdout), 2);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(kTimeoutSeconds);  // survives the exec: a hung child ends
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    o.seconds = now() - start;
    o.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// The peer in a child of its own, for its peak memory.
Outcome runPeer(int port, const std::vector<std::string>& commands) {
    Outcome o;
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return o;
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        uint64_t bytes = 0;
        const double start = now();
        bool ok = scale::runPipelined(port, commands, kWindow, bytes);
        double seconds = now() - start;
        if (::write(pipeFd[1], &seconds, sizeof seconds) != sizeof seconds) _exit(2);
        _exit(ok ? 0 : 1);
    }
    ::close(pipeFd[1]);
    if (::read(pipeFd[0], &o.seconds, sizeof o.seconds) != sizeof o.seconds) o.seconds = -1;
    ::close(pipeFd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    o.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

std::string freshDir(const std::string& root, const std::string& name) {
    const std::string dir = root + "/" + name;
    sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/out'");
    return dir;
}

// The configuration file "groups": the log on, one server, the groups
// given as "Group=" values.
void writeConfig(const std::string& dir, int port, const std::vector<std::string>& groups) {
    std::string text = "Config\n    OutputDir=" + dir + "/out/\n    PartsDir=" + dir +
                       "/\n    LogFile=" + dir + "/log\n    LoggingEnabled=1\n" +
                       "    MaxPartLines=0\n    LineCullAmount=0\n    NumServers=1\n\nServer\n    "
                       "Name=127.0.0.1:" +
                       std::to_string(port) + "\n    NumGroups=" + std::to_string(groups.size()) +
                       "\n";
    for (const std::string& g : groups) text += "    Group=" + g + "\n";
    writeFile(dir + "/groups", text);
}

long countIn(const std::string& path, const char* needle) {
    std::string command = "grep -c -F -- '" + std::string(needle) + "' '" + path + "' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    long n = 0;
    if (p != nullptr) {
        if (std::fscanf(p, "%ld", &n) != 1) n = 0;
        ::pclose(p);
    }
    return n;
}

std::vector<std::string> xhdrCommands(const SyntheticGroup& g) {
    std::vector<std::string> c{"group " + g.name + "\r\n"};
    for (uint64_t a = g.first; a <= g.last; a += kXhdrBatch) {
        const uint64_t b = std::min<uint64_t>(a + kXhdrBatch - 1, g.last);
        const std::string range = std::to_string(a) + "-" + std::to_string(b) + "\r\n";
        c.push_back("xhdr lines " + range);
        c.push_back("xhdr subject " + range);
    }
    return c;
}

void culled(const std::string& bin, const std::string& root, int port,
            const std::vector<SyntheticGroup>& groups, uint64_t articles) {
    const std::string dir = freshDir(root, "culled");
    std::vector<std::string> lines, commands;
    for (const SyntheticGroup& g : groups) {
        // Stored number first - 1: every article is new; cull size 1k: 22 lines.
        lines.push_back(g.name + "," + std::to_string(g.first - 1) + ",1k,Expanded,Include");
        for (std::string& c : xhdrCommands(g)) commands.push_back(std::move(c));
    }
    writeConfig(dir, port, lines);
    Outcome ours = runProgram(bin + "/apps/qlharvest/qlharvest", {}, dir);
    const long culledLines = countIn(dir + "/log", "Culled by group minimum");
    Outcome peer = runPeer(port, commands);
    const double a = static_cast<double>(articles);
    std::printf(
        "culled, %llu articles in %zu groups (log on): qlharvest %.2f s, %.2f us an article, "
        "peak %.1f MB (exit %d, %ld culled); pipelined client %.3f s, %.2f us, peak %.1f MB; "
        "ratio %.1f\n",
        static_cast<unsigned long long>(articles), groups.size(), ours.seconds,
        ours.seconds / a * 1e6, ours.peakMb, ours.status, culledLines, peer.seconds,
        peer.seconds / a * 1e6, peer.peakMb, ours.seconds / peer.seconds);
}

// A history of n entries with names as long as a binary group's usually are.
void writeHistory(const std::string& path, uint64_t n) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    for (uint64_t i = 0; i < n; ++i) {
        std::fprintf(
            f, "%llu 05Mar2001 Some.Show.S%02lluE%02llu.720p.WEB-DL.x264-GRP.part%03llu.rar\n",
            static_cast<unsigned long long>(1000000 + i * 7919 % 4000000),
            static_cast<unsigned long long>(i / 100000),
            static_cast<unsigned long long>(i / 1000 % 100),
            static_cast<unsigned long long>(i % 1000));
    }
    std::fclose(f);
}

struct FileRun {
    Outcome whole, idle;
    long files = 0;
    bool exact = false;  // the last file is the bytes the server encoded
};

bool sameBytes(const std::string& path, const std::string& bytes) {
    std::string got(bytes.size() + 1, '\0');
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    return got == bytes;
}

// Best of `runs` (the shortest time; the largest peak).
void keepBest(Outcome& best, const Outcome& o, int run) {
    const double peak = run == 0 ? o.peakMb : std::max(best.peakMb, o.peakMb);
    if (run == 0 || o.seconds < best.seconds) best = o;
    best.peakMb = peak;
}

std::string historyMaster(const std::string& root, uint64_t history) {
    return root + "/history" + std::to_string(history) + ".decodes";
}

// One run with 1,000 new files and one without (stored number at the last
// article: what the run costs without its files, start-up and history),
// each on a fresh copy of the history; kept in r when best so far.
void newFiles(const std::string& bin, const std::string& root, int port, const SyntheticGroup& g,
              uint64_t history, int run, FileRun& r) {
    for (int pass = 0; pass < 2; ++pass) {
        const std::string dir = freshDir(root, pass == 0 ? "files" : "idle");
        sh("cp '" + historyMaster(root, history) + "' '" + dir + "/decodes'");
        const uint64_t stored = pass == 0 ? g.first - 1 : g.last;
        writeConfig(dir, port, {g.name + "," + std::to_string(stored) + ",0k,Expanded,Include"});
        Outcome o = runProgram(bin + "/apps/qlharvest/qlharvest", {}, dir);
        if (pass == 0) {
            keepBest(r.whole, o, run);
            r.files = countIn(dir + "/log", "   Decoded \"");
            r.exact =
                sameBytes(dir + "/out/" + g.name + "/" + SyntheticServer::fileName(g.name, g.last),
                          SyntheticServer::fileBytes(g.last));
        } else {
            keepBest(r.idle, o, run);
        }
        sh("rm -rf '" + dir + "'");
    }
}

// A group with nothing new whose output directory holds `files` files,
// beside the same with an empty one: what the group's start and end cost
// in directory passes.
void groupEnd(const std::string& bin, const std::string& root, int port, const SyntheticGroup& g,
              uint64_t files) {
    Outcome best[2];
    for (int run = 0; run < 6; ++run) {
        const int full = run % 2;
        const std::string dir = freshDir(root, "groupend");
        const std::string out = dir + "/out/" + g.name;
        sh("mkdir -p '" + out + "'");
        if (full != 0) {
            for (uint64_t i = 0; i < files; ++i)
                writeFile(out + "/old" + std::to_string(i) + ".jpg", "x");
        }
        writeConfig(dir, port, {g.name + "," + std::to_string(g.last) + ",0k,Expanded,Include"});
        keepBest(best[full], runProgram(bin + "/apps/qlharvest/qlharvest", {}, dir), run / 2);
        sh("rm -rf '" + dir + "'");
    }
    std::printf(
        "group end, nothing new (best of 3 runs): output directory of %llu files %.3f s, "
        "empty %.3f s: %.3f s for the directory\n",
        static_cast<unsigned long long>(files), best[1].seconds, best[0].seconds,
        best[1].seconds - best[0].seconds);
}

void grpfetch(const std::string& bin, const std::string& root, SyntheticServer& server,
              uint64_t groups) {
    server.setListGroups(groups);
    const std::string dir = freshDir(root, "grpfetch");
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    // The fetch itself ends when the list file is renamed into place; the
    // window then stays up a while longer to show its summary.
    const std::string listFile = dir + "/" + target;
    std::atomic<bool> ended{false};
    double fetchSeconds = -1;
    const double start = now();
    std::thread watch([&] {
        struct stat st {};
        while (!ended.load()) {
            if (::stat(listFile.c_str(), &st) == 0) {
                fetchSeconds = now() - start;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    Outcome ours = runProgram(bin + "/bin/grpfetch", {target}, dir,
                              {"QT_QPA_PLATFORM=offscreen", "QL_NNTP_USER=", "QL_NNTP_PASS="});
    ended = true;
    watch.join();
    const long written = countIn(dir + "/" + target, "alt.binaries.scale.");
    Outcome peer = runPeer(server.port(), {"list\r\n"});
    const double g = static_cast<double>(groups);
    std::printf(
        "grpfetch, %llu groups: fetch %.3f s (to the list file; the run %.3f s with the "
        "summary shown), peak %.1f MB (%.0f bytes a group; exit %d, %ld written); bare receive "
        "of the LIST %.3f s, peak %.1f MB; ratio %.1f\n",
        static_cast<unsigned long long>(groups), fetchSeconds, ours.seconds, ours.peakMb,
        ours.peakMb * 1048576.0 / g, ours.status, written, peer.seconds, peer.peakMb,
        fetchSeconds / peer.seconds);
    sh("rm -rf '" + dir + "'");
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin = QL_BINARY_DIR;
    uint64_t first = 1;
    bool quick = false;
    bool culledOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--build") == 0 && i + 1 < argc) {
            bin = argv[++i];
        } else if (std::strcmp(argv[i], "--first") == 0 && i + 1 < argc) {
            first = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--culled") == 0) {
            culledOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_scale [--build DIR] [--first N] [--quick] [--culled]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<uint64_t> cullSizes =
        quick ? std::vector<uint64_t>{10000} : std::vector<uint64_t>{100000, 1000000};
    const std::vector<uint64_t> histories =
        quick ? std::vector<uint64_t>{0, 1000} : std::vector<uint64_t>{0, 1000, 100000, 1000000};
    const std::vector<uint64_t> listSizes =
        quick ? std::vector<uint64_t>{10000} : std::vector<uint64_t>{100000, 1000000};
    const uint64_t newCount = quick ? 200 : 1000;

    std::vector<SyntheticGroup> all;
    std::vector<std::vector<SyntheticGroup>> cullGroups;
    for (uint64_t size : cullSizes) {
        std::vector<SyntheticGroup> set;
        for (uint64_t done = 0, k = 0; done < size; done += kArticlesPerGroup, ++k) {
            const uint64_t n = std::min(kArticlesPerGroup, size - done);
            set.push_back({"scale.cull" + std::to_string(size) + "." + std::to_string(k),
                           SyntheticGroup::Kind::small, first, first + n - 1});
        }
        all.insert(all.end(), set.begin(), set.end());
        cullGroups.push_back(std::move(set));
    }
    const SyntheticGroup files{"scale.files", SyntheticGroup::Kind::file, first,
                               first + newCount - 1};
    all.push_back(files);
    SyntheticServer server(all);

    char rootTemplate[] = "/tmp/ql-bench-scale.XXXXXX";
    const std::string root = ::mkdtemp(rootTemplate);
    std::printf("programs of %s; first article %llu; server on port %d\n", bin.c_str(),
                static_cast<unsigned long long>(first), server.port());

    for (size_t i = 0; i < cullSizes.size(); ++i)
        culled(bin, root, server.port(), cullGroups[i], cullSizes[i]);
    if (culledOnly) {
        if (std::getenv("QL_BENCH_KEEP") == nullptr) sh("rm -rf '" + root + "'");
        return 0;
    }

    std::vector<std::string> fileCommands{"group " + files.name + "\r\n"};
    for (uint64_t n = files.first; n <= files.last; ++n) {
        fileCommands.push_back("head " + std::to_string(n) + "\r\n");
        fileCommands.push_back("body " + std::to_string(n) + "\r\n");
    }
    Outcome peer = runPeer(server.port(), fileCommands);
    std::printf(
        "new files (best of %d runs, the histories in turn), %llu single-part yEnc articles of "
        "4,000 bytes: pipelined "
        "client (HEAD and "
        "BODY) %.3f s, %.1f us a file, peak %.1f MB\n",
        quick ? 1 : 5, static_cast<unsigned long long>(newCount), peer.seconds,
        peer.seconds / static_cast<double>(newCount) * 1e6, peer.peakMb);
    double emptyPerFile = 0, emptyWhole = 0, emptyIdlePeak = 0;
    // The histories take turns, run after run, so that a change in the
    // machine's load meets all of them.
    const int runs = quick ? 1 : 5;
    std::vector<FileRun> results(histories.size());
    for (uint64_t h : histories) writeHistory(historyMaster(root, h), h);
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < histories.size(); ++i) {
            newFiles(bin, root, server.port(), files, histories[i], run, results[i]);
        }
    }
    for (size_t i = 0; i < histories.size(); ++i) {
        const uint64_t h = histories[i];
        const FileRun& r = results[i];
        const double perFile = (r.whole.seconds - r.idle.seconds) / static_cast<double>(newCount);
        if (h == 0) {
            emptyPerFile = perFile;
            emptyWhole = r.whole.seconds;
            emptyIdlePeak = r.idle.peakMb;
        }
        std::printf(
            "  history %7llu: run %.3f s (exit %d, %ld new%s), without files %.3f s; %.3f ms a "
            "file, %.2f x the empty history's (whole run %.2f x); peak %.1f MB, start-up "
            "%.1f MB",
            static_cast<unsigned long long>(h), r.whole.seconds, r.whole.status, r.files,
            r.exact ? "" : ", LAST FILE WRONG", r.idle.seconds, perFile * 1e3,
            perFile / emptyPerFile, r.whole.seconds / emptyWhole, r.whole.peakMb, r.idle.peakMb);
        if (h > 0) {
            std::printf(" (%.0f bytes an entry)",
                        (r.idle.peakMb - emptyIdlePeak) * 1048576.0 / static_cast<double>(h));
        }
        std::printf("; %.1f x the client a file\n",
                    perFile / (peer.seconds / static_cast<double>(newCount)));
    }

    groupEnd(bin, root, server.port(), files, quick ? 10000 : 100000);
    for (uint64_t g : listSizes) grpfetch(bin, root, server, g);
    if (std::getenv("QL_BENCH_KEEP") == nullptr) sh("rm -rf '" + root + "'");
    return 0;
}

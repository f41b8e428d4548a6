// Parts store and filter benchmark.
//
// 1. Stores and completes posts of 10 parts arriving interleaved while
//    unrelated parts wait in the index, and reports the time per stored part
//    at 1,000, 5,000 and 20,000 waiting parts: the index is read once, at the
//    first store (timed on its own), and then kept in memory, so the cost of
//    the later stores should not grow with the waiting parts. The peer is GNU
//    sed -i deleting one record from a copy of the same index: one read-all,
//    write-a-new-file, rename-over pass, done by a program.
// 2. Matches headers against a filter file of 50 lines, 10 of them regular
//    expressions, and reports headers per second beside GNU grep -E
//    searching the same subject and sender lines for the same 50 patterns.
//
// Usage: bench_multipart [posts]   (default 2000 posts of 10 parts)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/headers/FilterList.h"
#include "harvester/multipart/PartRecord.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program and waits for it; false when it cannot be run or fails.
bool run(std::vector<std::string> args, const std::string& output = "") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // grep: 1 = nothing matched
}

class Store {
  public:
    explicit Store(const std::string& root) : partsDir_(root + "/") {
        std::filesystem::remove_all(partsDir_ + "parts");
        ql::makeDirectory(ql::partsDirectory(partsDir_));
    }

    // An index of count unrelated waiting parts (their files are never read).
    void addWaiting(int count) {
        std::string index;
        for (int i = 0; i < count; ++i) {
            index += ql::formatPartRecord(
                now_, 1 + i % 7, 40, ql::format("%011d", i),
                ql::format("Unrelated post %d - movie.part%02d.rar ", i / 7, i % 7));
        }
        std::FILE* file = std::fopen(ql::partsIndexPath(partsDir_).c_str(), "a");
        std::fwrite(index.data(), 1, index.size(), file);
        std::fclose(file);
    }

    // Stores posts of 10 parts; each window of 20 posts arrives shuffled.
    // Returns seconds per stored part.
    double storePosts(int posts, int firstPost) {
        std::mt19937 random(42);
        const std::string body(4000, 'y');
        // A store of its own, as a new process has: its first part reads the index.
        store_ = std::make_unique<ql::PartsStore>(partsDir_);
        auto start = Clock::now();
        int stored = 0;
        for (int w = 0; w < posts; w += 20) {
            std::vector<std::pair<int, int>> arrivals;
            for (int p = w; p < std::min(posts, w + 20); ++p) {
                for (int n = 1; n <= 10; ++n) arrivals.emplace_back(firstPost + p, n);
            }
            std::shuffle(arrivals.begin(), arrivals.end(), random);
            for (auto [post, n] : arrivals) {
                ql::ArticleHeader header(ql::format(
                    "Lines: 60\r\nSubject: Holiday %d - photos.rar yEnc (%d/10)\r\n", post, n));
                auto joined = store_->storePart(header, body, completedA_, completedB_, 3, now_);
                if (joined && joined->size() != 10 * body.size() + 5) std::abort();
                if (++stored == 1) first_ = secondsSince(start);
            }
        }
        return stored > 1 ? (secondsSince(start) - first_) / (stored - 1) : first_;
    }

    // Seconds of the first part stored by storePosts: it reads the index.
    double first() const { return first_; }

    long completed() const { return completedA_; }
    std::string indexPath() const { return ql::partsIndexPath(partsDir_); }

  private:
    std::string partsDir_;
    std::unique_ptr<ql::PartsStore> store_;
    long now_ = static_cast<long>(std::time(nullptr));
    long completedA_ = 0;
    long completedB_ = 0;
    double first_ = 0;
};

// Seconds for sed -i to drop one record from a copy of the index (median of runs).
double sedPass(const std::string& indexPath, const std::string& dir, int runs) {
    std::vector<double> times;
    const std::string copy = dir + "/index.copy";
    for (int i = 0; i < runs; ++i) {
        std::filesystem::copy_file(indexPath, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        auto start = Clock::now();
        if (!run({"sed", "-i", "/^Unrelated post 3 /d", copy})) return 0;
        times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void storeBenchmark(const std::string& root, int posts) {
    std::printf(
        "Parts store: posts of 10 parts of 4000 bytes, arriving shuffled in windows of 20\n");
    {
        Store store(root);
        store.addWaiting(5000);
        auto start = Clock::now();
        double perPart = store.storePosts(posts, 0);
        std::printf(
            "  %d posts with 5,000 unrelated parts waiting: %.1f s, %.0f us per stored part, "
            "%ld joined\n",
            posts, secondsSince(start), perPart * 1e6, store.completed());
        if (store.completed() != posts) std::printf("  ERROR: not every post was joined once\n");
    }
    {
        Store empty(root);
        empty.addWaiting(1);
        std::printf("  sed -i on an index of 1 record (its start-up): %.0f us\n",
                    sedPass(empty.indexPath(), root, 21) * 1e6);
    }
    std::printf("  %-16s %18s %18s %18s %8s\n", "waiting parts", "first store (us)",
                "us per stored part", "sed -i pass (us)", "ratio");
    double atThousand = 0, atTwentyThousand = 0;
    for (int waiting : {1000, 5000, 20000}) {
        Store store(root);
        store.addWaiting(waiting);
        double perPart = store.storePosts(200, 1000000 + waiting);
        double sed = sedPass(store.indexPath(), root, 21);
        if (waiting == 1000) atThousand = perPart;
        if (waiting == 20000) atTwentyThousand = perPart;
        std::printf("  %-16d %18.0f %18.0f %18.0f %8.2f\n", waiting, store.first() * 1e6,
                    perPart * 1e6, sed * 1e6, sed > 0 ? perPart / sed : 0.0);
    }
    std::printf("  cost per stored part at 20,000 waiting / at 1,000: %.2f\n",
                atThousand > 0 ? atTwentyThousand / atThousand : 0.0);
}

void filterBenchmark(const std::string& root) {
    // 50 lines: 20 plain exclusions, 10 quoted exclusions, 10 includes, 10 expressions.
    std::vector<std::string> lines, patterns;
    for (int i = 0; i < 20; ++i) lines.push_back(ql::format("spamword%02d", i));
    for (int i = 0; i < 10; ++i) lines.push_back(ql::format("\"unwanted poster %d", i));
    for (int i = 0; i < 10; ++i) lines.push_back(ql::format("+wanted%02d", i));
    const char* expressions[] = {"*[a-z]+pic[0-9]+",     "^sample[0-9]*\\.",
                                 "*(jpg|png|gif)$",      "^^re: .*spam",
                                 "*holiday [0-9]{4}",    "^x{3,}",
                                 "*part[0-9]+\\.rar",    "^(free|cheap) .*",
                                 "*\\[[0-9]+/[0-9]+\\]", "^@(spam|junk)\\.example"};
    for (const char* e : expressions) lines.push_back(e);
    std::string filterText;
    for (const auto& l : lines) {
        filterText += l + "\n";
        std::string p =
            (l[0] == '"' || l[0] == '+' || l[0] == '*' || l[0] == '^') ? l.substr(1) : l;
        patterns.push_back(p);
    }
    std::string filterFile = root + "/filters";
    std::string patternFile = root + "/patterns";
    std::string fieldFile = root + "/fields";
    std::FILE* f = std::fopen(filterFile.c_str(), "w");
    std::fputs(filterText.c_str(), f);
    std::fclose(f);
    f = std::fopen(patternFile.c_str(), "w");
    for (const auto& p : patterns) std::fprintf(f, "%s\n", p.c_str());
    std::fclose(f);

    const int headers = 20000;
    std::vector<std::string> texts;
    std::string fields;
    for (int i = 0; i < headers; ++i) {
        std::string subject = ql::format("Some Holiday Video %d - movie.part%02d.rar yEnc (%d/%d)",
                                         i, i % 50, 1 + i % 30, 30);
        std::string from = ql::format("Poster %d <poster%d@news.example.net>", i % 97, i % 97);
        texts.push_back("Lines: 5000\r\nSubject: " + subject + "\r\nFrom: " + from + "\r\n");
        fields += ql::lowerAscii(subject) + "\n" + ql::lowerAscii(from) + "\n";
    }
    f = std::fopen(fieldFile.c_str(), "w");
    std::fwrite(fields.data(), 1, fields.size(), f);
    std::fclose(f);

    ql::FilterList list;
    ql::loadFilters(filterFile, list);
    auto start = Clock::now();
    long decided = 0;
    for (const auto& t : texts) decided += ql::matchFilters(ql::ArticleHeader(t), list) != 0;
    double ours = secondsSince(start);

    double grep = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto g = Clock::now();
        if (!run({"grep", "-c", "-E", "-f", patternFile, fieldFile})) grep = 0;
        grep = std::min(grep, secondsSince(g));
    }
    std::printf("\nFilters: %d lines (%d regular expressions), %d headers, %ld decided\n",
                list.count(), 10, headers, decided);
    std::printf(
        "  ours: %.0f headers/s   grep -E -f (subject and sender lines): %.0f headers/s"
        "   ratio ours/grep %.3f\n",
        headers / ours, grep > 0 ? headers / grep : 0.0,
        grep > 0 ? (headers / ours) / (headers / grep) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int posts = argc > 1 ? std::atoi(argv[1]) : 2000;
    char root[] = "/tmp/ql-bench-multipart-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    storeBenchmark(root, posts);
    filterBenchmark(root);
    std::filesystem::remove_all(root);
    return 0;
}

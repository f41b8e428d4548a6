// Body and header download from a local news server: a serial PipelinedFetch beside a
// raw reader of the same socket protocol that only counts bytes, in one run.
//
//   bench_nntp generate DIR BODY_GROUP HEADER_GROUP   article files to post
//   bench_nntp run HOST:PORT BODY_GROUP HEADER_GROUP [nntps://HOST:PORT]
//                                                     the comparison; with a
//                                                     TLS reader of the same
//                                                     articles, getBody over
//                                                     TLS beside plain too
//
// bench/nntp/run.sh does both around a private INN (tests/support/peers.sh).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"
#include "platform/Resolver.h"

namespace {

constexpr int kBodyArticles = 200;
// The same count serves as the Lines header of the generated articles and as the line count passed
// to getBody, so generate and run must be built with the same value. Each line is 128 bytes plus a
// newline in the file: 7800 * 129 = 1,006,200 bytes per body.
constexpr int kBodyLines = 7800;  // 128-byte lines: about 1 MB per body, 200 MB in all
constexpr int kHeaderArticles = 5000;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- article files -------------------------------------------------------------

void writeArticle(const std::string& path, const std::string& group, const std::string& id,
                  const std::string& subject, const std::string& body, int lines) {
    std::ofstream out(path, std::ios::binary);
    // The article starts with its headers, and the blank line made by the final two newlines
    // separates them from the body. The caller must pass a line count that matches the body, as
    // nothing here counts it.
    out << "Path: ql-bench!not-for-mail\nFrom: Bench <b@ql.bench>\nNewsgroups: " << group
        << "\nSubject: " << subject << "\nMessage-ID: " << id
        << "\nDate: Tue, 22 Dec 2026 12:00:00 +0000\nLines: " << lines << "\n\n"
        << body;
}

int generate(const std::string& dir, const std::string& bodyGroup, const std::string& headerGroup) {
    // A fixed seed, with the engine's output used directly instead of through a library
    // distribution, gives the same bodies on every run. The Message-IDs do change, because they
    // carry the process id; a news server refuses an ID it already holds.
    std::mt19937 random(12345);
    // yEnc-like lines: printable bytes, some lines starting with a dot.
    for (int a = 0; a < kBodyArticles; ++a) {
        std::string body;
        body.reserve(static_cast<size_t>(kBodyLines) * 129);
        for (int l = 0; l < kBodyLines; ++l) {
            std::string line(128, ' ');
            // random() % 94 is 0 to 93, so the bytes run from 33 ('!') to 126 ('~'). No space, CR
            // or LF can appear inside a line, which keeps every line exactly 128 bytes long.
            for (char& c : line) c = static_cast<char>(33 + random() % 94);
            if (l % 97 == 0) line[0] = '.';
            body += line + "\n";
        }
        writeArticle(dir + "/body-" + std::to_string(a), bodyGroup,
                     "<body" + std::to_string(a) + "." + std::to_string(::getpid()) + "@ql.bench>",
                     "bench body " + std::to_string(a), body, kBodyLines);
    }
    for (int a = 0; a < kHeaderArticles; ++a) {
        writeArticle(dir + "/head-" + std::to_string(a), headerGroup,
                     "<head" + std::to_string(a) + "." + std::to_string(::getpid()) + "@ql.bench>",
                     "bench header article " + std::to_string(a) + " (1/1) \"file.bin\" yEnc",
                     "a short body\n", 1);
    }
    return 0;
}

// ---- the raw reader ------------------------------------------------------------

// A plain NNTP reader: blocking socket, TCP_NODELAY and TCP_QUICKACK after
// every receive (as any reader that wants small replies fast must), receives
// of receiveSize bytes, and the end of a reply found by looking at its last
// bytes only. With 8192-byte receives it follows the same socket rules as
// NntpClient; with 65536 it is the plain floor.
class RawReader {
  public:
    // Connects and consumes the greeting, so a constructed reader is ready for its first command.
    // receiveSize must not exceed the 65536 bytes of buffer_. A failed connection ends the
    // program, since a benchmark without its peer has no result.
    RawReader(const sockaddr_in& addr, size_t receiveSize) : receiveSize_(receiveSize) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        // The server speaks first. If the greeting stayed unread, it would be taken for the reply
        // to the first command, and each later reply would be read one command late.
        readReply(false);
    }
    ~RawReader() { ::close(fd_); }
    // The command must include its own CRLF. Commands are a few dozen bytes, so a short send is
    // treated as a failure and not continued.
    void send(const std::string& command) {
        if (::send(fd_, command.data(), command.size(), 0) !=
            static_cast<ssize_t>(command.size())) {
            std::perror("send");
            std::exit(1);
        }
    }
    // Reads one reply (a status line, and the data up to ".\r\n" when
    // multiLine and the status begins with 2); returns its bytes.
    size_t readReply(bool multiLine) {
        // Callers must have one command outstanding at a time: whatever arrives in the final
        // receive is counted into this reply, and no bytes are kept for the next one. The total
        // covers the status line, the data and the terminator.
        size_t total = 0;
        char tail[5] = {0, 0, 0, 0, 0};
        bool statusSeen = false;
        bool data = false;
        while (true) {
            ssize_t n = ::recv(fd_, buffer_, receiveSize_, 0);
            if (n <= 0) {
                std::fprintf(stderr, "raw reader: connection lost\n");
                std::exit(1);
            }
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            size_t got = static_cast<size_t>(n);
            if (!statusSeen) {
                const char* lf = static_cast<const char*>(std::memchr(buffer_, '\n', got));
                if (lf != nullptr) {
                    statusSeen = true;
                    // A refusal such as a 4xx status has no data after it, so waiting for the
                    // final dot would block forever. Such a reply ends with its status line, like
                    // the single-line replies.
                    data = multiLine && buffer_[0] == '2';
                    // This receive has not been added to total yet, hence the sum.
                    if (!data) return total + got;
                }
            }
            total += got;
            // Keep the last five bytes seen to spot "\r\n.\r\n" across receives.
            if (got >= 5) {
                std::memcpy(tail, buffer_ + got - 5, 5);
            } else {
                // A short receive shifts the old bytes left and appends the new ones. With got =
                // 2, tail[2..4] moves to tail[0..2] and the two new bytes land in tail[3..4].
                std::memmove(tail, tail + got, 5 - got);
                std::memcpy(tail + 5 - got, buffer_, got);
            }
            // Dots at the start of data lines are doubled, so a lone dot between line ends can
            // only be the terminator. The tail also takes in the status line, so an empty body is
            // recognised too: the CRLF of the status supplies the first two bytes of the pattern.
            if (data && std::memcmp(tail, "\r\n.\r\n", 5) == 0) return total;
        }
    }

  private:
    int fd_ = -1;
    size_t receiveSize_;
    char buffer_[65536];
};

// ---- measurements --------------------------------------------------------------

struct Range {
    // Both ends are inclusive, so a range holds last - first + 1 articles.
    long first = 0;
    long last = 0;
};

// Besides returning the range, this selects the group on the client's connection. The fetches are
// given a connection and bare article numbers, which NNTP interprets within the selected group, so
// this call must come first.
Range selectGroup(ql::NntpClient& client, const std::string& group) {
    std::unique_ptr<ql::NewsGroup> g = client.setGroup(group.c_str());
    if (!g) {
        std::fprintf(stderr, "cannot select %s\n", group.c_str());
        std::exit(1);
    }
    return {g->first(), g->last()};
}

double ourBodies(const std::string& server, const std::string& group, size_t& bytes) {
    ql::NntpClient client(server.c_str());
    if (client.open() != 1) std::exit(1);
    Range r = selectGroup(client, group);
    // Serial: one BODY at a time, as the raw reader sends them.
    ql::PipelinedFetch fetch(client.connection(), true, nullptr);
    // Reset here because the caller reuses one variable for several passes. The clock starts after
    // connecting and selecting the group, so neither is part of the rate.
    bytes = 0;
    auto start = Clock::now();
    for (long a = r.first; a <= r.last; ++a) {
        std::optional<std::string> body = fetch.getBody(
            a, kBodyLines, [](int, int, float) { return 1; }, 0.0);
        // One failed article ends the whole run, so the range must have no gaps.
        if (!body) std::exit(1);
        // The size has to be read before the next line hands the string over; body must not be
        // used after that.
        bytes += body->size();
        fetch.recycle(std::move(*body));
    }
    return seconds(start);
}

double rawBodies(const sockaddr_in& addr, const std::string& group, Range r, size_t receiveSize,
                 size_t& bytes) {
    RawReader raw(addr, receiveSize);
    raw.send("group " + group + "\r\n");
    raw.readReply(false);
    bytes = 0;
    auto start = Clock::now();
    for (long a = r.first; a <= r.last; ++a) {
        raw.send("body " + std::to_string(a) + "\r\n");
        // Counts wire bytes, including status lines, doubled dots and terminators, whereas
        // ourBodies counts the size of the returned bodies. The report therefore prints both
        // totals.
        bytes += raw.readReply(true);
    }
    return seconds(start);
}

double ourHeaders(const std::string& server, const std::string& group, long& articles) {
    ql::NntpClient client(server.c_str());
    if (client.open() != 1) std::exit(1);
    Range r = selectGroup(client, group);
    ql::PipelinedFetch fetch(client.connection(), true, nullptr);
    // Must equal the batch of 16 in rawHeaders, or the two sides would make different numbers of
    // round trips.
    fetch.setXhdrBatchSize(16);
    articles = 0;
    auto start = Clock::now();
    for (long a = r.first; a <= r.last; ++a) {
        if (!fetch.getHeader(a) || !fetch.getLongHead(a)) std::exit(1);
        ++articles;
    }
    return seconds(start);
}

double rawHeaders(const sockaddr_in& addr, const std::string& group, Range r) {
    RawReader raw(addr, 8192);
    raw.send("group " + group + "\r\n");
    raw.readReply(false);
    auto start = Clock::now();
    for (long a = r.first; a <= r.last; ++a) {
        // With first = 1, articles 1, 17, 33 and so on each open a batch of 16. For 5000 articles
        // that is 313 batches with two XHDR commands each, plus 5000 HEADs. The last range,
        // 4993-5008, runs past the end of the group, and the server answers for the articles that
        // exist.
        if ((a - r.first) % 16 == 0) {
            std::string range = std::to_string(a) + "-" + std::to_string(a + 15) + "\r\n";
            raw.send("xhdr lines " + range);
            raw.readReply(true);
            raw.send("xhdr subject " + range);
            raw.readReply(true);
        }
        raw.send("head " + std::to_string(a) + "\r\n");
        raw.readReply(true);
    }
    return seconds(start);
}

int run(const std::string& server, const std::string& bodyGroup, const std::string& headerGroup,
        const std::string& tlsServer) {
    std::string host;
    uint16_t port = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!ql::splitHostPort(server, host, port) || !ql::resolveIPv4(host, addr.sin_addr)) {
        std::fprintf(stderr, "bad server %s\n", server.c_str());
        return 1;
    }
    // Port 0 means the address named none, and 119 is the standard NNTP port.
    addr.sin_port = htons(port != 0 ? port : 119);
    Range bodies;
    {
        // The raw reader does not parse the GROUP reply, so the ranges are learned here through a
        // client of their own. ourBodies and ourHeaders ask for the range again, so the groups
        // must not change during the run if both sides are to read the same articles.
        ql::NntpClient probe(server.c_str());
        if (probe.open() != 1) return 1;
        bodies = selectGroup(probe, bodyGroup);
    }
    Range headers;
    {
        ql::NntpClient probe(server.c_str());
        if (probe.open() != 1) return 1;
        headers = selectGroup(probe, headerGroup);
    }

    // Best of several rounds each, alternating, so that neither side gets a warmer cache.
    double ours = 0, raw = 0, plain = 0, tls = 0;
    size_t ourBytes = 0, rawBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        size_t b = 0;
        double t = rawBodies(addr, bodyGroup, bodies, 65536, b);
        // Rates are decimal megabytes per second, and the highest round is kept: 200 MB in 0.5 s
        // gives 400.
        plain = std::max(plain, static_cast<double>(b) / t / 1e6);
        t = rawBodies(addr, bodyGroup, bodies, 8192, b);
        raw = std::max(raw, static_cast<double>(b) / t / 1e6);
        rawBytes = b;
        t = ourBodies(server, bodyGroup, b);
        ours = std::max(ours, static_cast<double>(b) / t / 1e6);
        // Saved before the TLS pass below overwrites b.
        ourBytes = b;
        if (!tlsServer.empty()) {
            t = ourBodies(tlsServer, bodyGroup, b);
            tls = std::max(tls, static_cast<double>(b) / t / 1e6);
        }
    }
    std::printf("bodies: %ld articles, %.1f MB of body text (%.1f MB on the wire), best of %d\n",
                bodies.last - bodies.first + 1, static_cast<double>(ourBytes) / 1e6,
                static_cast<double>(rawBytes) / 1e6, kRounds);
    std::printf("  raw reader, 64 KB receives             %6.0f MB/s\n", plain);
    std::printf("  raw reader, 8 KB receives + quick-ack  %6.0f MB/s  (the floor)\n", raw);
    std::printf("  serial PipelinedFetch::getBody         %6.0f MB/s\n", ours);
    std::printf("  ratio to the floor                     %6.0f %%  (target >= 70 %%)\n",
                100.0 * ours / raw);
    std::printf("  ratio to 64 KB receives                %6.0f %%\n", 100.0 * ours / plain);
    if (!tlsServer.empty()) {
        std::printf("  serial getBody over TLS                %6.0f MB/s  (%s)\n", tls,
                    tlsServer.c_str());
        std::printf("  TLS beside plain getBody               %6.0f %%\n", 100.0 * tls / ours);
    }

    double ourRate = 0, rawRate = 0;
    long articles = 0;
    for (int round = 0; round < kRounds; ++round) {
        double t = rawHeaders(addr, headerGroup, headers);
        rawRate = std::max(rawRate, static_cast<double>(headers.last - headers.first + 1) / t);
        t = ourHeaders(server, headerGroup, articles);
        // The article count equals the size of the range used for the raw rate above, because
        // ourHeaders exits at the first article it cannot fetch.
        ourRate = std::max(ourRate, static_cast<double>(articles) / t);
    }
    std::printf("headers: %ld articles, XHDR batches of 16 and HEAD for each\n", articles);
    std::printf("  raw reader           %8.0f articles/s\n", rawRate);
    std::printf("  getHeader+getLongHead %7.0f articles/s\n", ourRate);
    std::printf("  ratio                %8.0f %%\n", 100.0 * ourRate / rawRate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "generate") return generate(argv[2], argv[3], argv[4]);
    // The optional sixth argument adds the TLS pass; without it that pass and its report lines are
    // skipped.
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "run")
        return run(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
    std::fprintf(stderr,
                 "usage: %s generate DIR BODY_GROUP HEADER_GROUP\n"
                 "       %s run HOST:PORT BODY_GROUP HEADER_GROUP [nntps://HOST:PORT]\n",
                 argv[0], argv[0]);
    return 2;
}

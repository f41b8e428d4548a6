// Peak memory of one large article: qlharvest fetches and decodes a single
// yEnc article of MEGABYTES (default 300) from a small NNTP responder on
// loopback, and its peak resident memory (wait4's ru_maxrss) is set against
// the article's size. The peer is the size itself: a harvester must hold
// the article once; the target is at most 1.5 times it.
//
//   bench_article_memory [MEGABYTES] [QLHARVEST] [LINES]
//
// LINES is the Lines header the responder announces (default: the true
// count); a wrong one shows the download without its size estimate.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

// yEnc lines of 128 characters with the escapes every encoder makes.
std::string yencBody(const std::string& data, const std::string& name) {
    std::string out =
        "=ybegin line=128 size=" + std::to_string(data.size()) + " name=" + name + "\r\n";
    out.reserve(data.size() + data.size() / 40 + 1024);
    // Counts encoded characters, so an escaped byte takes two columns.
    size_t column = 0;
    for (unsigned char b : data) {
        // The sum wraps at 256: byte 214 becomes 0 and byte 19 becomes '=' (61), both of which
        // need an escape.
        unsigned char o = static_cast<unsigned char>(b + 42);
        // NUL, LF, CR and '=' are escaped anywhere; dot, tab and space here only at the start of a
        // line. No data line can thus begin with a dot, which serve() relies on when it sends the
        // body as it is.
        bool escape = o == 0 || o == '\n' || o == '\r' || o == '=' ||
                      (column == 0 && (o == '.' || o == '\t' || o == ' '));
        if (escape) {
            out += '=';
            // The escaped 0 goes out as "=@" and the escaped '=' as "=}".
            o = static_cast<unsigned char>(o + 64);
            ++column;
        }
        out += static_cast<char>(o);
        // An escape pair that starts in the last column takes the count to 129, hence >= and not
        // ==.
        if (++column >= 128) {
            // A blank at the end of a full line is escaped after the fact, which makes the line
            // one character longer: a space becomes "=`". The second character of an escape pair
            // is never a blank, so no pair is escaped twice.
            if (out.back() == ' ' || out.back() == '\t') {
                char last = out.back();
                out.back() = '=';
                out += static_cast<char>(last + 64);
            }
            out += "\r\n";
            column = 0;
        }
    }
    if (column != 0) out += "\r\n";
    out += "=yend size=" + std::to_string(data.size()) + "\r\n";
    return out;
}

// Counts the =ybegin and =yend lines too. Escaping keeps raw LF bytes out of the data, so each one
// found is a line end.
long lineCount(const std::string& text) {
    long n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// pending carries bytes received beyond the current line over to the next call, so the caller must
// keep it for the whole connection. The line is returned with its newline.
bool readLine(int fd, std::string& pending, std::string& line) {
    while (true) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            return true;
        }
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<size_t>(got));
    }
}

void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// One group of one article; XHDR refused, so HEAD gives the header.
void serve(int listener, const std::string& body, long lines) {
    const std::string head =
        "221 1 <big@bench>\r\nSubject: big.bin yEnc\r\nFrom: bench@example.com"
        "\r\nLines: " +
        std::to_string(lines) + "\r\n.\r\n";
    // Connections are served one after another; a second client waits in the listen queue until
    // the first has closed.
    while (true) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        sendAll(fd, "200 bench responder ready\r\n");
        std::string pending, line;
        while (readLine(fd, pending, line)) {
            if (line.rfind("group ", 0) == 0) {
                sendAll(fd, "211 1 1 1 alt.bench\r\n");
            } else if (line.rfind("xhdr", 0) == 0) {
                sendAll(fd, "500 no\r\n");
            } else if (line.rfind("head", 0) == 0) {
                sendAll(fd, head);
            } else if (line.rfind("body", 0) == 0) {
                sendAll(fd, "222 1 <big@bench>\r\n");
                // Needs no dot-stuffing, as no line starts with a dot. The body ends in CRLF, so
                // the dot line sent next completes the terminator.
                sendAll(fd, body);
                sendAll(fd, ".\r\n");
            } else {
                sendAll(fd, "500 what?\r\n");
            }
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 300;
    std::string program =
        argc > 2 ? argv[2] : std::string(QL_BINARY_DIR) + "/apps/qlharvest/qlharvest";
    // The child changes directory before the exec, so a relative path has to be made absolute
    // first.
    if (char* real = ::realpath(program.c_str(), nullptr)) {
        program = real;
        std::free(real);
    }
    char dirTemplate[] = "/tmp/ql-bench-memory.XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    // The child is forked while this process is still small: the kernel's
    // peak of a child counts what it had before its exec.
    int go[2];
    // The child waits on this pipe until the article, the listener and the configuration are
    // ready.
    if (::pipe(go) != 0) return 1;
    // Output still buffered here would be copied into the child and written a second time by its
    // freopen.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        char byte = 0;
        // The child has closed its own write end, so if the parent returns early this read sees
        // end of file and the child exits instead of hanging.
        if (::read(go[0], &byte, 1) != 1) _exit(126);
        if (::chdir(dir.c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(go[0]);
    // Megabytes here are units of 2^20: 300 gives 314,572,800 bytes, a multiple of 8, so the loop
    // below fills the whole string.
    std::string data(static_cast<size_t>(megabytes) << 20, '\0');
    // The fixed seed gives the same article, and so the same escapes, on every run of one size.
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        uint64_t v = random();
        std::memcpy(&data[i], &v, 8);
    }
    const std::string body = yencBody(data, "big.bin");
    const long lines = lineCount(body);
    const long announced = argc > 3 ? std::atol(argv[3]) : lines;
    const double articleMb = static_cast<double>(body.size()) / (1 << 20);

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind picks a free port; getsockname writes it back into the same
    // structure for the configuration below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    // std::cref spares a second copy of the body, which lives in main until the process ends.
    std::thread(serve, listener, std::cref(body), announced).detach();

    const std::string groups =
        "Config\n    OutputDir=" + dir + "/out\n    PartsDir=" + dir + "/\n    LogFile=" + dir +
        "/log\n    LoggingEnabled=1\n" +
        "    MaxPartLines=0\n    NumServers=1\n\nServer\n    Name=127.0.0.1:" +
        std::to_string(ntohs(address.sin_port)) +
        "\n    NumGroups=1\n    Group=alt.bench,0,0k,Expanded,Include\n";
    ::mkdir((dir + "/out").c_str(), 0755);
    if (FILE* f = std::fopen((dir + "/groups").c_str(), "w")) {
        std::fputs(groups.c_str(), f);
        std::fclose(f);
    }
    std::printf("article: %.1f MB of yEnc (%ld lines, %ld announced), %ld MB decoded\n", articleMb,
                lines, announced, megabytes);
    std::fflush(stdout);
    // Releases the child, now that it can find both its configuration and a listening server.
    if (::write(go[1], "g", 1) != 1) return 1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the child's usage, not that of this process, which holds the data and the
    // encoded body itself. Linux gives ru_maxrss in KiB, so this has the same unit as articleMb.
    const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

    std::string out;
    if (FILE* f = std::fopen((dir + "/out/alt.bench/big.bin").c_str(), "rb")) {
        // One byte more than expected, so a file that is too long also fails the comparison; a
        // missing file leaves out empty.
        out.resize(data.size() + 1);
        out.resize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
    }
    const bool exact = out == data;
    std::printf("qlharvest: exit %d, file %s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                exact ? "exact" : "WRONG OR MISSING");
    std::printf("peak memory %.1f MB = %.2f x the article (target 1.50 x)\n", peakMb,
                peakMb / articleMb);
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) return 1;
    // Success needs an exact file and the memory target: an article of 310 MB passes with a peak
    // of up to 465 MB.
    return exact && peakMb / articleMb <= 1.5 ? 0 : 1;
}

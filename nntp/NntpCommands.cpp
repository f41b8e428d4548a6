// The NNTP commands of NntpClient: log-in with re-login on 480, GROUP, an
// XHDR reply's lines, HEAD, BODY and the group list.
//
// Reply lines are read whole: a line cut across receives (nnrpd writes a
// reply in several segments) is waited for rather than taken as missing.
// Only a receive that delivered nothing counts as "no line".

#include <array>
#include <charconv>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <thread>

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/XhdrTable.h"

namespace ql {
namespace {

constexpr size_t kCredentialMax = 79;
// Reserved, not touched: the pages of what a body does not fill are never
// resident, and a body that fits needs no copy to grow.
constexpr size_t kBodyReserveMax = size_t{2} << 30;
// Room per expected line: yEnc lines of 128 characters and their CR LF fit
// without growing the collector (a copy of everything so far).
constexpr size_t kReserveLineBytes = 132;
constexpr auto kRetryWait = std::chrono::milliseconds(200);

std::string bounded(const char* text, size_t max) {
    std::string s = text != nullptr ? text : "";
    if (s.size() > max) s.resize(max);
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The line without its CR LF: cut at the first CR and at the first LF.
std::string_view withoutLineEnd(std::string_view line) {
    return beforeLineEnd(line);
}

// The end of a multi-line reply: "." followed by CR or LF.
bool isTerminator(std::string_view line) {
    return line.size() >= 2 && line[0] == '.' && (line[1] == '\r' || line[1] == '\n');
}

constexpr bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool groupChar(char c) {
    return isAlnum(c) || c == '.' || c == '-' || c == '_' || c == ' ';
}

// A table: every character of every LIST line is looked up.
constexpr std::array<bool, 256> kGroupChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = groupChar(static_cast<char>(c));
    return table;
}();

inline bool isGroupChar(char c) {
    return kGroupChars[static_cast<unsigned char>(c)];
}

// 16 characters at a time: a letter (either case), a digit, or one of ". -_".
bool allGroupChars(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    auto within = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    for (; n >= 16; p += 16, n -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i ok = _mm_or_si128(within(_mm_or_si128(v, caseBit), 'a', 'z'), within(v, '0', '9'));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        if (_mm_movemask_epi8(ok) != 0xffff) return false;
    }
#endif
    bool ok = true;
    for (; n > 0; ++p, --n) ok &= isGroupChar(*p);
    return ok;
}

// Set bits of a 16-bit mask, without a library call (no POPCNT in the baseline).
inline long bitCount16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<long>((x + (x >> 8)) & 0x1Fu);
}

// Counts the body lines of text[pos, size) sixteen bytes at a time, up to
// the first place that needs a line-by-line look: a line that starts with
// '.' (a terminator, or a dot-stuffed line), or a line whose count reaches a
// progress checkpoint (n a multiple of 100 not yet reported). Every line end
// before the returned position is counted in n; lineStart follows the last.
size_t skipPlainLines(const char* text, size_t size, size_t pos, size_t& lineStart, long& n,
                      long reported) {
#if defined(__SSE2__)
    // The line under way may have begun with '.' in an earlier receive (the
    // terminator cut after its dot): its line end is for the caller to judge,
    // not to be counted here as a plain line's.
    if (lineStart < size && text[lineStart] == '.') return pos;
    // Lines that may be counted before the next checkpoint: the counts n …
    // n + room − 1 are all short of it.
    long next = (n % 100 == 0 && n != reported) ? n : (n / 100 + 1) * 100;
    long room = next - n;
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i dots = _mm_set1_epi8('.');
    while (pos + 17 <= size) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos + 1));
        unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lfs)));
        if (lf != 0) {
            unsigned dot = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(after, dots)));
            if ((lf & dot) != 0) break;
            long c = (lf & (lf - 1)) == 0 ? 1 : bitCount16(lf);
            if (c > room) break;
            room -= c;
            n += c;
            lineStart = pos + 32 - static_cast<size_t>(__builtin_clz(lf));
        }
        pos += 16;
    }
#else
    (void)text;
    (void)size;
    (void)lineStart;
    (void)n;
    (void)reported;
#endif
    return pos;
}

// The article number and message-id a 22x reply names ("222 n <id>"): 0
// and empty when it names none.
struct ReplyNames {
    std::int64_t article = 0;
    std::string_view id;
};

ReplyNames replyNames(std::string_view reply) {
    ReplyNames names;
    size_t pos = reply.find(' ');
    if (pos == std::string_view::npos) return names;
    while (pos < reply.size() && reply[pos] == ' ') ++pos;
    const char* begin = reply.data() + pos;
    const char* end = reply.data() + reply.size();
    auto [next, error] = std::from_chars(begin, end, names.article);
    if (error != std::errc() || next == begin) {
        names.article = 0;
        return names;
    }
    std::string_view rest = reply.substr(static_cast<size_t>(next - reply.data()));
    size_t open = rest.find_first_not_of(' ');
    if (open == std::string_view::npos || rest[open] != '<') return names;
    size_t close = rest.find('>', open);
    if (close != std::string_view::npos) names.id = rest.substr(open, close + 1 - open);
    return names;
}

// Room for the expected lines, so that the collector rarely grows (a copy of
// everything so far); without the memory it grows as bytes come.
void reserveBody(std::string& body, long expectedLines) {
    try {
        size_t reserve = expectedLines > 0 ? static_cast<size_t>(expectedLines) * kReserveLineBytes
                                           : ByteQueue::kInitialGrowth;
        body.reserve(reserve < kBodyReserveMax ? reserve : kBodyReserveMax);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

// ---- log-in ------------------------------------------------------------------

bool NntpClient::login(const char* user, const char* password) {
    user_ = bounded(user, kCredentialMax);
    explicit_bzero(password_.data(), password_.size());
    password_ = bounded(password, kCredentialMax);
    if (isClosed() || user_.empty() || password_.empty()) return false;
    loginTried_ = true;
    if (!sendText(format("authinfo user %s\r\n", user_.c_str()))) return false;
    std::optional<std::string> reply = awaitReply();
    if (!reply || isClosed()) return false;
    // A server that takes the user name alone (281) is not a log-in we trust.
    if (!startsWith(*reply, "381")) return false;
    std::string command = format("authinfo pass %s\r\n", password_.c_str());
    int sent = sendText(command);
    explicit_bzero(command.data(), command.size());
    if (!sent) return false;
    reply = awaitReply();
    const bool accepted = reply && !reply->empty() && (*reply)[0] == '2';
    if (accepted) {
        loggedIn_ = true;
        if (compressPending_) startCompression();
    }
    return accepted;
}

bool NntpClient::relogin() {
    std::string user = user_;
    std::string password = password_;
    bool ok = login(user.c_str(), password.c_str());
    explicit_bzero(password.data(), password.size());
    return ok;
}

std::optional<std::string> NntpClient::sendCommand(std::string_view text) {
    sendText(text);
    std::optional<std::string> reply = awaitReply();
    if (reply && reply->size() >= 3 && startsWith(*reply, "480")) {
        relogin();
        sendText(text);
        reply = awaitReply();
    }
    return reply;
}

// ---- GROUP -------------------------------------------------------------------

std::unique_ptr<NewsGroup> NntpClient::setGroup(const char* group) {
    forgetMessageIds();
    if (isClosed()) {
        log("Error: setGroup - socket closed");
        return nullptr;
    }
    if (group == nullptr) {
        log("Error: setGroup - group name null");
        return nullptr;
    }
    std::optional<std::string> reply = sendCommand(format("group %s\r\n", group));
    if (!reply) {
        log("Error: setGroup - no reply to GROUP command");
        return nullptr;
    }
    long code = leadingLong(*reply);
    if (code == 211) {
        long c = 0;
        ArticleNumber count = 0, first = 0, last = 0;
        if (std::sscanf(reply->c_str(), "%ld %" SCNd64 " %" SCNd64 " %" SCNd64 " ", &c, &count,
                        &first, &last) == 4) {
            return std::make_unique<NewsGroup>(host_, group, count, first, last);
        }
        log("Error: setGroup - GROUP command response garbled - \"%s\"", reply->c_str());
        return nullptr;
    }
    if (code == 400) {
        log("Server not ready for GROUP command (400)");
        return nullptr;
    }
    log("Error: setGroup - GROUP command rejected - \"%s\"", reply->c_str());
    return nullptr;
}

// ---- XHDR --------------------------------------------------------------------

// ---- HEAD and BODY -------------------------------------------------------------

bool NntpClient::appendCollected(std::string& out, std::string_view bytes) {
    try {
        out.append(bytes);
        collectFailed_ = false;
        return true;
    } catch (const std::bad_alloc&) {
        if (!collectFailed_) {
            log("    Error: can not resize queue from %d.  Data lost.",
                static_cast<int>(out.capacity()));
            collectFailed_ = true;
        }
        return false;
    }
}

std::optional<std::string> NntpClient::getLongHead(long article) {
    if (article == 0) {
        log("   Attempting to fetch article 0");
        return std::nullopt;
    }
    if (isClosed()) {
        log("   Error: getLongHead - socket closed");
        return std::nullopt;
    }
    std::optional<std::string> reply = sendCommand(format("head %ld\r\n", article));
    resetRate();
    if (!acceptHeadReply(reply, article)) return std::nullopt;
    std::string header;
    try {
        header.reserve(4096);
    } catch (const std::bad_alloc&) {
    }
    if (!readHeadLines(header) || header.empty()) return std::nullopt;
    return header;
}

bool NntpClient::replyOfAnother(const std::string& reply, std::int64_t article, const char* what) {
    const ReplyNames names = replyNames(reply);
    bool other = names.article != 0 && names.article != article;
    if (!other && !names.id.empty()) {
        for (const KnownId& known : knownIds_) {
            if (known.article == article && !known.id.empty() && known.id != names.id) other = true;
        }
    }
    if (!other) return false;
    log("   Error: %s - reply of another article to article %lld - \"%.*s\"", what,
        static_cast<long long>(article), static_cast<int>(withoutLineEnd(reply).size()),
        reply.c_str());
    close();
    return true;
}

void NntpClient::forgetMessageIds() {
    for (KnownId& known : knownIds_) {
        known.article = 0;
        known.id.clear();
    }
}

void NntpClient::noteMessageId(const std::string& reply, std::int64_t article) {
    const ReplyNames names = replyNames(reply);
    if (names.id.empty()) return;
    for (KnownId& known : knownIds_) {
        if (known.article == article) {
            known.id.assign(names.id);
            return;
        }
    }
    KnownId& slot = knownIds_[nextKnownId_];
    nextKnownId_ = (nextKnownId_ + 1) % kKnownIds;
    slot.article = article;
    slot.id.assign(names.id);
}

bool NntpClient::acceptHeadReply(const std::optional<std::string>& reply, std::int64_t article) {
    if (!reply) {
        log("   Error: getLongHead - no response to head command");
        return false;
    }
    if (reply->size() < 3) {
        log("   Error: getLongHead - short response to head command - \"%s\"", reply->c_str());
        return false;
    }
    if (!startsWith(*reply, "221")) {
        log("   Error: getLongHead - unexpected response to head command \"%.*s\"",
            static_cast<int>(reply->size()), reply->c_str());
        return false;
    }
    if (replyOfAnother(*reply, article, "getLongHead")) return false;
    noteMessageId(*reply, article);
    return true;
}

bool NntpClient::readHeadLines(std::string& header) {
    header.clear();
    while (true) {
        std::string_view line;
        if (awaitLine(line) != LineResult::Line) {
            if (isClosed()) {
                log("   Error: getLongHead - socket closed");
                return false;
            }
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        bool end = isTerminator(line);
        if (!end) appendCollected(header, line);
        dropLine(line);
        if (end) return true;
    }
}

bool NntpClient::requestBody(long article) {
    if (article == 0) {
        log("   getBody: attempting to fetch article 0");
        return false;
    }
    if (isClosed()) {
        log("   Error: getBody - socket closed");
        return false;
    }
    std::optional<std::string> reply = sendCommand(format("body %ld\r\n", article));
    resetRate();
    return acceptBodyReply(reply, article);
}

bool NntpClient::acceptBodyReply(const std::optional<std::string>& reply, std::int64_t article) {
    if (!reply) {
        log("   Error: getBody - no response to body command");
        return false;
    }
    if (reply->size() < 3) {
        log("   Error: getBody - short response to body command");
        return false;
    }
    if (!startsWith(*reply, "222")) {
        log("   Error: getBody - unexpected response to body command - \"%.*s\"",
            static_cast<int>(reply->size() - 2), reply->c_str());
        return false;
    }
    return !replyOfAnother(*reply, article, "getBody");
}

// Inlined: it runs once per receive of the body loop.
[[gnu::always_inline]] inline bool NntpClient::receiveIntoBody(std::string& body, size_t& got) {
    const size_t old = body.size();
    try {
        body.resize(old + kReceiveSize);
    } catch (const std::bad_alloc&) {
        log("    Error: can not resize queue from %d.  Data lost.",
            static_cast<int>(body.capacity()));
        return false;
    }
    got = receive(body.data() + old);
    body.resize(old + got);
    return true;
}

void NntpClient::endBody(std::string& body, size_t terminatorStart, size_t terminatorEnd) {
    // What follows the terminator belongs to the next reply.
    queue_.append(body.data() + terminatorEnd, body.size() - terminatorEnd);
    body.resize(terminatorStart);
}

std::optional<std::string> NntpClient::getBody(long article, long expectedLines,
                                               const ProgressCallback& progress,
                                               double bandwidthLimit) {
    std::string body;
    reserveBody(body, expectedLines);
    if (!requestBody(article)) return std::nullopt;
    if (!readBodyLines(expectedLines, progress, bandwidthLimit, body) || body.empty()) {
        return std::nullopt;
    }
    return body;
}

bool NntpClient::readBodyLines(long expectedLines, const ProgressCallback& progress,
                               double bandwidthLimit, std::string& body) {
    body.clear();
    reserveBody(body, expectedLines);
    // Every body line but the terminator goes to the collector unchanged, so
    // the collector is the received byte stream itself: bytes are received
    // straight into it and only scanned for line ends; the terminator line,
    // and anything after it, is cut off again at the end.
    drainQueue(body);
    long n = 0;
    // The callback runs before each line taken at a multiple of 100 lines,
    // and at each retry after a receive that gave nothing (so a stop is seen
    // while waiting). `reported` marks the line checkpoint already made.
    long reported = -1;
    auto checkpoint = [&](bool retry) {
        if (n % 100 != 0 || (n == reported && !retry)) return true;
        if (!retry) reported = n;
        float speed = static_cast<float>(getRate()) / 1024.0f;
        if (progress) {
            int percent = expectedLines > 0 ? static_cast<int>(n * 100 / expectedLines) : 100;
            if (progress(percent, static_cast<int>(n), speed) == 0) {
                log("   Terminating on request");
                return false;
            }
        }
        setBandwidthLimit(bandwidthLimit);
        return true;
    };
    // A stopped download leaves what it has not taken as lines queued, ahead
    // of the next reply, as the line reader would have left it.
    auto stopAt = [&](size_t unread) {
        queue_.append(body.data() + unread, body.size() - unread);
        body.clear();
        return false;
    };
    size_t lineStart = 0;  // the first line not yet counted
    size_t pos = 0;        // every line end before it is counted
    while (true) {
        const char* base = body.data();
        const size_t size = body.size();
        while (true) {
            pos = skipPlainLines(base, size, pos, lineStart, n, reported);
            const void* hit = pos < size ? std::memchr(base + pos, '\n', size - pos) : nullptr;
            if (hit == nullptr) {
                pos = size;
                break;
            }
            size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - base);
            if (!checkpoint(false)) return stopAt(lf + 1);
            ++n;
            if (isTerminator(std::string_view(base + lineStart, lf + 1 - lineStart))) {
                endBody(body, lineStart, lf + 1);
                return true;
            }
            lineStart = lf + 1;
            pos = lineStart;
        }
        size_t got = 0;
        if (!receiveIntoBody(body, got)) return false;
        if (got == 0) {
            if (!checkpoint(true)) return stopAt(lineStart);
            if (isClosed()) {
                log("   Error: getBody - socket closed");
                return false;
            }
            std::this_thread::sleep_for(kRetryWait);
        }
    }
}

int NntpClient::readXhdrLines(XhdrTable& table, bool subject, bool& lost) {
    table.reset(table.first(), table.last());
    lost = false;
    std::int64_t outside = 0;
    while (true) {
        std::string_view line;
        if (awaitLine(line) != LineResult::Line) {
            lost = true;
            close();
            break;
        }
        bool end = !line.empty() && line[0] == '.' && (line.size() < 2 || line[1] != '.');
        if (end) {
            dropLine(line);
            break;
        }
        std::string_view text = withoutLineEnd(asText(line));
        if (text.size() > 2 && table.add(text, subject) == XhdrTable::Add::Outside) ++outside;
        dropLine(line);
    }
    table.finish();
    if (outside != 0) {
        log("   XHDR reply: %lld lines outside %lld-%lld dropped", static_cast<long long>(outside),
            static_cast<long long>(table.first()), static_cast<long long>(table.last()));
    }
    return table.size() == 0 ? -1 : static_cast<int>(table.size());
}

// ---- LIST and NEWGROUPS --------------------------------------------------------

int NntpClient::getGroupList(std::vector<std::string>& list, std::atomic<int32_t>* progress,
                             const char* startDate) {
    list.clear();
    return getGroupList(
        progress, startDate, [&list](std::string_view line) { list.emplace_back(line); }, nullptr);
}

int NntpClient::getGroupList(std::atomic<int32_t>* progress, const char* startDate,
                             const std::function<void(std::string_view)>& onLine, bool* complete) {
    if (complete != nullptr) *complete = false;
    const bool fetcher = options_.variant == NntpVariant::Fetcher;
    const std::string command =
        startDate == nullptr ? std::string("list\r\n") : format("newgroups %s\r\n", startDate);
    const std::string_view accept = startDate == nullptr ? "215" : "231";
    if (isClosed()) {
        log("Error: getGroupList - socket closed");
        return 0;
    }
    if (!sendText(command)) return 0;
    int count = 0;
    bool accepted = false;
    bool relogged = false;
    std::string text;
    while (true) {
        std::string_view line;
        if (awaitLine(line) != LineResult::Line) {
            if (isClosed()) {
                log("Error: getGroupList - socket closed");
            } else {
                log("Error: getGroupList - no response to LIST/NEWGROUPS command");
            }
            break;
        }
        if (accepted) {
            // A group line straight out of the queue: no copy, no allocation.
            const std::string_view group = withoutLineEnd(asText(line));
            if (group == ".") {
                dropLine(line);
                if (complete != nullptr) *complete = true;
                break;
            }
            const bool shown = !(fetcher && group.size() <= 3) && !group.empty() &&
                               (fetcher ? isGroupChar(group[0]) : isAlnum(group[0])) &&
                               allGroupChars(group);
            if (shown) {
                ++count;
                if (progress != nullptr) progress->store(count, std::memory_order_relaxed);
                onLine(group);
            }
            dropLine(line);
            continue;
        }
        text.assign(withoutLineEnd(asText(line)));
        dropLine(line);
        if (text.size() < 3) {
            log("Error: getGroupList - garbled response to LIST/NEWGROUPS command");
            break;
        }
        if (startsWith(text, accept)) {
            accepted = true;
            continue;
        }
        if (startsWith(text, "480") && !relogged) {
            log("getGroupList logging in again.  Server responded: %s", text.c_str());
            relogged = true;
            relogin();
            sendText(command);
            continue;
        }
        log("Error: getGroupList - server responded - \"%s\"", text.c_str());
        break;
    }
    return count;
}

}  // namespace ql

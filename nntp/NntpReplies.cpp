// The replies of NntpConnection: log-in with re-login on 480, and the
// checks and line readers of HEAD, BODY and XHDR replies.
//
// Reply lines are read whole: a line cut across receives (nnrpd writes a
// reply in several segments) is waited for rather than taken as missing.
// Only a receive that delivered nothing counts as "no line".

#include <charconv>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <thread>

#include "common/TextUtil.h"
#include "nntp/NntpConnection.h"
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

bool NntpConnection::login(const char* user, const char* password) {
    user_ = bounded(user, kCredentialMax);
    explicit_bzero(password_.data(), password_.size());
    password_ = bounded(password, kCredentialMax);
    if (isClosed() || user_.empty() || password_.empty()) return false;
    loginTried_ = true;
    const bool nested = loggingIn_;
    loggingIn_ = true;
    std::optional<std::string> reply = command(format("authinfo user %s\r\n", user_.c_str()));
    // A server that takes the user name alone (281) is not a log-in we trust.
    if (reply && !isClosed() && startsWith(*reply, "381")) {
        std::string pass = format("authinfo pass %s\r\n", password_.c_str());
        reply = command(pass);
        explicit_bzero(pass.data(), pass.size());
    } else {
        reply.reset();
    }
    loggingIn_ = nested;
    const bool accepted = reply && !reply->empty() && (*reply)[0] == '2';
    if (accepted) {
        loggedIn_ = true;
        if (compressPending_) startCompression();
    }
    return accepted;
}

bool NntpConnection::relogin(std::string_view refused) {
    std::string user = user_;
    std::string password = password_;
    bool ok = login(user.c_str(), password.c_str());
    explicit_bzero(password.data(), password.size());
    // Whether or not the log-in took, the command is asked once more: its
    // reply is the caller's answer, as a refusal or as the data.
    sendText(refused);
    return ok;
}

std::optional<std::string> NntpConnection::command(std::string_view text, std::string* refusal) {
    if (!sendText(text)) return std::nullopt;
    std::optional<std::string> reply = readReply();
    if (reply && startsWith(*reply, "480") && !loggingIn_) {
        if (refusal != nullptr) *refusal = *reply;
        relogin(text);
        reply = readReply();
    }
    return reply;
}

// ---- HEAD and BODY -------------------------------------------------------------

bool NntpConnection::appendCollected(std::string& out, std::string_view bytes) {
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

bool NntpConnection::replyOfAnother(const std::string& reply, std::int64_t article,
                                    const char* what) {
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

void NntpConnection::forgetMessageIds() {
    for (KnownId& known : knownIds_) {
        known.article = 0;
        known.id.clear();
    }
}

void NntpConnection::noteMessageId(const std::string& reply, std::int64_t article) {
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

bool NntpConnection::acceptHeadReply(const std::optional<std::string>& reply,
                                     std::int64_t article) {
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

bool NntpConnection::readHeadLines(std::string& header) {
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

bool NntpConnection::acceptBodyReply(const std::optional<std::string>& reply,
                                     std::int64_t article) {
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
[[gnu::always_inline]] inline bool NntpConnection::receiveIntoBody(std::string& body, size_t& got) {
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

void NntpConnection::endBody(std::string& body, size_t terminatorStart, size_t terminatorEnd) {
    // What follows the terminator belongs to the next reply.
    queue_.append(body.data() + terminatorEnd, body.size() - terminatorEnd);
    body.resize(terminatorStart);
}

bool NntpConnection::readBodyLines(long expectedLines, const ProgressCallback& progress,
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

int NntpConnection::readXhdrLines(XhdrTable& table, bool subject, bool& lost) {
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

}  // namespace ql

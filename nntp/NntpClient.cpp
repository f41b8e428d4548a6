// The serial NNTP commands of NntpClient: GROUP and the group list, each a
// command and its reply over the client's connection.

#include "nntp/NntpClient.h"

#include <array>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/TextUtil.h"
#include "newsgroup/NewsGroup.h"

namespace ql {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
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

}  // namespace

NntpClient::NntpClient(const char* host, uint16_t port, NntpOptions options)
    : variant_(options.variant), connection_(host, port, std::move(options)) {}

// ---- GROUP -------------------------------------------------------------------

std::unique_ptr<NewsGroup> NntpClient::setGroup(const char* group) {
    connection_.forgetMessageIds();
    if (isClosed()) {
        connection_.log("Error: setGroup - socket closed");
        return nullptr;
    }
    if (group == nullptr) {
        connection_.log("Error: setGroup - group name null");
        return nullptr;
    }
    std::optional<std::string> reply = connection_.command(format("group %s\r\n", group));
    if (!reply) {
        connection_.log("Error: setGroup - no reply to GROUP command");
        return nullptr;
    }
    long code = leadingLong(*reply);
    if (code == 211) {
        long c = 0;
        ArticleNumber count = 0, first = 0, last = 0;
        if (std::sscanf(reply->c_str(), "%ld %" SCNd64 " %" SCNd64 " %" SCNd64 " ", &c, &count,
                        &first, &last) == 4) {
            return std::make_unique<NewsGroup>(connection_.hostName(), group, count, first, last);
        }
        connection_.log("Error: setGroup - GROUP command response garbled - \"%s\"",
                        reply->c_str());
        return nullptr;
    }
    if (code == 400) {
        connection_.log("Server not ready for GROUP command (400)");
        return nullptr;
    }
    connection_.log("Error: setGroup - GROUP command rejected - \"%s\"", reply->c_str());
    return nullptr;
}

// ---- LIST and NEWGROUPS --------------------------------------------------------

int NntpClient::getGroupList(std::atomic<int32_t>* progress, const char* startDate,
                             const std::function<void(std::string_view)>& onLine, bool* complete) {
    if (complete != nullptr) *complete = false;
    const bool fetcher = variant_ == NntpVariant::Fetcher;
    const std::string command =
        startDate == nullptr ? std::string("list\r\n") : format("newgroups %s\r\n", startDate);
    const std::string_view accept = startDate == nullptr ? "215" : "231";
    if (isClosed()) {
        connection_.log("Error: getGroupList - socket closed");
        return 0;
    }
    auto missing = [this] {
        if (isClosed()) {
            connection_.log("Error: getGroupList - socket closed");
        } else {
            connection_.log("Error: getGroupList - no response to LIST/NEWGROUPS command");
        }
    };
    std::string refusal;
    const std::optional<std::string> reply = connection_.command(command, &refusal);
    if (!refusal.empty()) {
        connection_.log("getGroupList logging in again.  Server responded: %s",
                        std::string(beforeLineEnd(refusal)).c_str());
    }
    if (!reply) {
        missing();
        return 0;
    }
    const std::string text(beforeLineEnd(*reply));
    if (text.size() < 3) {
        connection_.log("Error: getGroupList - garbled response to LIST/NEWGROUPS command");
        return 0;
    }
    if (!startsWith(text, accept)) {
        connection_.log("Error: getGroupList - server responded - \"%s\"", text.c_str());
        return 0;
    }
    int count = 0;
    while (true) {
        std::string_view line;
        if (connection_.awaitLine(line) != NntpConnection::LineResult::Line) {
            missing();
            break;
        }
        // A group line straight out of the queue: no copy, no allocation.
        const std::string_view group = beforeLineEnd(connection_.asText(line));
        if (group == ".") {
            connection_.dropLine(line);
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
        connection_.dropLine(line);
    }
    return count;
}

}  // namespace ql

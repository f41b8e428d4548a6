// The start of a session of NntpConnection, after the greeting: the capabilities
// (RFC 3977 section 5.2), MODE READER where they ask for it, and COMPRESS
// DEFLATE (RFC 8054) after the log-in. A server without CAPABILITIES answers
// 500 and is used as before: nothing of this changes what it is sent next.

#include <cstring>
#include <string>
#include <utility>

#include "common/TextUtil.h"
#include "nntp/DeflateStream.h"
#include "nntp/NntpConnection.h"

namespace ql {

bool NntpConnection::readCapabilities() {
    capabilities_.clear();
    std::optional<std::string> reply = command("CAPABILITIES\r\n");
    if (!reply) return false;
    // Any other answer, 500 from a server that has no such command, lists nothing.
    if (!reply->starts_with("101")) return true;
    while (true) {
        std::string_view line;
        if (awaitLine(line) != LineResult::Line) return false;
        std::string_view text = beforeLineEnd(asText(line));
        if (text == ".") {
            dropLine(line);
            return true;
        }
        if (text.starts_with("..")) text.remove_prefix(1);
        capabilities_.addLine(text);
        dropLine(line);
    }
}

bool NntpConnection::modeReader() {
    // A server that reads news without it lists READER (or nothing at all).
    if (!capabilities_.has("MODE-READER") || capabilities_.has("READER")) return true;
    std::optional<std::string> reply = command("MODE READER\r\n");
    if (!reply) return false;
    // The reader's capabilities are another list (RFC 3977 section 5.3).
    return !reply->starts_with("20") || readCapabilities();
}

void NntpConnection::startCompression() {
    compressPending_ = false;
    // COMPRESS is never pipelined (RFC 8054): nothing queued goes out while
    // its exchange runs.
    struct HoldSends {
        std::function<void()>& hook;
        std::function<void()> saved;
        ~HoldSends() { hook = std::move(saved); }
    } hold{beforeReceive_, std::exchange(beforeReceive_, nullptr)};
    // A server that lists nothing (500 to CAPABILITIES) is asked nothing more.
    if (capabilities_.empty()) return;
    // RFC 8054 puts the log-in before COMPRESS: a new connection of a
    // session that logged in logs in again first.
    if (!loginTried_ && !user_.empty() && !password_.empty()) {
        std::string user = user_;
        std::string password = password_;
        const bool accepted = login(user.c_str(), password.c_str());
        explicit_bzero(password.data(), password.size());
        if (!accepted) return;
    }
    // The list may change with the log-in.
    if (loggedIn_ && !readCapabilities()) return;
    if (!capabilities_.has("COMPRESS", "DEFLATE")) return;
    std::optional<std::string> reply = command("COMPRESS DEFLATE\r\n");
    // A refusal (403, 500, 502) leaves the session as it is.
    if (!reply || !reply->starts_with("206")) return;
    deflate_ = DeflateStream::create();
    if (!deflate_) {
        log("   Error: COMPRESS - no memory for the compression");
        closeSocket();
        return;
    }
    // Whatever came after the 206 line is compressed already.
    while (!queue_.empty()) {
        size_t span = 0;
        char* in = deflate_->inputSpan(span);
        const size_t moved = queue_.take(in, span);
        if (moved == 0) break;
        // Counted as plain when they came; they are counted again inflated.
        counts_.plainReceived -= moved;
        deflate_->commitInput(moved);
    }
    scanned_ = 0;
}

}  // namespace ql

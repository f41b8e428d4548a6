#include "harvester/decoder/MimeMessage.h"

#include <algorithm>

#include "harvester/decoder/MimeBodyDecoders.h"
#include "harvester/decoder/TextScan.h"

namespace ql {
namespace {

bool has(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

// A value in double quotes becomes what stands between them (to the end
// without a closing quote); any other value stays as it is.
std::string unquote(std::string_view v) {
    if (v.empty() || v[0] != '"') return std::string(v);
    v.remove_prefix(1);
    size_t q = v.find('"');
    return std::string(q == std::string_view::npos ? v : v.substr(0, q));
}

// The rest of the line after a header name, up to its CR (or the end).
std::string_view restOfLine(const char* from, const char* end) {
    const char* cr = scan::findChar(from, end, '\r');
    return {from, static_cast<size_t>((cr ? cr : end) - from)};
}

// Joins folded header lines: from each "Content-", a line that ends with ";"
// right before its CR LF is joined with the next by blanking that CR LF.
void unfold(char* text, char* end) {
    char* p = scan::find(text, end, "Content-");
    while (p != nullptr) {
        if (scan::find(p, end, ";\r\n") == nullptr) return;
        char* lineEnd = scan::find(p, end, "\r\n");
        if (lineEnd == nullptr) return;
        while (lineEnd > text && lineEnd[-1] == ';') {
            lineEnd[0] = ' ';
            lineEnd[1] = ' ';
            lineEnd = scan::find(lineEnd, end, "\r\n");
            if (lineEnd == nullptr) return;
        }
        p = scan::find(lineEnd, end, "Content-");
    }
}

}  // namespace

TransferKind classifyTransfer(std::string_view v) {
    if (v.empty()) return kTransferNone;
    if (has(v, "binhex")) return kTransferBinHex;
    if (has(v, "uu")) return kTransferUuencode;
    if (has(v, "7")) return kTransfer7bit;
    if (has(v, "64")) return kTransferBase64;
    if (has(v, "8")) return kTransfer8bit;
    if (has(v, "quot") || has(v, "QUOT")) return kTransferQuotedPrintable;
    if (has(v, "bin") || has(v, "BIN")) return kTransferBinary;
    return kTransferNone;
}

void MimeMessage::findBoundaries(const char* text, const char* end) {
    boundaries_.clear();
    if (scan::find(text, end, "boundary=") != nullptr) {
        const char* p = text;
        while (const char* m = scan::find(p, end, "boundary=")) {
            const char* v = m + 9;
            if (v < end && *v == '"') {
                const char* q = v + 2 <= end ? scan::findChar(v + 2, end, '"') : nullptr;
                if (q != nullptr) boundaries_.push_back("--" + std::string(v + 1, q));
            } else {
                const char* e = scan::find(v, end, "\r\n");
                boundaries_.push_back("--" + std::string(v, e ? e : end));
            }
            p = v;
        }
    } else if (scan::find(text, end, "uuencode") == nullptr) {
        const char* p = scan::find(text, end, "--");
        while (p != nullptr) {
            const char* e = scan::find(p, end, "\r\n");
            if (e == nullptr) break;
            std::string candidate(p, e);
            boundaries_.push_back(candidate);
            const char* closing = scan::find(p, end, candidate + "--");
            if (closing == nullptr) break;
            p = scan::find(closing + candidate.size() + 2, end, "--");
        }
    }
}

std::vector<char*> MimeMessage::boundaryOccurrences(char* text, char* end) const {
    std::vector<char*> found;
    if (boundaries_.empty()) return found;
    // Next occurrence of each boundary at or after the search position.
    std::vector<char*> next(boundaries_.size(), nullptr);
    std::vector<bool> exhausted(boundaries_.size(), false);
    char* pos = text;
    for (;;) {
        char* best = nullptr;
        for (size_t i = 0; i < boundaries_.size(); ++i) {
            if (exhausted[i]) continue;
            if (next[i] == nullptr || next[i] < pos) {
                next[i] = scan::find(pos, end, boundaries_[i]);
                if (next[i] == nullptr) {
                    exhausted[i] = true;
                    continue;
                }
            }
            if (best == nullptr || next[i] < best) best = next[i];
        }
        if (best == nullptr) return found;
        found.push_back(best);
        pos = best + 1;
    }
}

int32_t MimeMessage::parseMessage(char* text, char* end) {
    findBoundaries(text, end);
    std::vector<char*> cuts = boundaryOccurrences(text, end);
    if (cuts.empty()) {
        partCount_ = 1;
        parsePartHeaders(part(0), text, end);
        nameOrDefault(part(0));
        return partCount_;
    }
    partCount_ = static_cast<int32_t>(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        char* partEnd = i + 1 < cuts.size() ? cuts[i + 1] : end;
        MimePart& p = part(static_cast<int32_t>(i));
        parsePartHeaders(p, cuts[i], partEnd);
        nameOrDefault(p);
    }
    return partCount_;
}

void MimeMessage::parsePartHeaders(MimePart& part, char* text, char* end) const {
    part = MimePart();
    unfold(text, end);
    if (const char* h = scan::find(text, end, "Content-Transfer-Encoding: ")) {
        const char* v = h + 27;
        const char* e = scan::find(v, end, "\r\n");
        part.hasTransferEncoding = true;
        part.transferEncoding.assign(v, e ? e : end);
    }
    if (const char* h = scan::find(text, end, "Content-Type: ")) {
        std::string_view rest = restOfLine(h + 14, end);
        part.hasContentType = true;
        part.contentType = unquote(rest.substr(0, rest.find(';')));
        size_t n = rest.find("name=");
        if (n != std::string_view::npos) {
            part.hasName = true;
            part.name = unquote(rest.substr(n + 5));
        }
    }
    if (const char* h = scan::find(text, end, "Content-Disposition: ")) {
        std::string_view rest = restOfLine(h + 21, end);
        size_t n = rest.find("filename=");
        if (n != std::string_view::npos) {
            part.hasName = true;
            part.name = unquote(rest.substr(n + 9));
        }
    }
    char* body = text;
    if (!boundaries_.empty()) {
        char* crlf = scan::find(text, end, "\r\n");
        body = crlf ? crlf + 2 : end;
    }
    if (const char* c = scan::find(body, end, "Content-")) {
        if (char* blank = scan::find(const_cast<char*>(c), end, "\r\n\r\n")) {
            while (end - blank >= 2 && blank[0] == '\r' && blank[1] == '\n') blank += 2;
            body = blank;
        }
    }
    part.hasData = true;
    part.data = body;
    part.dataSize = static_cast<size_t>(end - body);
    if (!part.hasTransferEncoding) {
        part.hasData = false;
        part.data = nullptr;
        part.dataSize = 0;
        part.length = 0;
        return;
    }
    switch (part.transferKind()) {
        case kTransferBase64:
            decodeBase64Part(part);
            break;
        case kTransferUuencode:
            decodeUuPart(part);
            break;
        case kTransferBinHex:
            keepBinHexPart(part);
            break;
        default:
            part.length = static_cast<int32_t>(part.dataSize);
            break;
    }
}

}  // namespace ql

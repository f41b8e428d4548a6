#include "harvester/decoder/MimeMessage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "common/TextUtil.h"
#include "harvester/decoder/Charset.h"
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

// The header's value with its continuation lines (those that begin with a
// blank or a tab) joined, their CR LF left out.
std::string headerValue(const char* from, const char* end) {
    // Collected in a string because the folded pieces are not adjacent in the text. The blank or
    // tab that begins a continuation is kept: "a;", CR LF, tab, "b" gives "a;", tab, "b".
    std::string value(restOfLine(from, end));
    const char* p = from + value.size();
    while (end - p >= 3 && p[0] == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
        std::string_view more = restOfLine(p + 2, end);
        value += more;
        p = more.data() + more.size();
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' without two hex digits after it is copied as it stands: "%41b" gives "Ab", while "%4"
// stays "%4".
std::string percentDecoded(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        int h = v[i] == '%' && i + 2 < v.size() ? hexDigit(v[i + 1]) : -1;
        int l = h >= 0 ? hexDigit(v[i + 2]) : -1;
        if (l >= 0) {
            out.push_back(static_cast<char>(h << 4 | l));
            i += 2;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

// The RFC 2231 form of parameter `key` in a header value: "key*=charset'lang'
// %XX..." or the numbered sections "key*0*=", "key*1=", ... joined in order
// (a section with a trailing '*' is percent-encoded, the first of those
// carries the charset). Nothing when the value has no such parameter.
std::optional<std::string> extendedParameter(std::string_view value, std::string_view key) {
    // Keyed by section number, so sections may appear in any order in the header. Of two sections
    // with the same number the first is kept.
    std::map<int, std::pair<std::string, bool>> sections;  // number: text, encoded
    size_t pos = 0;
    while (pos < value.size()) {
        // One parameter: up to the next ';' outside quotes.
        size_t stop = pos;
        // A ';' between quotes belongs to the value, so name*0="a;b" is one parameter and is not
        // split.
        bool quoted = false;
        for (; stop < value.size() && (quoted || value[stop] != ';'); ++stop)
            if (value[stop] == '"') quoted = !quoted;
        std::string_view param = value.substr(pos, stop - pos);
        pos = stop + 1;
        while (!param.empty() && isSpace(param.front())) param.remove_prefix(1);
        size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = param.substr(0, eq);
        while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
        // The name must be longer than the key and continue with '*', so the plain form "name=" is
        // passed over here and left to nameParameter.
        if (name.size() <= key.size() || !equalsIgnoreCase(name.substr(0, key.size()), key) ||
            name[key.size()] != '*')
            continue;
        std::string_view rest = name.substr(key.size() + 1);
        // Example: for "name*1*" the rest is "1*". The trailing '*' marks it as percent-encoded
        // and is removed, which leaves section number 1.
        bool encoded = !rest.empty() && rest.back() == '*';
        if (encoded) rest.remove_suffix(1);
        int number = 0;
        if (rest.empty()) {
            encoded = true;  // "key*=" alone
        } else {
            for (char c : rest) {
                // Checked before the multiplication, so the number cannot exceed 9999 and cannot
                // overflow. A parameter whose section is not a plain number is ignored.
                if (c < '0' || c > '9' || number > 999) {
                    number = -1;
                    break;
                }
                number = number * 10 + (c - '0');
            }
            if (number < 0) continue;
        }
        std::string_view v = param.substr(eq + 1);
        while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
        while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
        sections.emplace(number, std::make_pair(unquote(v), encoded));
    }
    if (sections.empty()) return std::nullopt;
    std::string charsetName;
    std::string bytes;
    // Counting starts at the lowest number present, which need not be 0. With sections 0, 1 and 3
    // the value is made of 0 and 1.
    int expected = sections.begin()->first;
    for (auto& [number, section] : sections) {
        if (number != expected++) break;  // a gap ends the value
        std::string_view text = section.first;
        if (section.second) {
            if (number == sections.begin()->first) {
                // Example: in "utf-8'en'%41.txt" the quotes stand at 5 and 8, so the charset is
                // "utf-8" and the text "%41.txt" becomes "A.txt". Without two quotes the whole
                // text is taken as the value and no charset is set.
                size_t q1 = text.find('\'');
                size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charsetName = text.substr(0, q1);
                    text.remove_prefix(q2 + 1);
                }
            }
            bytes += percentDecoded(text);
        } else {
            bytes += text;
        }
    }
    // Converted only after all sections are joined, because a multibyte character may be split
    // between two of them.
    return charset::fromCharset(charsetName, bytes);
}

// The file name a Content-Type ("name") or Content-Disposition ("filename")
// value gives: the RFC 2231 form first, else the plain parameter with its
// RFC 2047 encoded words decoded.
bool nameParameter(std::string_view value, std::string_view key, std::string& name) {
    if (std::optional<std::string> extended = extendedParameter(value, key)) {
        name = std::move(*extended);
        return true;
    }
    std::string plain = std::string(key) + "=";
    size_t n = value.find(plain);
    if (n == std::string_view::npos) return false;
    std::string_view v = value.substr(n + plain.size());
    if (v.empty() || v[0] != '"') {
        // Unquoted, the value ends at the next parameter (a name may hold blanks).
        v = v.substr(0, v.find(';'));
        v = trimRight(v);
    }
    name = charset::decodeEncodedWords(unquote(v));
    return true;
}

}  // namespace

// Matches by substring, so variants such as "x-uuencode" are recognised, and the order matters:
// "binhex" must be tested before "bin", which it contains. An empty or unknown value gives
// kTransferNone.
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

// Uses the index for the needles it covers and a plain scan for the rest. index_ is set only while
// parseMessage runs, so the methods that search must be called from within it.
const char* MimeMessage::search(const char* p, const char* end, std::string_view needle) const {
    return TextIndex::covers(needle) ? index_->find(p, end, needle) : scan::find(p, end, needle);
}

// Joins folded header lines: from each "Content-", a line that ends with ";"
// right before its CR LF is joined with the next by blanking that CR LF.
void MimeMessage::unfold(char* text, char* end) const {
    char* p = search(text, end, "Content-");
    while (p != nullptr) {
        // With no ";" before a CR LF further on there is nothing left to join, which spares the
        // walk over the remaining text.
        if (search(p, end, ";\r\n") == nullptr) return;
        char* lineEnd = scan::find(p, end, "\r\n");
        if (lineEnd == nullptr) return;
        // Repeats for a header folded several times, and stops at the first line that does not end
        // in ';'. Blanking keeps the length of the text, so the cut positions already computed
        // stay valid. The first condition keeps the look at the preceding character inside the
        // text.
        while (lineEnd > text && lineEnd[-1] == ';') {
            lineEnd[0] = ' ';
            lineEnd[1] = ' ';
            lineEnd = scan::find(lineEnd, end, "\r\n");
            if (lineEnd == nullptr) return;
        }
        p = search(lineEnd, end, "Content-");
    }
}

void MimeMessage::findBoundaries(const char* text, const char* end) {
    boundaries_.clear();
    if (search(text, end, "boundary=") != nullptr) {
        const char* p = text;
        while (const char* m = search(p, end, "boundary=")) {
            const char* v = m + 9;
            if (v < end && *v == '"') {
                const char* q = v + 2 <= end ? scan::findChar(v + 2, end, '"') : nullptr;
                if (q != nullptr) boundaries_.push_back("--" + std::string(v + 1, q));
            } else {
                // A token ends at ";" or a blank, or with its line.
                const char* e = v;
                while (e < end && *e != ';' && *e != ' ' && *e != '\t' && *e != '\r' && *e != '\n')
                    ++e;
                boundaries_.push_back("--" + std::string(v, e));
            }
            p = v;
        }
    } else if (search(text, end, "uuencode") == nullptr) {
        const char* p = search(text, end, "--");
        while (p != nullptr) {
            const char* e = search(p, end, "\r\n");
            if (e == nullptr) break;
            std::string candidate(p, e);
            boundaries_.push_back(candidate);
            const char* closing = search(p, end, candidate + "--");
            if (closing == nullptr) break;
            p = search(closing + candidate.size() + 2, end, "--");
        }
    }
}

// Every position where one of the boundaries stands, in order (as
// repeated searches each one character after the last find give them):
// each boundary begins with "--", so only the dashes need a look.
std::vector<char*> MimeMessage::boundaryOccurrences(char* text, char* end) const {
    std::vector<char*> found;
    if (boundaries_.empty()) return found;
    // If the index does not hold all dashes, going through its list could miss a boundary, so the
    // text itself is searched.
    if (!index_->dashesComplete()) return searchedOccurrences(text, end);
    const std::vector<const char*>& dashes = index_->dashes();
    for (auto it = std::lower_bound(dashes.begin(), dashes.end(), text);
         it != dashes.end() && *it < end; ++it) {
        const char* c = *it;
        for (const std::string& b : boundaries_) {
            // The length is compared first so that memcmp does not read past the end. A closing
            // line "--abc--" also begins with "--abc" and therefore gives a cut of its own.
            if (static_cast<size_t>(end - c) >= b.size() &&
                std::memcmp(c, b.data(), b.size()) == 0) {
                found.push_back(const_cast<char*>(c));
                break;
            }
        }
    }
    return found;
}

// The same by repeated searches, the next occurrence of each boundary kept.
std::vector<char*> MimeMessage::searchedOccurrences(char* text, char* end) const {
    std::vector<char*> found;
    std::vector<char*> next(boundaries_.size(), nullptr);
    std::vector<bool> exhausted(boundaries_.size(), false);
    char* pos = text;
    for (;;) {
        char* best = nullptr;
        for (size_t i = 0; i < boundaries_.size(); ++i) {
            if (exhausted[i]) continue;
            // A find is reused until pos has passed it, so a boundary that lies far ahead is not
            // searched for again at each step. One with no further occurrence is dropped for good.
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
        // Advances by one character and not by the boundary's length, so overlapping occurrences
        // are found as they are through the index.
        pos = best + 1;
    }
}

// Uses the caller's index, which must have been built for this text, or builds one of its own.
int32_t MimeMessage::parseMessage(char* text, char* end, const TextIndex* index) {
    TextIndex own;
    if (index == nullptr) {
        own.build(text, static_cast<size_t>(end - text));
        index = &own;
    }
    index_ = index;
    int32_t count = parseParts(text, end);
    // Reset because the index may be the local one, which is gone after the return.
    index_ = nullptr;
    return count;
}

int32_t MimeMessage::parseParts(char* text, char* end) {
    findBoundaries(text, end);
    std::vector<char*> cuts = boundaryOccurrences(text, end);
    // Without a boundary in the text the whole of it is a single part, headers included.
    if (cuts.empty()) {
        partCount_ = 1;
        parsePartHeaders(part(0), text, end);
        nameOrDefault(part(0));
        return partCount_;
    }
    partCount_ = static_cast<int32_t>(cuts.size());
    // Each part runs from its boundary to the next one, and the last to the end of the text. What
    // stands before the first boundary belongs to no part. Two sections and a closing line give
    // three cuts and so three parts, the last of them holding the closing line.
    for (size_t i = 0; i < cuts.size(); ++i) {
        char* partEnd = i + 1 < cuts.size() ? cuts[i + 1] : end;
        MimePart& p = part(static_cast<int32_t>(i));
        parsePartHeaders(p, cuts[i], partEnd);
        nameOrDefault(p);
    }
    return partCount_;
}

void MimeMessage::parsePartHeaders(MimePart& part, char* text, char* end) const {
    // Clears whatever the slot held before, so that fields the headers below do not set are at
    // their defaults.
    part = MimePart();
    // Must come before the header searches, which read a value only up to its CR LF.
    unfold(text, end);
    if (const char* h = search(text, end, "Content-Transfer-Encoding: ")) {
        // 27 is the length of the header name with its colon and blank; 14 and 21 below are the
        // same for the other two headers.
        const char* v = h + 27;
        const char* e = search(v, end, "\r\n");
        part.hasTransferEncoding = true;
        part.transferEncoding.assign(v, e ? e : end);
    }
    if (const char* h = search(text, end, "Content-Type: ")) {
        std::string_view rest = restOfLine(h + 14, end);
        part.hasContentType = true;
        part.contentType = unquote(rest.substr(0, rest.find(';')));
        if (nameParameter(headerValue(h + 14, end), "name", part.name)) part.hasName = true;
    }
    if (const char* h = search(text, end, "Content-Disposition: ")) {
        // Read after Content-Type, so a filename given here replaces the name found there.
        if (nameParameter(headerValue(h + 21, end), "filename", part.name)) part.hasName = true;
    }
    char* body = text;
    if (!boundaries_.empty()) {
        char* crlf = search(text, end, "\r\n");
        // The first line is the boundary itself and is skipped. If it has no CR LF the body is
        // empty.
        body = crlf ? crlf + 2 : end;
    }
    if (const char* c = search(body, end, "Content-")) {
        // The body starts after the blank line that ends the headers, and further empty lines are
        // skipped with it. If there is no blank line it starts right after the boundary line.
        if (char* blank = search(const_cast<char*>(c), end, "\r\n\r\n")) {
            while (end - blank >= 2 && blank[0] == '\r' && blank[1] == '\n') blank += 2;
            body = blank;
        }
    }
    part.hasData = true;
    part.data = body;
    part.dataSize = static_cast<size_t>(end - body);
    // A part without this header yields no data, though the name and content type read above are
    // kept. This is what happens to the part made of a closing boundary line.
    if (!part.hasTransferEncoding) {
        part.hasData = false;
        part.data = nullptr;
        part.dataSize = 0;
        part.length = 0;
        return;
    }
    switch (part.transferKind()) {
        case kTransferBase64:
            // In the Encoded mode the text stays as it is, and the code that uses the part must
            // decode it later.
            if (base64_ == Base64::Encoded) {
                keepBase64Part(part);
            } else {
                decodeBase64Part(part);
            }
            break;
        case kTransferUuencode:
            decodeUuPart(part);
            break;
        case kTransferBinHex:
            keepBinHexPart(part);
            break;
        default:
            // The remaining kinds, unknown values included, keep the body as it stands, and its
            // full size is the length.
            part.length = static_cast<int32_t>(part.dataSize);
            break;
    }
}

}  // namespace ql

#include "harvester/headers/ArticleHeader.h"

#include <algorithm>

#include "common/TextUtil.h"

namespace ql {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

enum class Mode { text, name, bracket, second };

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

ArticleHeader::ArticleHeader(std::string text) : text_(std::move(text)) {}

int32_t ArticleHeader::lineCount() const {
    if (!lineCountDone_) {
        lineCountDone_ = true;
        size_t pos = text_.find("Lines:");
        if (pos != std::string::npos && text_.size() - pos >= 7) {
            lineCount_ = leadingInt(std::string_view(text_).substr(pos + 6));
        }
    }
    return lineCount_;
}

const std::string& ArticleHeader::field(std::string& cache, bool& done, const char* name,
                                        size_t minRemaining) const {
    if (done) return cache;
    done = true;
    size_t pos = text_.find(name);
    if (pos == std::string::npos || text_.size() - pos <= minRemaining) return cache;
    size_t start = text_.find(':', pos) + 1;
    while (start < text_.size() && text_[start] == ' ') ++start;
    size_t end = text_.find('\r', start);
    if (end == std::string::npos) end = text_.size();
    cache.assign(text_, start, std::min(end - start, kMaxFieldLength));
    for (char& c : cache) {
        if (c < 0x20 || c > 0x7E) c = '_';
    }
    return cache;
}

const std::string& ArticleHeader::subject() const {
    return field(subject_, subjectDone_, "Subject:", 10);
}

const std::string& ArticleHeader::sender() const {
    return field(sender_, senderDone_, "From:", 7);
}

const std::string& ArticleHeader::subjectForMatching() const {
    if (!subjectLowerDone_) {
        subjectLowerDone_ = true;
        subjectLower_ = lowerAscii(subject());
    }
    return subjectLower_;
}

const std::string& ArticleHeader::senderForMatching() const {
    if (!senderLowerDone_) {
        senderLowerDone_ = true;
        senderLower_ = lowerAscii(sender());
    }
    return senderLower_;
}

bool ArticleHeader::isMultipart() const {
    parseCounter();
    return partNumber_ > 0 && totalParts_ > 1 && partNumber_ <= totalParts_;
}

int32_t ArticleHeader::partNumber() const {
    parseCounter();
    return partNumber_;
}

int32_t ArticleHeader::totalParts() const {
    parseCounter();
    return totalParts_;
}

const std::string& ArticleHeader::fileName() const {
    parseCounter();
    return fileName_;
}

const std::string& ArticleHeader::baseName() const {
    parseCounter();
    return baseName_;
}

void ArticleHeader::parseCounter() const {
    if (partNumber_ != kNotParsed) return;
    partNumber_ = 0;
    totalParts_ = 0;
    size_t pos = text_.find("Subject:");
    if (pos == std::string::npos || text_.size() - pos <= 15) return;
    size_t lf = text_.find('\n', pos);
    if (lf == std::string::npos) return;
    size_t start = pos + 9;
    std::string_view line;
    if (start < lf) line = std::string_view(text_).substr(start, lf - start);
    SubjectParts parts = parseSubjectLine(line);
    partNumber_ = parts.partNumber;
    totalParts_ = parts.totalParts;
    baseName_ = std::move(parts.baseName);
    fileName_ = std::move(parts.fileName);
}

/*
 * The part counter parser. One pass over the line with a small state machine:
 *  - a '.' inside a token starts a file name (Name mode) that ends at the next
 *    blank, quote, angle bracket, bar, bracket or control character; the name
 *    must be at least 4 characters when a bracket ends it;
 *  - "(a/b)" or "[a/b]" (also with '\' or '|') is a counter;
 *  - so is the token sequence "a of b " (or "a fo b "), each token ended by a blank.
 * A later counter replaces an earlier one. Positions are offsets in the line;
 * "next" is the offset after the current character.
 */
ArticleHeader::SubjectParts ArticleHeader::parseSubjectLine(std::string_view line) {
    SubjectParts out;
    size_t start = 0;
    while (start < line.size() && line[start] == ' ') ++start;

    Mode mode = Mode::text;
    size_t T = start, D = kNone, C = kNone, S2 = kNone, P = kNone, Q = kNone;
    size_t L = 0, G = 0, E = 0, R = 0;
    size_t N = 0;
    bool F = false;

    for (size_t i = start; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const size_t next = i + 1;
        switch (mode) {
            case Mode::text:
                if (c == ' ') {
                    size_t t = next - T;
                    if (N > 0 && t == N + 1) {
                        if (G == 0) {
                            G = t;
                            C = T;
                        } else {
                            if (F) {
                                P = C;
                                E = G;
                                Q = T;
                                R = t;
                                F = false;
                            }
                            G = 0;
                        }
                    }
                    if (G != 0) {
                        F = t == 3 && (equalsIgnoreCase(line.substr(T, 2), "of") ||
                                       equalsIgnoreCase(line.substr(T, 2), "fo"));
                    }
                    N = 0;
                    T = next;
                } else if (c == '"' || c == '<' || c == '>' || c == '/' || c == '\\' || c == '|') {
                    T = next;
                } else if (c == '(' || c == '[') {
                    C = next;
                    mode = Mode::bracket;
                } else if (c == '.') {
                    D = T;
                    mode = Mode::name;
                } else if (isDigit(c)) {
                    ++N;
                }
                break;
            case Mode::name:
                if (c == ' ' || c == '"' || c == '<' || c == '>' || c == ')' || c == ']' ||
                    c == '|' || c < 0x20) {
                    L = next - D;
                    mode = Mode::text;
                } else if (c == '(' || c == '[') {
                    L = next - D;
                    if (L < 5) L = 0;
                    C = next;
                    mode = Mode::bracket;
                } else if (c == '/' || c == '\\') {
                    T = next;
                    mode = Mode::text;
                }
                break;
            case Mode::bracket:
                if (c == ' ' || c == '"' || c == '<' || c == '>' || c == ')' || c == ']') {
                    mode = Mode::text;
                    T = next;
                } else if (c == '(' || c == '[') {
                    C = next;
                } else if (c == '/' || c == '\\' || c == '|') {
                    G = next - C;
                    S2 = next;
                    mode = Mode::second;
                } else if (!isDigit(c)) {
                    mode = Mode::text;
                    T = C;
                }
                break;
            case Mode::second:
                if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '/' || c == '\\' ||
                    c == '|') {
                    mode = Mode::text;
                    G = 0;
                    T = next;
                } else if (c == '(' || c == '[') {
                    C = next;
                    mode = Mode::bracket;
                } else if (c == ')' || c == ']') {
                    P = C;
                    E = G;
                    Q = S2;
                    R = next - S2;
                    G = 0;
                    mode = Mode::text;
                    T = next;
                } else if (!isDigit(c)) {
                    mode = Mode::text;
                    G = 0;
                    T = S2;
                }
                break;
        }
    }

    if (L != 0 && E != 0 && R != 0) {
        out.partNumber = leadingInt(line.substr(P));
        out.totalParts = leadingInt(line.substr(Q));
        if (P > start) out.baseName.assign(line.substr(start, P - 1 - start));
        // A name left over from an earlier token can reach past the line's end.
        if (D < line.size()) out.fileName.assign(line.substr(D, L - 1));
    }
    out.multipart = out.partNumber > 0 && out.totalParts > 1 && out.partNumber <= out.totalParts &&
                    !out.fileName.empty();
    return out;
}

}  // namespace ql

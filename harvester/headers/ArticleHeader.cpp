#include "harvester/headers/ArticleHeader.h"

#include <algorithm>
#include <cstring>

#include "common/TextUtil.h"

namespace ql {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Where a field name is first found: as written anywhere in the text (a
// "Lines:" inside a subject counts, as it always has), or in any letter case
// at the start of a line, since servers send "LINES:" or "subject:" too.
size_t findFieldName(std::string_view text, std::string_view name) {
    const size_t exact = text.find(name);
    const size_t limit = exact == std::string_view::npos ? text.size() : exact;
    size_t line = 0;
    while (line < limit) {
        if (text.size() - line >= name.size() &&
            equalsIgnoreCase(text.substr(line, name.size()), name))
            return line;
        const void* lf = std::memchr(text.data() + line, '\n', limit - line);
        if (lf == nullptr) break;
        line = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    return exact;
}

/*
 * The part counter parser. One pass over the line with a small state machine:
 *  - a '.' inside a token starts a file name (Name mode) that ends at the next
 *    blank, quote, angle bracket, bar, bracket or control character; the name
 *    must be at least 4 characters when a bracket ends it;
 *  - "(a/b)" or "[a/b]" (also with '\' or '|') is a counter;
 *  - so is the token sequence "a of b " (or "a fo b "), each token ended by a blank.
 * A later counter replaces an earlier one. Positions are offsets in the line;
 * "next" is the offset after the current character. Lengths of numbers and
 * names count the character that ends them, so 0 means "none".
 */
class CounterScan {
  public:
    CounterScan(std::string_view line, size_t start) : line_(line), token_(start) {}

    void step(unsigned char c, size_t next) {
        switch (mode_) {
            case Mode::Text:
                inText(c, next);
                break;
            case Mode::Name:
                inName(c, next);
                break;
            case Mode::Bracket:
                inBracket(c, next);
                break;
            case Mode::Second:
                inSecond(c, next);
                break;
        }
    }

    // The counter and names found, from the first character at start.
    ArticleHeader::SubjectParts result(size_t start) const {
        ArticleHeader::SubjectParts out;
        if (nameLength_ != 0 && partLength_ != 0 && totalLength_ != 0) {
            out.partNumber = leadingInt(line_.substr(partAt_));
            out.totalParts = leadingInt(line_.substr(totalAt_));
            if (partAt_ > start) out.baseName.assign(line_.substr(start, partAt_ - 1 - start));
            // A name left over from an earlier token can reach past the line's end.
            if (nameStart_ < line_.size())
                out.fileName.assign(line_.substr(nameStart_, nameLength_ - 1));
        }
        out.multipart = out.partNumber > 0 && out.totalParts > 1 &&
                        out.partNumber <= out.totalParts && !out.fileName.empty();
        return out;
    }

  private:
    enum class Mode { Text, Name, Bracket, Second };

    void accept(size_t partAt, size_t partLength, size_t totalAt, size_t totalLength) {
        partAt_ = partAt;
        partLength_ = partLength;
        totalAt_ = totalAt;
        totalLength_ = totalLength;
    }

    // A blank ends a token: a token of digits only may be a number of "a of b".
    void endToken(size_t next) {
        size_t length = next - token_;
        if (digits_ > 0 && length == digits_ + 1) {
            if (firstLength_ == 0) {
                firstLength_ = length;
                counterAt_ = token_;
            } else {
                if (ofSeen_) {
                    accept(counterAt_, firstLength_, token_, length);
                    ofSeen_ = false;
                }
                firstLength_ = 0;
            }
        }
        if (firstLength_ != 0) {
            ofSeen_ = length == 3 && (equalsIgnoreCase(line_.substr(token_, 2), "of") ||
                                      equalsIgnoreCase(line_.substr(token_, 2), "fo"));
        }
        digits_ = 0;
        token_ = next;
    }

    void inText(unsigned char c, size_t next) {
        if (c == ' ') {
            endToken(next);
        } else if (c == '"' || c == '<' || c == '>' || c == '/' || c == '\\' || c == '|') {
            token_ = next;
        } else if (c == '(' || c == '[') {
            counterAt_ = next;
            mode_ = Mode::Bracket;
        } else if (c == '.') {
            nameStart_ = token_;
            mode_ = Mode::Name;
        } else if (isDigit(c)) {
            ++digits_;
        }
    }

    void inName(unsigned char c, size_t next) {
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == ')' || c == ']' || c == '|' ||
            c < 0x20) {
            nameLength_ = next - nameStart_;
            mode_ = Mode::Text;
        } else if (c == '(' || c == '[') {
            nameLength_ = next - nameStart_;
            if (nameLength_ < 5) nameLength_ = 0;
            counterAt_ = next;
            mode_ = Mode::Bracket;
        } else if (c == '/' || c == '\\') {
            token_ = next;
            mode_ = Mode::Text;
        }
    }

    // After "(" or "[": the counter's first number.
    void inBracket(unsigned char c, size_t next) {
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == ')' || c == ']') {
            mode_ = Mode::Text;
            token_ = next;
        } else if (c == '(' || c == '[') {
            counterAt_ = next;
        } else if (c == '/' || c == '\\' || c == '|') {
            firstLength_ = next - counterAt_;
            secondAt_ = next;
            mode_ = Mode::Second;
        } else if (!isDigit(c)) {
            mode_ = Mode::Text;
            token_ = counterAt_;
        }
    }

    // After the separator: the counter's second number up to its bracket.
    void inSecond(unsigned char c, size_t next) {
        if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '/' || c == '\\' || c == '|') {
            mode_ = Mode::Text;
            firstLength_ = 0;
            token_ = next;
        } else if (c == '(' || c == '[') {
            counterAt_ = next;
            mode_ = Mode::Bracket;
        } else if (c == ')' || c == ']') {
            accept(counterAt_, firstLength_, secondAt_, next - secondAt_);
            firstLength_ = 0;
            mode_ = Mode::Text;
            token_ = next;
        } else if (!isDigit(c)) {
            mode_ = Mode::Text;
            firstLength_ = 0;
            token_ = secondAt_;
        }
    }

    std::string_view line_;
    Mode mode_ = Mode::Text;
    size_t token_;              // where the current token begins
    size_t digits_ = 0;         // digits in the current token
    size_t nameStart_ = kNone;  // where the file name begins
    size_t nameLength_ = 0;     // the file name's length
    size_t counterAt_ = kNone;  // the pending counter's first number
    size_t firstLength_ = 0;    // its length; 0: no counter pending
    size_t secondAt_ = kNone;   // a bracket counter's second number
    bool ofSeen_ = false;       // "of" (or "fo") followed the first number
    size_t partAt_ = kNone;     // the accepted counter: its part number
    size_t partLength_ = 0;
    size_t totalAt_ = kNone;  // and its total
    size_t totalLength_ = 0;
};

}  // namespace

ArticleHeader::ArticleHeader(std::string text) : text_(std::move(text)) {}

ArticleHeader::ArticleHeader(int32_t lines, std::string_view subject) {
    assign(lines, subject);
}

void ArticleHeader::clearAnswers() {
    lineCount_ = 0;
    lineCountDone_ = false;
    subject_.clear();
    subjectDone_ = false;
    sender_.clear();
    senderDone_ = false;
    subjectLower_.clear();
    subjectLowerDone_ = false;
    senderLower_.clear();
    senderLowerDone_ = false;
    partNumber_ = kNotParsed;
    totalParts_ = kNotParsed;
    baseName_.clear();
    fileName_.clear();
}

// What the text's field search finds there, worked out from the two values:
// "Lines:" opens the text and "Subject:" the line after it, so the subject
// is the value from its first non-blank character to its first CR, and the
// counter is parsed over the value up to its first LF, or over the value and
// the text's closing CR.
void ArticleHeader::assign(int32_t lines, std::string_view subject) {
    clearAnswers();
    xhdrSubject_.assign(subject.substr(0, subject.find('\0')));
    text_.clear();
    textMade_ = false;
    xhdr_ = true;
    lineCount_ = lines;
    lineCountDone_ = true;
    const std::string_view value(xhdrSubject_);
    const size_t first = std::min(value.find_first_not_of(' '), value.size());
    const std::string_view shown = value.substr(first, value.find('\r', first) - first);
    subject_.assign(shown.substr(0, kMaxFieldLength));
    for (char& c : subject_) {
        if (c < 0x20 || c > 0x7E) c = '_';
    }
    subjectDone_ = true;
}

bool ArticleHeader::isXhdrPair(int32_t lines, std::string_view subject) const {
    return xhdr_ && lineCount_ == lines && xhdrSubject_ == subject.substr(0, subject.find('\0'));
}

const std::string& ArticleHeader::headerText() const {
    if (!textMade_) {
        textMade_ = true;
        appendXhdrSummary(text_, lineCount_, xhdrSubject_);
    }
    return text_;
}

int32_t ArticleHeader::lineCount() const {
    if (!lineCountDone_) {
        lineCountDone_ = true;
        size_t pos = findFieldName(text_, "Lines:");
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
    const std::string& text = headerText();
    size_t pos = findFieldName(text, name);
    if (pos == std::string::npos || text.size() - pos <= minRemaining) return cache;
    size_t start = text.find(':', pos) + 1;
    while (start < text.size() && text[start] == ' ') ++start;
    size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    cache.assign(text, start, std::min(end - start, kMaxFieldLength));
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

void ArticleHeader::takeCounter(SubjectParts&& parts) const {
    partNumber_ = parts.partNumber;
    totalParts_ = parts.totalParts;
    baseName_ = std::move(parts.baseName);
    fileName_ = std::move(parts.fileName);
}

void ArticleHeader::parseCounter() const {
    if (partNumber_ != kNotParsed) return;
    partNumber_ = 0;
    totalParts_ = 0;
    if (!textMade_) {
        // The text's line "Subject: <value>\r\n" is longer than 15 characters
        // only with a value of 5 or more.
        if (xhdrSubject_.size() <= 4) return;
        const size_t lf = xhdrSubject_.find('\n');
        if (lf != std::string::npos) {
            takeCounter(parseSubjectLine(std::string_view(xhdrSubject_).substr(0, lf)));
            return;
        }
        // The same bytes as the text's line, its CR included: a name cut
        // there can reach the CR.
        counterLine_.assign(xhdrSubject_);
        counterLine_.push_back('\r');
        takeCounter(parseSubjectLine(counterLine_));
        return;
    }
    size_t pos = findFieldName(text_, "Subject:");
    if (pos == std::string::npos || text_.size() - pos <= 15) return;
    size_t lf = text_.find('\n', pos);
    if (lf == std::string::npos) return;
    size_t start = pos + 9;
    std::string_view line;
    if (start < lf) line = std::string_view(text_).substr(start, lf - start);
    takeCounter(parseSubjectLine(line));
}

ArticleHeader::SubjectParts ArticleHeader::parseSubjectLine(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && line[start] == ' ') ++start;
    CounterScan scan(line, start);
    for (size_t i = start; i < line.size(); ++i)
        scan.step(static_cast<unsigned char>(line[i]), i + 1);
    return scan.result(start);
}

}  // namespace ql

#pragma once
// ArticleHeader: the header text of one article (the two-line XHDR summary or
// a full HEAD header) and what the harvest judges it by: line count, subject,
// sender, and, parsed from the subject, whether the article is part x of y of
// a file and what that file is called.
//
// A field is found by its name as written anywhere in the text, or in any
// letter case at a line's start (field names are case-insensitive).
// Every answer is computed on first use and cached, so the accessors are const
// but the object is not thread-safe: one thread (the group thread) uses it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

class ArticleHeader {
  public:
    // Longest subject or sender kept; longer values are cut.
    static constexpr size_t kMaxFieldLength = 1023;

    explicit ArticleHeader(std::string text);
    // The header an XHDR pair stands for: the same answers as the text
    // "Lines: <lines>\r\nSubject: <subject>\r\n" (the subject up to a NUL)
    // gives, that text put together only when something asks for it.
    ArticleHeader(int32_t lines, std::string_view subject);

    // Another article's, in place (the room of the texts is kept).
    void assign(int32_t lines, std::string_view subject);
    // Made from this XHDR pair (by the constructor or assign).
    bool isXhdrPair(int32_t lines, std::string_view subject) const;

    const std::string& headerText() const;

    // The number after the first "Lines:" (0 when missing).
    int32_t lineCount() const;
    // Printable values (characters outside 0x20..0x7E become '_'); empty when missing.
    const std::string& subject() const;
    const std::string& sender() const;
    // Lower-case copies of subject and sender, used by matchFilters.
    const std::string& subjectForMatching() const;
    const std::string& senderForMatching() const;

    // Part counter of the subject: true for part n of m with 0 < n <= m, m > 1
    // and a file name found in the subject.
    bool isMultipart() const;
    // 0 when the subject has no usable counter.
    int32_t partNumber() const;
    int32_t totalParts() const;
    // The file name found in the subject; empty when none.
    const std::string& fileName() const;
    // The subject text before the part counter (the signature that ties the
    // parts of one post together); empty when none.
    const std::string& baseName() const;

    // Parses one subject line (without the "Subject: " prefix) the way the
    // header does; exposed for the parts store and tests.
    struct SubjectParts {
        bool multipart = false;
        int32_t partNumber = 0;
        int32_t totalParts = 0;
        std::string baseName;
        std::string fileName;
    };
    static SubjectParts parseSubjectLine(std::string_view line);

  private:
    static constexpr int32_t kNotParsed = -2;

    void parseCounter() const;
    void clearAnswers();
    void takeCounter(SubjectParts&& parts) const;
    const std::string& field(std::string& cache, bool& done, const char* name,
                             size_t minRemaining) const;

    // An XHDR pair's text is made from lines and xhdrSubject_ when first asked for.
    mutable std::string text_;
    mutable bool textMade_ = true;
    bool xhdr_ = false;
    std::string xhdrSubject_;
    // The XHDR subject with the CR the text's line would have, for the
    // counter's parse (kept from header to header).
    mutable std::string counterLine_;
    mutable int32_t lineCount_ = 0;
    mutable bool lineCountDone_ = false;
    mutable std::string subject_;
    mutable bool subjectDone_ = false;
    mutable std::string sender_;
    mutable bool senderDone_ = false;
    mutable std::string subjectLower_;
    mutable bool subjectLowerDone_ = false;
    mutable std::string senderLower_;
    mutable bool senderLowerDone_ = false;
    mutable int32_t partNumber_ = kNotParsed;
    mutable int32_t totalParts_ = kNotParsed;
    mutable std::string baseName_;
    mutable std::string fileName_;
};

}  // namespace ql

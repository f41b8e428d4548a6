/*
 * Feeds header texts to ArticleHeader and compares the line count, subject, sender, part counter,
 * file name and base name it finds with tables of expected answers. The first tests build a header
 * from full text and fix the rules of the parse. The last one builds headers from a line count and
 * a subject alone, and demands the same answers as from the equivalent text. It does so for fresh
 * headers and for one header that is assigned over and over, so answers left from an earlier
 * subject would show up.
 */
#include "harvester/headers/ArticleHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ql {
namespace {

// The subject line ends in CR LF because the counter is found only in a line with its line feed,
// and a file name at the line's end needs the carriage return.
ArticleHeader summary(const std::string& subject) {
    return ArticleHeader("Lines: 100\r\nSubject: " + subject + "\r\n");
}

TEST(ArticleHeader, SubjectCounterTable) {
    struct Case {
        const char* subject;
        bool multipart;
        // The numbers can be read without making the article a multipart one: "(2/1)" keeps 2 and
        // 1, "(0/5)" keeps 0 and 5, "(1/1)" keeps 1 and 1, yet all three expect false. The part
        // must lie between 1 and the total, and the total must be above 1.
        int32_t part;
        int32_t total;
        // A bracketed counter takes the name before it, an "of" counter the name after it. So
        // "Some file 1 of 3 file.zip" yields file.zip, while "photo.jpg 1 of 2 done" has no name
        // behind the counter and counts as nothing.
        const char* fileName;
        // The base name is the subject up to the counter that was used, without leading blanks.
        // With "two.jpg (1/9) then (7/8)" the last counter wins, and the first stays in the base
        // name. The bracket form keeps the blank before the counter; the "of" form drops it.
        const char* baseName;
    } cases[] = {
        {"My pictures - pic001.jpg (1/3)", true, 1, 3, "pic001.jpg", "My pictures - pic001.jpg "},
        {"[1/3] - file.rar yEnc (1/50)", true, 1, 50, "file.rar", "[1/3] - file.rar yEnc "},
        {"ab.c(1/3)", true, 1, 3, "ab.c", "ab.c"},
        {"a.c(1/3)", false, 0, 0, "", ""},
        {"Some file 1 of 3 file.zip", true, 1, 3, "file.zip", "Some file"},
        {"holiday.mpg (1|5)", true, 1, 5, "holiday.mpg", "holiday.mpg "},
        {"x.jpg (2/1)", false, 2, 1, "x.jpg", "x.jpg "},
        {"a picture.jpg", false, 0, 0, "", ""},
        {"photo.jpg 1 of 2 done", false, 0, 0, "", ""},
        // More of the same rules.
        {"Some file 2 FO 3 file.zip", true, 2, 3, "file.zip", "Some file"},
        {"   spaced.bin [3\\4]", true, 3, 4, "spaced.bin", "spaced.bin "},
        {"\"quoted.txt\" (2/2)", true, 2, 2, "quoted.txt", "\"quoted.txt\" "},
        {"movie.avi (0/5)", false, 0, 5, "movie.avi", "movie.avi "},
        {"movie.avi (1/1)", false, 1, 1, "movie.avi", "movie.avi "},
        {"movie.avi (a/5)", false, 0, 0, "", ""},
        {"two.jpg (1/9) then (7/8)", true, 7, 8, "two.jpg", "two.jpg (1/9) then "},
        {"1 of 3 name.jpg", true, 1, 3, "name.jpg", ""},
        {"see 1 of 3", false, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        ArticleHeader h = summary(c.subject);
        EXPECT_EQ(h.isMultipart(), c.multipart) << c.subject;
        // The second question must get the same answer as the first, which did the parsing.
        EXPECT_EQ(h.isMultipart(), c.multipart) << c.subject << " (cached)";
        EXPECT_EQ(h.partNumber(), c.part) << c.subject;
        EXPECT_EQ(h.totalParts(), c.total) << c.subject;
        EXPECT_EQ(h.fileName(), c.fileName) << c.subject;
        EXPECT_EQ(h.baseName(), c.baseName) << c.subject;
    }
}

TEST(ArticleHeader, CounterNeedsASubjectLineWithItsLineFeed) {
    ArticleHeader lower("path: a\r\nsubject: song.mp3 (2/7)\r\nlines: 300\r\n");
    EXPECT_TRUE(lower.isMultipart());
    EXPECT_EQ(lower.partNumber(), 2);
    EXPECT_EQ(lower.fileName(), "song.mp3");
    // Without the carriage return the file name at the end of the line never ends.
    EXPECT_FALSE(ArticleHeader("Subject: Some file 1 of 3 file.zip\n").isMultipart());
    // The name stands before the counter here, so the missing carriage return does not matter.
    EXPECT_TRUE(ArticleHeader("Subject: pic.jpg (1/2)\n").isMultipart());
    EXPECT_FALSE(ArticleHeader("Subject: pic.jpg (1/2)").isMultipart());
    EXPECT_FALSE(ArticleHeader("From: x\r\n").isMultipart());
    ArticleHeader full(
        "Path: a!b\r\nFrom: Poster <p@example.net>\r\nSubject: Re: song.mp3 (4/7)\r\n"
        "Lines: 3000\r\n");
    EXPECT_TRUE(full.isMultipart());
    // A reply prefix is not cut off, so "Re: song.mp3 " and "song.mp3 " are different base names.
    EXPECT_EQ(full.baseName(), "Re: song.mp3 ");
    EXPECT_EQ(full.partNumber(), 4);
}

TEST(ArticleHeader, LinesSubjectAndSender) {
    struct Case {
        std::string text;
        // The first match in the text wins: "Lines: 7" inside the subject comes before the real
        // field, so the count is 7 and not 42.
        int32_t lines;
        // Leading blanks are dropped, and control characters and bytes above ASCII turn into
        // underscores, tab included: "\ttab\x01\xe9z" becomes "_tab__z". Only a carriage return
        // ends the value; a bare line feed becomes an underscore, and the next line runs on into
        // the subject.
        std::string subject;
        std::string sender;
    } cases[] = {
        {"Lines: 42\r\nSubject: hello world\r\nFrom: Joe <joe@x>\r\n", 42, "hello world",
         "Joe <joe@x>"},
        {"Subject: Lines: 7 of them\r\nLines: 42\r\n", 7, "Lines: 7 of them", ""},
        {"Subject:    \ttab\x01\xe9z\r\n", 0, "_tab__z", ""},
        {"Lines:5", 5, "", ""},
        {"xLines:", 0, "", ""},
        {"Lines: -1\r\nSubject: 123456789\r\n", -1, "123456789", ""},
        {"Subject: 1\r\n", 0, "1", ""},
        {"Subject:12", 0, "", ""},
        {"From: ab\r\n", 0, "", "ab"},
        {"From: a", 0, "", ""},
        {"Subject: no carriage return\nFrom: x\n", 0, "no carriage return_From: x_", "x_"},
        // Field names in any letter case at a line's start, as servers send them.
        {"subject: small\r\nLINES: 12\r\nfrom: Ann <a@x>\r\n", 12, "small", "Ann <a@x>"},
        {"Path: a\r\nSUBJECT: big\r\nlines: 8\r\nFROM: b\r\n", 8, "big", "b"},
        // Elsewhere only as written: "headlines:" in a subject is no Lines field.
        {"Subject: news headlines: 5\r\nlines: 9\r\n", 9, "news headlines: 5", ""},
        {"x-lines: 3\r\nsubject: x\r\n", 0, "x", ""},
    };
    for (const auto& c : cases) {
        ArticleHeader h(c.text);
        EXPECT_EQ(h.lineCount(), c.lines) << c.text;
        EXPECT_EQ(h.subject(), c.subject) << c.text;
        EXPECT_EQ(h.sender(), c.sender) << c.text;
        EXPECT_EQ(h.headerText(), c.text);
    }
    ArticleHeader longOne("Subject: " + std::string(2000, 'S') + "\r\n");
    // Subjects are cut to 1023 characters; the matching form has the same limit and is in lower
    // case.
    EXPECT_EQ(longOne.subject(), std::string(1023, 'S'));
    EXPECT_EQ(longOne.subjectForMatching(), std::string(1023, 's'));
}

// Built from an XHDR pair, a header answers everything as the text the
// pair stands for does: the fields' search, the cuts and the counter parse
// meet blanks, CRs, LFs, NULs, field names and counters inside the subject.
TEST(ArticleHeader, XhdrPairAnswersAsItsText) {
    // The subject is cut at its first NUL, as the pair's must be: of "nul\0 (1/2) hidden.rar" only
    // "nul" counts, and the counter behind it must not be found. Without a NUL, find returns npos
    // and substr keeps everything.
    const auto text = [](int32_t lines, const std::string& subject) {
        return "Lines: " + std::to_string(lines) +
               "\r\nSubject: " + subject.substr(0, subject.find('\0')) + "\r\n";
    };
    // The sender and the text last: asking for them puts the text together.
    const auto same = [](const ArticleHeader& a, const ArticleHeader& b, const std::string& why) {
        EXPECT_EQ(a.isMultipart(), b.isMultipart()) << why;
        EXPECT_EQ(a.partNumber(), b.partNumber()) << why;
        EXPECT_EQ(a.totalParts(), b.totalParts()) << why;
        EXPECT_EQ(a.fileName(), b.fileName()) << why;
        EXPECT_EQ(a.baseName(), b.baseName()) << why;
        EXPECT_EQ(a.lineCount(), b.lineCount()) << why;
        EXPECT_EQ(a.subject(), b.subject()) << why;
        EXPECT_EQ(a.subjectForMatching(), b.subjectForMatching()) << why;
        EXPECT_EQ(a.sender(), b.sender()) << why;
        EXPECT_EQ(a.senderForMatching(), b.senderForMatching()) << why;
        EXPECT_EQ(a.headerText(), b.headerText()) << why;
    };
    std::vector<std::pair<int32_t, std::string>> pairs = {
        {10, "small post 1"},
        {0, ""},
        {-5, "odd"},
        {INT32_MAX, "a.b"},
        {INT32_MIN, "abcd"},
        {7, "abcde"},
        {3, "   spaced (1/2) file.rar"},
        {3, "ab.cd (1/2)./"},  // a name cut past the subject's end reaches the CR
        {3, "     "},
        {3, "Re: pics - file.jpg (1/3)"},
        {3, "name.part01.rar [02/15]"},
        {3, "file.bin 3 of 12 yEnc"},
        {3, "ends in a name.zip"},
        {3, "From: someone (1/2) x.rar"},
        {3, "a\nfrom: x@y (1/2) f.rar"},
        {3, "cut\rhere (1/2) f.rar"},
        {3, "lf\nlater.rar (1/2)"},
        {3, std::string("nul\0 (1/2) hidden.rar", 21)},
        {3, "Lines: 99 (2/4) other.rar"},
        {3, "Subject: inner (1/2) in.rar"},
        {3,
         "caf\xc3\xa9 (1/2) \x01"
         "ctl.rar"},
        {3, std::string(1500, 'x') + " (1/2) long.rar"},
    };
    // And subjects drawn from the characters that matter to the parse.
    const std::string alphabet =
        " .()[]/\\|<>\"01239of:\r\nFLS\x7f\x80"
        "a";
    // The fixed seed draws the same subjects on every run, so a failure can be repeated. Unsigned
    // arithmetic wraps around by definition, which the generator relies on.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        std::string subject;
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after few steps.
        // Lengths run from 0 to 23, so empty subjects occur too.
        const size_t length = (seed >> 16) % 24;
        for (size_t k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            subject += alphabet[(seed >> 16) % alphabet.size()];
        }
        // The cast comes before the subtraction, so 0 to 1999 becomes -2 to 1997 and not a huge
        // unsigned number.
        pairs.emplace_back(static_cast<int32_t>(seed % 2000) - 2, subject);
    }
    // This header has already answered for another subject before its first assign.
    ArticleHeader reused(0, "earlier.part1.rar (1/9) with a sender asked");
    (void)reused.sender();
    (void)reused.fileName();
    for (const auto& [lines, subject] : pairs) {
        const ArticleHeader fromText(text(lines, subject));
        same(ArticleHeader(lines, subject), fromText, subject);
        // The comparison below asks for everything, so from the second round on assign meets a
        // header full of the previous pair's answers and must drop them all.
        reused.assign(lines, subject);
        same(reused, fromText, subject);
    }
}

}  // namespace
}  // namespace ql

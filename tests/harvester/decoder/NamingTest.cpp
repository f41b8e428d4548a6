// Encoding detection, file names, extensions and unique output paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/decoder/FileNaming.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/records/FileStat.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

// The detector takes a half-open range, so the text needs no terminating NUL.
int32_t detect(const std::string& text) {
    return naming::detectEncoding(text.data(), text.data() + text.size());
}

// Three rules show in the table. The first marker met decides, so a begin line beats a later MIME
// header and the other way round. After a begin line the data tells uu from xx: uu punctuation
// such as ")" or "`" wins even next to small letters, as in "Mabc`". And the search covers the
// first 100 lines.
TEST(NamingTest, DetectEncoding) {
    std::string hundredLines;
    for (int i = 0; i < 100; ++i) hundredLines += "plain text line\r\n";
    struct Case {
        std::string text;
        int32_t kind;
    } cases[] = {
        {"", kEncodingNone},
        {"hello\r\nworld\r\n", kEncodingNone},
        {"=ybegin line=128 size=3 name=a\r\n", kEncodingYenc},
        {"begin 644 a.bin\r\nM86)C\r\n", kEncodingUu},
        {"begin 644 a.bin\r\nh86abc\r\n", kEncodingXx},
        // A line with no uu punctuation and no small letter decides nothing.
        {"begin 644 a.bin\r\nABC123+-\r\nMabc`\r\n", kEncodingUu},
        {"begin 644 a.bin\r\nABC123+-\r\nhabc\r\n", kEncodingXx},
        {"Subject: x\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n", kEncodingMime},
        // After a begin line the MIME header is no longer looked for (its small letters say xx).
        {"begin 644 a\r\nContent-Transfer-Encoding: base64\r\n", kEncodingXx},
        {"Content-Transfer-Encoding: base64\r\nbegin 644 a\r\n", kEncodingMime},
        {"\r\n\r\nbegin 644 a\r\nM`\r\n", kEncodingUu},
        // LF-only text: each line runs to its LF.
        {"x\nbegin 644 a\nM86)C\n", kEncodingUu},
        {hundredLines + "=ybegin line=1 size=1 name=a\r\n", kEncodingNone},
        {hundredLines.substr(17) + "=ybegin line=1 size=1 name=a\r\n", kEncodingYenc},
    };
    // The message shows 60 characters at most, because two of the texts hold about a hundred
    // lines.
    for (const Case& c : cases) EXPECT_EQ(detect(c.text), c.kind) << c.text.substr(0, 60);
}

// The result and the name are separate answers: true with an empty name means that a name field
// was there but held nothing usable. A yEnc name must stand on the =ybegin line itself and be
// followed by a line end, so a text cut right behind "name=x" has none.
TEST(NamingTest, GetDecodeFilename) {
    struct Case {
        int32_t kind;
        std::string text;
        bool found;
        std::string name;
    } cases[] = {
        {kEncodingUu, "begin 644 a b.jpg\r\nM...", true, "a b.jpg"},
        {kEncodingUu, "text\r\nbegin 644   spaced.gif\r\n", true, "spaced.gif"},
        {kEncodingUu, "begin 644\r\n", false, ""},
        {kEncodingUu, "begin 644 \r\n", false, ""},
        // Found, but nothing is left once sanitised.
        {kEncodingUu, "begin 644 \t\r\n", true, ""},
        {kEncodingXx, "begin 644 \"C:\\pics\\x?.gif\"\r\n", true, "C__pics_x_.gif"},
        {kEncodingYenc, "=ybegin line=128 size=10 name= My File.bin \r\n", true, "My File.bin"},
        {kEncodingYenc, "=ybegin line=128 size=10\r\nname=x\r\n", false, ""},
        {kEncodingYenc, "=ybegin line=128 size=10 name=x", false, ""},
        {kEncodingYenc, "=ybegin line=128 size=10 name=   \r\n", true, ""},
        {kEncodingMime, "Content-Type: image/gif; name=\"b.gif\"\r\n", true, "b.gif"},
        {kEncodingMime, "x; filename=c.png\r\n", true, "c.png"},
        {kEncodingMime, "x; NAME=\"d.png\"\r\n", true, "d.png"},
        {kEncodingMime, "no name here\r\n", false, ""},
        {kEncodingNone, "begin 644 a\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        bool found =
            naming::getDecodeFilename(c.text.data(), c.text.data() + c.text.size(), c.kind, name);
        EXPECT_EQ(found, c.found) << c.text;
        // What the string holds after a failed search is left open, so it is compared after a
        // successful one.
        if (found) {
            EXPECT_EQ(name, c.name) << c.text;
        }
    }
}

// Everything up to the last slash is dropped unless nothing follows it, in which case the slash
// becomes "_". A backslash does not separate directories here: in "C:\pics\x?.gif" the colon, both
// backslashes and the question mark each become "_". Quotes are removed, not replaced.
TEST(NamingTest, SanitizeFilename) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  \"pic.jpg\"  ", "pic.jpg"},
        {"dir/file.jpg", "file.jpg"},
        {"a/b/c.jpg", "c.jpg"},
        {"trailing/", "trailing_"},
        {"C:\\pics\\x?.gif", "C__pics_x_.gif"},
        {"a\"b:c&d;e<f>g%h,i*j=k|l?m~n.bin", "ab_c_d_e_f_g_h_i_j_k_l_m_n.bin"},
        {"../../etc/passwd", "passwd"},
        {"..", ".."},
        {" ", ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        naming::sanitizeFilename(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(NamingTest, FindExtension) {
    struct Case {
        const char* path;
        const char* extension;  // text after the dot, "" for none
    } cases[] = {
        {"archive.tar.gz", "gz"}, {"dir.x\\file", ""},      {"dir.x/file", ""}, {".hidden", ""},
        {"README", ""},           {"out/a.b/c.jpg", "jpg"}, {"a.", ""},
    };
    for (const Case& c : cases) {
        std::string_view p = c.path;
        // The result is the index of the dot, with 0 for no extension. That is unambiguous because
        // a dot at index 0, as in ".hidden", does not start an extension. A dot in front of a
        // slash or a backslash belongs to a directory and does not count.
        size_t dot = naming::findExtension(p);
        EXPECT_EQ(dot == 0 ? std::string() : std::string(p.substr(dot + 1)), c.extension) << c.path;
    }
}

// The block-wise searches agree with std::string at every offset and length.
TEST(TextScanTest, SearchesAgreeWithPlainSearchAtEveryOffset) {
    for (size_t size = 0; size < 130; ++size) {
        for (size_t at = 0; at + 5 <= size; ++at) {
            std::string text(size, 'y');
            text.replace(at, 5, "=yend");
            // Plants a CR in the middle if a "y" stands there. That can be the "y" of "=yend"
            // itself: size 8 with offset 3 gives "yyy=\rend", so the case of a missing needle is
            // covered too.
            text[size / 2] = text[size / 2] == 'y' ? '\r' : text[size / 2];
            const char* b = text.data();
            const char* e = b + text.size();
            for (std::string_view needle : {"=yend", "=y", "\r", "y="}) {
                size_t want = text.find(needle);
                const char* got = scan::find(b, e, needle);
                // The scanner reports a miss as nullptr and std::string as npos, so the one is
                // mapped to the other before comparing.
                EXPECT_EQ(got == nullptr ? std::string::npos : static_cast<size_t>(got - b), want)
                    << size << " " << at << " " << needle;
                size_t wantLast = text.rfind(needle);
                const char* gotLast = scan::findLast(b, e, needle);
                EXPECT_EQ(gotLast == nullptr ? std::string::npos : static_cast<size_t>(gotLast - b),
                          wantLast);
            }
            size_t crlf = text.find_first_of("\r\n");
            // Unlike find, findLineEnd returns the end of the range when there is no line break.
            EXPECT_EQ(static_cast<size_t>(scan::findLineEnd(b, e) - b),
                      crlf == std::string::npos ? size : crlf);
        }
    }
}

TEST(TextScanTest, LineCursor) {
    std::string text = "\r\n\r\nfirst\r\n\r\n..dots\n.single\r..\r\nlast";
    const char* b = text.data();
    const char* e = b + text.size();
    const char* cursor = b;
    std::vector<std::string> lines;
    // An empty view means the end of the text, which works because nextLine passes over empty
    // lines. A lone LF or CR ends a line as CR LF does, and of two leading dots one is removed,
    // while the single dot of ".single" stays.
    for (std::string_view l; !(l = scan::nextLine(cursor, e)).empty();) lines.emplace_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", ".dots", ".single", ".", "last"}));
    EXPECT_EQ(cursor, e);
    EXPECT_TRUE(scan::nextLine(cursor, e).empty());
    EXPECT_EQ(cursor, e);

    EXPECT_EQ(scan::skipLine(b + 4, e) - b, 13);  // past "first" and its CR LF CR LF
    // Offset 32 is the start of "last", which has no line end, so the skip stops at the end of the
    // text.
    EXPECT_EQ(scan::skipLine(b + 32, e), e);
}

class OutputPathTest : public test::DecoderTest {};

TEST_F(OutputPathTest, MangledNamesCountUpBeforeTheExtensionWithoutLimit) {
    dir.write("out/pic.jpg", "x");
    dir.write("out/pic(000).jpg", "x");
    std::string name = "pic.jpg";
    // The name is passed by reference and rewritten, so that the caller records the name really
    // used. pic(000).jpg is taken as well, so the count moves on to 001.
    EXPECT_EQ(naming::makeOutputPath(name, outDir()), outDir() + "/pic(001).jpg");
    EXPECT_EQ(name, "pic(001).jpg");
    EXPECT_NE(log().find("   Mangling filename to \"" + outDir() + "/pic(000).jpg\""),
              std::string::npos);

    dir.write("out/README", "x");
    name = "README";
    EXPECT_EQ(naming::makeOutputPath(name, outDir()), outDir() + "/README(000)");

    // Fills n(000) to n(999). Three digits are a minimum width, not a limit, so the next candidate
    // is n(1000).
    for (int i = 0; i < 1000; ++i) dir.write(format("out/n(%03d)", i), "");
    dir.write("out/n", "");
    name = "n";
    EXPECT_EQ(naming::makeOutputPath(name, outDir()), outDir() + "/n(1000)");

    name = "free.bin";
    // An empty directory adds no separator; the path is then relative to the working directory.
    EXPECT_EQ(naming::makeOutputPath(name, ""), "free.bin");
    // The separator is always added; an empty name names the directory, which exists.
    EXPECT_EQ(naming::makeOutputPath(name, outDir() + "/"), outDir() + "//free.bin");
    name = "";
    EXPECT_EQ(naming::makeOutputPath(name, outDir()), outDir() + "/(000)");
    EXPECT_EQ(name, "(000)");
}

}  // namespace
}  // namespace ql

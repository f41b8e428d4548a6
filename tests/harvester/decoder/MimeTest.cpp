// The MIME parser, its body decoders and naming, and the MIME path of decode
// on articles made by mpack.

#include <gtest/gtest.h>

#include "common/TextUtil.h"
#include "harvester/decoder/Base64Decoder.h"
#include "harvester/decoder/MimeBodyDecoders.h"
#include "harvester/decoder/MimeMessage.h"
#include "harvester/records/FileStat.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

using test::DecoderTest;
using test::patternBytes;
using test::runIn;
using test::toCrLf;

// Takes its argument by value because decodeInPlace writes the decoded bytes over the text it
// reads, and the caller's string must stay as it was for the failure message.
std::string base64Decoded(std::string text) {
    size_t n = base64::decodeInPlace(text.data(), text.size());
    // The returned count is the length of the decoded prefix. What follows it in the buffer is
    // left over from the encoded text and is cut off here.
    return text.substr(0, n);
}

// Four characters give three bytes, so "QUJD REVG\tR0hJ" gives nine once the blank and the tab are
// passed over. In the last case the dashes lie outside the alphabet and add nothing, which leaves
// "ABC".
TEST(Base64Test, GroupsPaddingLineBreaksAndCutGroups) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDREVG\r\nR0hJ\r\n", "ABCDEFGHI"},
        {"QUJD REVG\tR0hJ", "ABCDEFGHI"},
        {"QUJDRE", "ABC"},   // a group cut after two characters yields nothing
        {"QUJDREV", "ABC"},  // ... or after three
        {"=QUJD", ""},
        {"", ""},
        {"QUJD=REVG", "ABC"},  // "=" after a group ends the data
        {"QQ==QUI=", "AAB"},   // padding followed by more data goes on
        {"QUJD\r\n\r\n-----\r\n", "ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(base64Decoded(c.in), c.out) << c.in;

    // Lines of 76 characters (coreutils base64) decode as one string.
    std::string bytes = patternBytes(3000, 9);
    // The input comes from the real base64 tool, run in a directory of its own. 3000 bytes make
    // 4000 characters, that is 52 full lines and one of 48. As 76 is a multiple of four, no group
    // is split by a line break here.
    test::TestDir dir;
    dir.write("b.bin", bytes);
    EXPECT_TRUE(base64Decoded(toCrLf(runIn(dir.path(), "base64 -w 76 b.bin"))) == bytes);
    EXPECT_EQ(base64::base64Value('A'), 0);
    EXPECT_EQ(base64::base64Value('/'), 63);
    // "=" gets the same -1 as a character outside the alphabet, so this lookup alone can't tell
    // padding from noise such as "-".
    EXPECT_EQ(base64::base64Value('='), -1);
    EXPECT_EQ(base64::base64Value('-'), -1);
}

// Letter case is treated differently from value to value. "base64", "binary" and
// "quoted-printable" match in capitals too, while "X-UUENCODE" falls to kTransferNone. "BINHEX"
// without its "x-" is classed as binary. An empty or unlisted value such as "x-gzip" gives
// kTransferNone.
TEST(MimeTest, ClassifyTransfer) {
    struct Case {
        const char* value;
        TransferKind kind;
    } cases[] = {
        {"", kTransferNone},
        {"base64", kTransferBase64},
        {"BASE64", kTransferBase64},
        {"7bit", kTransfer7bit},
        {"8bit", kTransfer8bit},
        {"binary", kTransferBinary},
        {"BINARY", kTransferBinary},
        {"quoted-printable", kTransferQuotedPrintable},
        {"QUOTED-PRINTABLE", kTransferQuotedPrintable},
        {"x-uuencode", kTransferUuencode},
        {"X-UUENCODE", kTransferNone},
        {"x-binhex", kTransferBinHex},
        {"BINHEX", kTransferBinary},
        {"x-gzip", kTransferNone},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyTransfer(c.value), c.kind) << c.value;
}

// What the tests compare after a parse. The strings are copies, because the MimeMessage and the
// text it worked on are both locals of parse and are gone when it returns.
struct Parsed {
    int32_t parts;
    std::vector<std::string> boundaries;
    std::vector<std::string> names;
    std::vector<std::string> data;  // the bytes that count
};

// Parses a private copy of the article, so that one text can be used for several calls. The
// boundaries, names and data are taken from the MimeMessage before it and the text go out of
// scope.
Parsed parse(std::string text) {
    MimeMessage m;
    Parsed p;
    p.parts = m.parseMessage(text.data(), text.data() + text.size());
    p.boundaries = m.boundaries();
    for (int32_t i = 0; i < p.parts; ++i) {
        MimePart& part = m.part(i);
        p.names.push_back(part.name);
        // The length is signed. Testing it first keeps a zero or negative value away from the
        // cast, which would turn a negative length into a huge size.
        p.data.push_back(part.length > 0 ? std::string(part.data, static_cast<size_t>(part.length))
                                         : "");
    }
    return p;
}

// A boundary line opens a part even when it is a closing one, so the counts are higher than the
// number of real attachments. The nested case gives five: the alternative container, the text
// part, the empty part after "--inner--", the zip, and the empty part after "--outer--". Text
// before the first boundary, like "preamble", belongs to no part.
TEST(MimeTest, PartsHeadersAndNames) {
    struct Case {
        const char* what;
        std::string text;
        // Must equal the number of entries in names and in data, since both vectors are compared
        // whole.
        int32_t parts;
        std::vector<std::string> names;
        std::vector<std::string> data;
    } cases[] = {
        {"quoted boundary, closing boundary makes a last empty part",
         "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\npreamble\r\n--XYZ\r\n"
         "Content-Type: image/jpeg; name=\"p.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "QUJDREVGR0hJSktM\r\n--XYZ--\r\n",
         2,
         {"p.jpg", "NoFileName.unk"},
         {"ABCDEFGHIJKL", ""}},
        {"single part in the article header",
         "Subject: x\r\nContent-Type: image/jpeg; name=a.jpg\r\nContent-Transfer-Encoding: "
         "base64\r\n"
         "\r\nQUJDREVGR0hJ\r\n",
         1,
         {"a.jpg"},
         {"ABCDEFGHI"}},
        {"folded Content-Type",
         "Content-Type: image/gif;\r\n name=\"b.gif\"\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\nQUJD\r\n",
         1,
         {"b.gif"},
         {"ABC"}},
        {"Content-Disposition filename wins",
         "Content-Type: image/png; name=\"other.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"c.png\"\r\n\r\nQUJD\r\n",
         1,
         {"c.png"},
         {"ABC"}},
        {"nested multipart: both boundaries cut",
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
         "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n--inner--\r\n"
         "--outer\r\nContent-Type: application/zip; name=\"z.zip\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nUEsDBAoAAAAA\r\n--outer--\r\n",
         5,
         {"NoFileName.alternative", "NoFileName.txt", "NoFileName.unk", "z.zip", "NoFileName.unk"},
         {"", "hello\r\n", "", std::string("PK\x03\x04\x0a\0\0\0\0", 9), ""}},
        {"X-UUENCODE is kept undecoded",
         "Content-Transfer-Encoding: X-UUENCODE\r\n\r\nbegin 644 u\r\n",
         1,
         {"NoFileName.unk"},
         {"begin 644 u\r\n"}},
        {"no boundary= : a line starting with --part1 and its closing form",
         "Subject: s\r\n\r\n--part1\r\nContent-Type: image/gif; name=g.gif\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--part1--\r\n",
         2,
         {"g.gif", "NoFileName.unk"},
         {"ABC", ""}},
        // The "--x" lines are Base64 text then: only their x is in the alphabet.
        {"no boundary= and the word uuencode: one part",
         "Subject: uuencode\r\nContent-Transfer-Encoding: base64\r\n\r\n--x\r\nQUJD\r\n--x--\r\n",
         1,
         {"NoFileName"},
         {"\xc5\x05\x09"}},
        {"unquoted boundary with parameters",
         "Content-Type: multipart/mixed; boundary=abc; charset=x\r\n\r\n--abc; charset=x\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Type: image/png\r\n\r\nQUJD\r\n",
         1,
         {"NoFileName.png"},
         {"ABC"}},
        {"header names in any case; an unquoted name ends at \";\"",
         "content-type: image/png; name=c d.png ; x-mac-type=0\r\n"
         "CONTENT-TRANSFER-ENCODING: base64\r\n\r\nQUJD\r\n",
         1,
         {"c d.png"},
         {"ABC"}},
        {"no Content-Transfer-Encoding: no data",
         "Content-Type: image/png; name=n.png\r\n\r\nQUJD\r\n",
         1,
         {"n.png"},
         {""}},
        {"x-binhex keeps its text",
         "Content-Transfer-Encoding: x-binhex\r\nContent-Type: application/mac-binhex40; "
         "name=h.hqx\r\n"
         "\r\n(This file must be converted)\r\n",
         1,
         {"h.hqx"},
         {"(This file must be converted)\r\n"}},
    };
    // The bytes expected for the "--x" case can be worked out by hand. The characters that count
    // are x, Q, U, J, D, x with the values 49, 16, 20, 9, 3, 49. The first four make c5 05 09, and
    // the two left over are a cut group that yields nothing.
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.parts, c.parts) << c.what;
        EXPECT_EQ(p.names, c.names) << c.what;
        EXPECT_EQ(p.data, c.data) << c.what;
    }
    // A header block without a body is enough to collect boundaries. They are kept in the order
    // met and already carry the leading "--" that their lines have in the body.
    EXPECT_EQ(parse("Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
                    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n")
                  .boundaries,
              (std::vector<std::string>{"--outer", "--inner"}));
    // An unquoted parameter ends at ";" or a blank.
    EXPECT_EQ(parse("Content-Type: multipart/mixed; boundary=abc; charset=x\r\n").boundaries,
              std::vector<std::string>{"--abc"});
    // Here the parameter stands on a folded line and ends at its ";". The dashes and digits inside
    // it belong to the boundary, and the "type" parameter after it does not.
    EXPECT_EQ(parse("Content-Type: multipart/mixed;\r\n boundary=Apple-Mail-42-587703407;\r\n"
                    "\ttype=\"text/plain\"\r\n")
                  .boundaries,
              std::vector<std::string>{"--Apple-Mail-42-587703407"});
}

// A name from the header comes first. Without one the extension is drawn from the Content-Type,
// and without that from the transfer encoding and the first characters of the body, still encoded:
// "/9j/" gives jpg, "R0lG" gives gif. A body that matches nothing leaves "NoFileName" bare. A
// header name without an extension gets one too, so README as text/plain becomes README.txt, while
// a.jpg stays as it is.
TEST(MimeTest, NameOrDefault) {
    struct Case {
        const char* name;  // null: none
        // Null leaves the header line out altogether. The same holds for name, where an empty
        // string is a different case: it writes filename="".
        const char* contentType;
        const char* transfer;
        const char* body;
        const char* result;
    } cases[] = {
        {nullptr, nullptr, "base64", "/9j/4AAQ", "NoFileName.jpg"},
        {nullptr, nullptr, "base64", "UEsDBAoA", "NoFileName.zip"},
        {nullptr, nullptr, "base64", "R0lGODlh", "NoFileName.gif"},
        {nullptr, nullptr, "base64", "SUkqAAgA", "NoFileName.tiff"},
        {nullptr, nullptr, "base64", "PGh0bWw+", "NoFileName.html"},
        {nullptr, nullptr, "base64", "Qk02AAAA", "NoFileName.bmp"},
        {nullptr, nullptr, "base64", "AAAAAAAA", "NoFileName"},
        {nullptr, nullptr, "base64", "QQ", "NoFileName"},
        {nullptr, "image/png", "base64", "AAAA", "NoFileName.png"},
        {nullptr, "text/plain", "7bit", "x", "NoFileName.txt"},
        {nullptr, "TEXT/PLAIN", "7bit", "x", "NoFileName.PLAIN"},
        {nullptr, "application/octet-stream", "base64", "AAAA", "NoFileName.octet-stream"},
        {nullptr, "x/a/../../b", "base64", "AAAA", "NoFileName.a_.._.._b"},
        {nullptr, nullptr, "x-uuencode", "begin 644 a\r\n", "NoFileName.unk"},
        {nullptr, nullptr, "7bit", "<HTML>", "NoFileName.html"},
        {nullptr, nullptr, "7bit", "<html>", "NoFileName.txt"},
        {nullptr, nullptr, "quoted-printable", "text", "NoFileName.txt"},
        {nullptr, nullptr, "8bit", "text", "NoFileName.bin"},
        {nullptr, nullptr, "binary", "text", "NoFileName.bin"},
        {"  a.jpg  ", nullptr, "base64", "AAAA", "a.jpg"},
        {"", nullptr, "base64", "/9j/", "NoFileName.jpg"},
        {"  ", "image/png", "base64", "AAAA", ".png"},  // blank only: empty once sanitised
        {"README", "text/plain", "7bit", "x", "README.txt"},
    };
    // Builds a one-part article with just the headers that the case names. "x/a/../../b" shows
    // what happens to a hostile-looking type: the part after the first slash becomes the
    // extension, and its further slashes turn into "_", so the name holds no path separator.
    for (const Case& c : cases) {
        std::string text;
        if (c.contentType) text += std::string("Content-Type: ") + c.contentType + "\r\n";
        text += std::string("Content-Transfer-Encoding: ") + c.transfer + "\r\n";
        if (c.name)
            text += std::string("Content-Disposition: inline; filename=\"") + c.name + "\"\r\n";
        text += std::string("\r\n") + c.body;
        // Comparing with a vector of one name also checks that the article was taken as exactly
        // one part.
        EXPECT_EQ(parse(text).names, std::vector<std::string>{c.result}) << text;
    }
}

// A full uuencode line holds 45 bytes, written as "M" (32 + 45 = 77) and 60 characters. The 135
// bytes therefore fill three such lines, and the searches below can find a data line by its
// "\r\nM".
TEST(MimeTest, UuencodedPartAndItsDamage) {
    std::string data = patternBytes(135, 10);  // three full lines
    test::TestDir dir;
    std::string uu = test::uuencodeCrLf(dir.path(), "u.bin", data);
    std::string head =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n";
    EXPECT_EQ(parse(head + uu).data, std::vector<std::string>{data});
    EXPECT_EQ(parse(head + uu).names, std::vector<std::string>{"NoFileName.octet-stream"});

    // The third data line two characters too long: only the first two lines count.
    std::string damaged = uu;
    size_t third = 0;
    // Each round moves to the next line that starts with "M". The search begins at the "M" found
    // before, whose own "\r\n" is already behind it, so after three rounds the offset is that of
    // the third data line.
    for (int i = 0; i < 3; ++i) third = damaged.find("\r\nM", third) + 2;
    // The two characters go in just before the line's CR LF, making 62 where the length character
    // calls for 60. Inside a MIME part such a line ends the result, hence the 90 bytes (2 x 45)
    // expected.
    damaged.insert(damaged.find("\r\n", third), "AB");
    EXPECT_EQ(parse(head + damaged).data, std::vector<std::string>{data.substr(0, 90)});

    // A data line of the right length that spells CUT is data.
    std::string cut = uu;
    size_t second = cut.find("\r\nM", cut.find("\r\nM") + 2) + 2;
    // Overwrites the three characters after the length character, so the line keeps its length of
    // 60.
    cut.replace(second + 1, 3, "CUT");
    std::string decoded = parse(head + cut).data[0];
    EXPECT_EQ(decoded.size(), 135u);
    EXPECT_EQ(decoded.substr(0, 45), data.substr(0, 45));
    // "CUT" takes three of the four characters in the line's first group, so it can change bytes
    // 45 to 47 and no others. The lines before and after must come out untouched.
    EXPECT_EQ(decoded.substr(90), data.substr(90));
}

// Adds nothing to DecoderTest but a suite name. Some of its tests call parse directly, without the
// decoder, and still read what the MIME code logged through the fixture's log().
class MimeDecodeTest : public DecoderTest {};

// "#86)C" is a line of three bytes, "abc". The next line begins with LF, which taken as a length
// character gives (10 - 32) & 63 = 42 bytes, or 56 characters, and only two are there. That is
// logged, and the data ends at this point: the second "#86)C" would otherwise make the result
// "abcabc".
TEST_F(MimeDecodeTest, UuPartLineStartingWithLfIsCheckedThenEndsTheData) {
    std::string text =
        "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 u\r\n#86)C\r\n\nxy\r\n#86)C\r\n";
    EXPECT_EQ(parse(text).data, std::vector<std::string>{"abc"});
    EXPECT_NE(log().find("   MIME-UUDecoding...\n   Too much data, 2 octets, should be 56, using "
                         "anyway\n   Data: \nxy\n"),
              std::string::npos)
        << log();
}

TEST_F(MimeDecodeTest, UuPartPassesOverJoinLinesAndLogsAMissingEnd) {
    std::string data = patternBytes(135, 10);
    std::string uu = test::uuencodeCrLf(dir.path(), "u.bin", data);
    std::string head =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n";
    // Empty lines and uuenview's "_=_" lines where parts were joined are no
    // data; without its zero-length line the part's end is logged.
    std::string joined = uu;
    // Start of the second data line. Inserting whole lines there leaves the data lines on both
    // sides complete.
    size_t cutAt = joined.find("\r\nM", joined.find("\r\nM") + 2) + 2;
    joined.insert(cutAt, "\r\n_=_ \r\n_=_ Part 002 of 002 of file u.bin\r\n\r\n");
    EXPECT_EQ(parse(head + joined).data, std::vector<std::string>{data});
    // Keeps the CR LF of the last data line and drops the "`" line and "end" after it. The data is
    // complete, so the missing end shows in the log and not in the bytes.
    std::string unended = uu.substr(0, uu.find("\r\n`") + 2);
    EXPECT_EQ(parse(head + unended).data, std::vector<std::string>{data});
    EXPECT_NE(log().find("   Warning: uuencoded part ends before its end line, 135 bytes "
                         "decoded\n"),
              std::string::npos)
        << log();
}

// A record reads error/action/encoding/size/name. "0/1/2/200000/big photo.jpg" is thus a file
// without error, new, of encoding 2 (MIME), with 200000 bytes. The blank in the name has to
// survive the trip through mpack and the headers.
TEST_F(MimeDecodeTest, MpackArticlesDecodeByteForByte) {
    std::string data = patternBytes(200000, 11);
    source("big photo.jpg", data);
    runIn(dir.path(), "mpack -s test -o article.txt 'big photo.jpg'");
    // The tool writes bare LF line ends, while the articles given to the decoder have CR LF.
    std::string article = toCrLf(dir.read("article.txt"));
    EXPECT_EQ(decode(article), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/2/200000/big photo.jpg"});
    EXPECT_TRUE(output("big photo.jpg") == data);
    EXPECT_EQ(decoder().record(0).extension(), "jpg");
    EXPECT_NE(log().find("   Base64/MIME Decoding... \n"), std::string::npos);

    // The same file again is a repost: deleted, recorded with action 2.
    EXPECT_EQ(decode(article), Decoder::kDecodeOk);
    // The second decode runs against the history left by the first, and the first file still holds
    // its name. The record shows the name the repost was given, with the number before the
    // extension, although that file is gone again.
    EXPECT_EQ(records(), std::vector<std::string>{"0/2/2/200000/big photo(000).jpg"});
    EXPECT_FALSE(test::fileExists(outDir() + "/big photo(000).jpg"));
}

// One file out of four parts is kept, and the skipped ones leave neither a file nor a record. The
// nameless text part, the 8-byte part and the BinHex part drop out. "QUJDREVGR0hJ" decodes to nine
// bytes, which is just enough.
TEST_F(MimeDecodeTest, SmallAndUnwrittenPartsAreSkipped) {
    std::string text =
        "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nsome text long "
        "enough\r\n--B\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
        "filename=\"tiny.bin\"\r\n"
        "\r\nQUJDREVGR0g=\r\n--B\r\n"  // 8 bytes: under 9, not written
        "Content-Transfer-Encoding: x-binhex\r\nContent-Type: application/x; name=h.hqx\r\n\r\n"
        "(This file must be converted with BinHex 4.0)\r\n--B\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
        "filename=\"nine.bin\"\r\n"
        "\r\nQUJDREVGR0hJ\r\n--B--\r\n";
    // Skipped parts are no failure: the result is still kDecodeOk.
    EXPECT_EQ(decode(text), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/2/9/nine.bin"});
    EXPECT_EQ(output("nine.bin"), "ABCDEFGHI");
    EXPECT_FALSE(test::fileExists(outDir() + "/tiny.bin"));
    EXPECT_FALSE(test::fileExists(outDir() + "/h.hqx"));
}

}  // namespace
}  // namespace ql

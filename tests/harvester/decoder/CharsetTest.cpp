// File names into UTF-8: the byte conversion, MIME's encoded words and
// RFC 2231 parameters, and control characters, down to the decoded file.

#include <gtest/gtest.h>

#include <string>

#include "harvester/decoder/Charset.h"
#include "harvester/decoder/FileNaming.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

TEST(CharsetTest, BytesBecomeUtf8) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7",
         "Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7"},
        {"caf\xe9", "caf\xc3\xa9"},                                        // Latin-1
        {"\x93q\x94 \x80", "\xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac"},      // CP1252 quotes, euro
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                                  // overlong: two bytes
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},                  // a surrogate
        {"\xe5\x86", "\xc3\xa5\xe2\x80\xa0"},                              // cut short
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // above U+10FFFF
        {"\x81", "\xc2\x81"},  // unassigned in CP1252: its C1 control
    };
    for (const Case& c : cases) EXPECT_EQ(charset::toUtf8(c.in), c.out) << c.in;

    EXPECT_EQ(charset::fromCharset("Shift_JIS", "\x93\xfa\x96\x7b"), "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(charset::fromCharset("ISO-8859-2", "\xb1"), "\xc4\x85");
    EXPECT_EQ(charset::fromCharset("no-such-charset", "caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(charset::fromCharset("us-ascii", "\x96"), "\xe2\x80\x93");
}

TEST(CharsetTest, EncodedWords) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"=?ISO-8859-1?Q?Fran=E7ais_1.txt?=",
         "Fran\xc3\xa7"
         "ais 1.txt"},
        {"=?utf-8?b?5YaZ55yfLmpwZw==?=", "\xe5\x86\x99\xe7\x9c\x9f.jpg"},
        // Blanks between two words go, blanks beside text stay.
        {"=?UTF-8?Q?long_?=  \t=?UTF-8?Q?name.txt?=", "long name.txt"},
        {"a =?UTF-8?Q?b?= c", "a b c"},
        {"=?UTF-8*en?Q?lang?=", "lang"},
        // Malformed words stay as they are.
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?=G1?=", "=?UTF-8?Q?=G1?="},
        {"=?UTF-8?Q?open", "=?UTF-8?Q?open"},
        {"=??Q?x?=", "=??Q?x?="},
        {"x=?y", "x=?y"},
    };
    for (const Case& c : cases) EXPECT_EQ(charset::decodeEncodedWords(c.in), c.out) << c.in;
}

TEST(CharsetTest, ControlCharactersNeverReachAName) {
    std::string s =
        "a\x01"
        "b\x7f"
        "c\xc2\x85"
        "d\xc2\xa0"
        "e\t";
    charset::replaceControls(s);
    EXPECT_EQ(s,
              "a_b_c_d\xc2\xa0"
              "e_");
    std::string name = " tab\there\x1b[31m\x81.bin ";
    naming::sanitizeFilename(name);
    EXPECT_EQ(name, "tab_here_[31m_.bin");
}

class MimeNameTest : public test::DecoderTest {};

// MIME parameters as mail and news programs write them, each in its own article.
TEST_F(MimeNameTest, Rfc2231AndRfc2047Parameters) {
    const std::string body = "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8gbmFtZXMK\r\n";
    struct Case {
        std::string headers;
        std::string name;
    } cases[] = {
        {"Content-Disposition: attachment; filename*=UTF-8'en-us'%E2%82%AC%20rates.pdf\r\n",
         "\xe2\x82\xac rates.pdf"},
        // Sections in order (whatever order they come in), only the first percent-encoded.
        {"Content-Disposition: attachment; filename*1=\" notes.txt\";\r\n"
         " filename*0*=ISO-8859-1''na%EFve\r\n",
         "na\xc3\xafve notes.txt"},
        // A gap ends the value.
        {"Content-Disposition: attachment; filename*0=a; filename*2=c.txt\r\n", "a"},
        // The extended form wins over the plain one.
        {"Content-Disposition: attachment; filename=\"plain.txt\"; filename*=''ext.txt\r\n",
         "ext.txt"},
        {"Content-Type: application/octet-stream; name*=utf-8''%E5%86%99.jpg\r\n",
         "\xe5\x86\x99.jpg"},
        // A long encoded name folded over two lines.
        {"Content-Type: application/octet-stream;\r\n"
         " name=\"=?UTF-8?Q?a_long_?=\r\n =?UTF-8?Q?name.bin?=\"\r\n",
         "a long name.bin"},
        {"Content-Type: application/octet-stream; name=\"=?UTF-8?Q?x=01y=5Cz.bin?=\"\r\n",
         "x_y_z.bin"},
        {"Content-Type: application/octet-stream; name=\"caf\xe9.bin\"\r\n", "caf\xc3\xa9.bin"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(decode(c.headers + body), Decoder::kDecodeOk) << c.headers;
        ASSERT_EQ(decoder().fileCount(), 1) << c.headers;
        EXPECT_EQ(decoder().record(0).name(), c.name) << c.headers;
        EXPECT_EQ(output(c.name), "hello names\n") << c.headers;
    }
}

}  // namespace
}  // namespace ql

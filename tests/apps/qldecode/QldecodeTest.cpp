// qldecode: output lines, exit status, history and log, on files made by the
// real encoders.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/Sanitizers.h"
#include "tests/support/TestDir.h"

namespace {

using ql::test::TestDir;

struct ToolRun {
    // Stays -1 when the shell cannot be started, and is -1 when it ends by a signal: a value no
    // test expects.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in dir; standard error goes to dir/stderr.txt.
ToolRun runIn(const TestDir& dir, const std::string& command) {
    std::string full = "cd '" + dir.path() + "' && " + command + " 2>stderr.txt";
    ToolRun r;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The output was read to its end first, so the child cannot block on a full pipe; after pclose
    // it has ended and stderr.txt is complete.
    int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = dir.read("stderr.txt");
    return r;
}

const std::string kQldecode = QLDECODE_PATH;

class QldecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string bytes;
        // The same bytes on every run, spread over the whole byte range so that the encoders must
        // escape some: for i = 1, 7919 >> 3 is 989, whose low byte is 221. The largest product,
        // about 237 million, still fits an int.
        for (int i = 0; i < 30000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
        dir.write("data.bin", bytes);
        data = bytes;
        // The uuencoded copy bears another name, photo.jpg, so its result and that of y.txt can
        // lie side by side in out. If an encoder is missing the assertion fails, and gtest skips
        // the test body.
        ASSERT_EQ(runIn(dir,
                        "mkdir out && uuencode data.bin photo.jpg > uu.txt && "
                        "uuenview -y data.bin > y.txt && mpack -s s -o mime.txt data.bin")
                      .status,
                  0);
    }
    TestDir dir;
    std::string data;
};

TEST_F(QldecodeTest, DecodesRepostsAndExitStatus) {
    ToolRun r = runIn(dir, kQldecode + " -o out --log act.log uu.txt y.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    // Both files hold the same 30000 bytes under two names and both count as decoded: equal
    // content alone does not make a repost.
    EXPECT_EQ(r.out, "decoded\tUUencoded\t30000\tphoto.jpg\ndecoded\tY-Enc\t30000\tdata.bin\n");
    EXPECT_TRUE(dir.read("out/photo.jpg") == data);
    EXPECT_TRUE(dir.read("out/data.bin") == data);
    EXPECT_NE(dir.read("act.log").find("   UUDecoding... \n"), std::string::npos);
    EXPECT_NE(dir.read("decodes").find(" photo.jpg\n"), std::string::npos);

    // The history of the working directory makes the same files reposts.
    r = runIn(dir, kQldecode + " -o out mime.txt uu.txt");
    EXPECT_EQ(r.status, 0);
    // mime.txt was not decoded before, yet it is a repost, because y.txt already gave data.bin
    // with these bytes: the encoding plays no part. The reported name carries a number, but no
    // file is written under it.
    EXPECT_EQ(r.out,
              "repost\tBase64\t30000\tdata(000).bin\nrepost\tUUencoded\t30000\tphoto(000).jpg\n");
    EXPECT_FALSE(ql::test::fileExists(dir.file("out/data(000).bin")));
}

TEST_F(QldecodeTest, FilesWithoutADecodedRecordGiveStatusOne) {
    dir.write("plain.txt", "Subject: hello\r\n\r\njust words\r\n");
    // The body "kk" stands for two bytes (107 - 42 = 65, so "AA") and agrees with size=2; what the
    // line lacks is a name= field.
    dir.write("noname.txt", "=ybegin line=128 size=2\r\nkk\r\n=yend\r\n");
    ToolRun r = runIn(dir, kQldecode + " uu.txt plain.txt noname.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "decoded\tUUencoded\t30000\tphoto.jpg\n"
              "error\tY-Enc\t0\t\n"
              "error\t2\t   Error: malformed post - no binary filename\n");
    EXPECT_TRUE(dir.read("photo.jpg") == data);  // default: the working directory
}

TEST_F(QldecodeTest, FilesThatGiveNothingSayWhyOnStandardError) {
    // An article whose header runs past the lines the marker search looks at.
    std::string deep = "Path: a!b\r\n";
    for (int i = 0; i < 120; ++i) deep += "X-Trace-" + std::to_string(i) + ": hop\r\n";
    deep += "\r\n" + dir.read("y.txt");
    dir.write("deep.txt", deep);
    // One row for each reason the tool can give here. In tiny.txt, QUJD is four characters for the
    // three bytes "ABC", so it is under 9 bytes counted either way.
    struct Case {
        const char* file;
        std::string text;  // empty: already there
        const char* why;
    } cases[] = {
        {"plain.txt", "Subject: hello\r\n\r\njust words\r\n", "no encoded data found"},
        {"noname.txt", "=ybegin line=128 size=2\r\nkk\r\n=yend\r\n", "no file name"},
        {"empty.txt", "begin 644 e.bin\r\n`\r\nend\r\n", "the encoded data decoded to nothing"},
        {"tiny.txt", "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n",
         "too short: no MIME part of 9 bytes or more"},
        {"words.txt", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhi\r\n",
         "no Base64 or uuencoded MIME part"},
        {"deep.txt", "", "no encoded data in the first 100 lines (it begins on line 123)"},
    };
    std::string args, expected;
    for (const Case& c : cases) {
        if (!c.text.empty()) dir.write(c.file, c.text);
        args += std::string(" ") + c.file;
        // Built in the order of the arguments and compared with the whole of standard error, so
        // uu.txt, which comes first and decodes, must add no line.
        expected += std::string("qldecode: ") + c.file + ": " + c.why + "\n";
    }
    ToolRun r = runIn(dir, kQldecode + " -o out --log act.log uu.txt" + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_NE(dir.read("act.log").find(
                  "\n   Passed over: its yEnc data begins on line 123, past the first 100 lines "
                  "searched\n"),
              std::string::npos)
        << dir.read("act.log");
}

// A 94-character Japanese name, 282 bytes in UTF-8, from sharutils' uuencode.
TEST_F(QldecodeTest, ANameTooLongForTheFileSystemIsShortened) {
    std::string name;
    for (int i = 0; i < 94; ++i) name += "\xe3\x81\x82";
    name += ".jpg";
    ASSERT_EQ(runIn(dir, "uuencode data.bin '" + name + "' > long.txt").status, 0);
    ToolRun r = runIn(dir, kQldecode + " -o out --log act.log long.txt long.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    // 246 bytes are 82 whole characters of three bytes, so no character is cut in half. The cut
    // leaves room for a number as well: 246 + 5 for "(000)" + 4 for ".jpg" is 255, the usual limit
    // for a file name on Linux. One more character would make 258.
    const std::string shortened = name.substr(0, 246) + ".jpg";
    const std::string numbered = name.substr(0, 246) + "(000).jpg";
    EXPECT_EQ(r.out, "decoded\tUUencoded\t30000\t" + shortened + "\nrepost\tUUencoded\t30000\t" +
                         numbered + "\n");
    EXPECT_TRUE(dir.read("out/" + shortened) == data);
    EXPECT_NE(dir.read("act.log").find("   Shortening filename to \"" + shortened +
                                       "\" (286 bytes are more than a file name may have)\n"),
              std::string::npos)
        << dir.read("act.log");
}

// uuenview's multipart uuencode (parts joined, "_=_" lines between them),
// the bodies of its MIME partial posts joined (an empty line inside the
// data), and a mailer's message (header names in any case, an unquoted
// boundary followed by ";").
TEST_F(QldecodeTest, RealEncodersAndMailersDecodeExactly) {
    // uuenview posts through the program named in INEWS, here a script that saves each article in
    // posts under a random name. The articles must therefore be sorted by their part number before
    // they are joined, and sed drops each one's header up to the first empty line.
    ASSERT_EQ(
        runIn(dir,
              "mkdir parts && uuenview -u -300 -od parts data.bin && cat parts/data.0* > "
              "joined.txt && printf '#!/bin/sh\\ncat > \"$(mktemp -p \"%s\" post.XXXXXX)\"\\n' "
              "\"$PWD/posts\" > inews.sh && chmod +x inews.sh && mkdir posts && cp data.bin "
              "p.bin && INEWS=\"$PWD/inews.sh\" uuenview -u -p alt.test -300 p.bin && "
              "for f in $(grep -H 'number=' posts/* | sort -t= -k2 -n | cut -d: -f1); do sed "
              "'1,/^$/d' \"$f\"; done > partial.txt && base64 -w 76 "
              "data.bin > b64.txt")
            .status,
        0);
    ASSERT_NE(dir.read("joined.txt").find("_=_ Part 002 of "), std::string::npos);
    ASSERT_NE(dir.read("partial.txt").find("x-uuencode"), std::string::npos);
    dir.write("mail.txt",
              "From: someone@example.com\nMime-Version: 1.0 (Apple Message framework v1084)\n"
              "Content-Type: multipart/mixed; boundary=Apple-Mail-42-587703407;\n"
              "\ttype=\"text/plain\"\n\n--Apple-Mail-42-587703407\n"
              "content-type: text/plain; charset=us-ascii\ncontent-transfer-encoding: 7bit\n\n"
              "The file.\n\n--Apple-Mail-42-587703407\nContent-Disposition: attachment;\n"
              "\tfilename=mail.bin\nContent-transfer-encoding: base64\n\n" +
                  dir.read("b64.txt") + "\n--Apple-Mail-42-587703407--\n");
    ToolRun r = runIn(dir, kQldecode + " -o out --log act.log joined.txt partial.txt mail.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "decoded\tUUencoded\t30000\tdata.bin\ndecoded\tBase64\t30000\tp.bin\n"
              "decoded\tBase64\t30000\tmail.bin\n");
    for (const char* name : {"data.bin", "p.bin", "mail.bin"})
        EXPECT_TRUE(dir.read(std::string("out/") + name) == data) << name;
    const std::string log = dir.read("act.log");
    // The bytes can be right while the log still complains, so a warning about surplus data or a
    // missing end line fails the test too.
    EXPECT_EQ(log.find("much data"), std::string::npos) << log;
    EXPECT_EQ(log.find("end line"), std::string::npos) << log;
}

TEST_F(QldecodeTest, AYencCrcMismatchHasItsOwnStatusWord) {
    std::string text = dir.read("y.txt");
    // Lands on the 40th character of the second line after =ybegin, well inside the data. The loop
    // then moves past escape marks, escaped characters, dots and line ends, since changing one of
    // those could alter the length or the line structure. Swapping one plain character keeps all
    // 30000 bytes, so the checksum is what disagrees.
    size_t at = text.find('\n', text.find('\n', text.find("=ybegin")) + 1) + 40;
    while (text[at] == '=' || text[at - 1] == '=' || text[at] == '.' || text[at] == '\n') ++at;
    text[at] = text[at] == 'a' ? 'b' : 'a';
    dir.write("bad.txt", text);
    ToolRun r = runIn(dir, kQldecode + " -o out --log act.log bad.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "crc-mismatch\tY-Enc\t30000\tdata.bin\n");
    EXPECT_EQ(dir.read("out/data.bin").size(), data.size());
    EXPECT_NE(dir.read("act.log").find("   YEnc Warning - \"data.bin\" has CRC32 "),
              std::string::npos)
        << dir.read("act.log");
}

TEST_F(QldecodeTest, UsageErrorsAndUnreadableFilesWriteNothing) {
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "no FILE given"},
        {"-x uu.txt", "-x: unknown option"},
        {"-o", "missing argument"},
        {"-o nowhere uu.txt", "nowhere: No such file or directory"},
        {"uu.txt missing.txt", "missing.txt: No such file or directory"},
        {"out", "out: is a directory"},
    };
    // In the row with uu.txt before missing.txt, the first file is good, yet nothing may be
    // printed or written: the arguments have to be checked before any decoding starts.
    for (const Case& c : cases) {
        ToolRun r = runIn(dir, kQldecode + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(ql::test::fileExists(dir.file("photo.jpg")));
    EXPECT_FALSE(ql::test::fileExists(dir.file("decodes")));
}

TEST_F(QldecodeTest, LargeMimeArticlesWithEitherLineEnd) {
    // Over a megabyte: mapped, decoded in pieces.
    std::string bytes;
    // The unsigned product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (int i = 0; i < 1500000; ++i) bytes.push_back(static_cast<char>((i * 2654435761u) >> 24));
    dir.write("big.bin", bytes);
    ASSERT_EQ(runIn(dir,
                    "mpack -s s -o lf.txt big.bin && sed 's/$/\\r/' lf.txt > crlf.txt && "
                    "mkdir lf crlf")
                  .status,
              0);
    for (const char* name : {"lf", "crlf"}) {
        std::string sub = name;
        // Each variant runs in a directory of its own, because the history lies in the working
        // directory: in a shared one the second run would report a repost.
        ToolRun r = runIn(dir, "cd " + sub + " && " + kQldecode + " ../" + sub + ".txt");
        EXPECT_EQ(r.status, 0) << sub << ": " << r.err;
        EXPECT_EQ(r.out, "decoded\tBase64\t1500000\tbig.bin\n") << sub;
        EXPECT_TRUE(dir.read(sub + "/big.bin") == bytes) << sub;
    }
}

#ifndef QL_SANITIZER  // the sanitizer's shadow memory does not fit under the limit
TEST_F(QldecodeTest, AFileTooLargeForMemoryIsAnUnreadableFile) {
    // Sparse, and a whole number of pages: read rather than mapped.
    ASSERT_EQ(runIn(dir, "truncate -s 512M big.txt").status, 0);
    // The limit is in units of 1024 bytes, so 262144 is 256 MiB, half the size of the file. It
    // binds the shell started for this command and its children, not the test program.
    ToolRun r = runIn(dir, "ulimit -v 262144 && " + kQldecode + " big.txt");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("big.txt: Cannot allocate memory"), std::string::npos) << r.err;
}
#endif

}  // namespace

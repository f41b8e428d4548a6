// uuencode, xxencode and yEnc through decode, on files made by the real
// encoders (sharutils uuencode, uudeview's uuenview) and on hand-made damage.

#include <gtest/gtest.h>

#include "common/TextUtil.h"
#include "harvester/records/FileStat.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

using test::DecoderTest;
using test::patternBytes;
using test::runIn;
using test::toCrLf;

// A uuencode data line (length character first) decoded the long way, as
// padded with blanks.
std::string uuLineBytes(const std::string& line) {
    // Subtracting 32 and keeping six bits gives 45 for "M". A blank and "`" both come out as 0, so
    // either can stand for zero.
    auto v = [](char ch) { return (ch - 32) & 63; };
    size_t n = static_cast<size_t>(v(line[0]));
    std::string chars = line.substr(1);
    // Brings the line to whole groups: blanks are added to a short one and surplus characters are
    // cut. For "end" the length is 5, so "nd" grows to eight characters.
    chars.resize((n + 2) / 3 * 4, ' ');
    std::string out;
    for (size_t g = 0; g + 3 < chars.size(); g += 4) {
        int a = v(chars[g]), b = v(chars[g + 1]), c = v(chars[g + 2]), d = v(chars[g + 3]);
        // Bits above the eighth are dropped by the cast to char. "86)C" has the values 24, 22, 9,
        // 35 and gives 97, 98, 99, which is "abc".
        out.push_back(static_cast<char>(a << 2 | b >> 4));
        out.push_back(static_cast<char>(b << 4 | c >> 2));
        out.push_back(static_cast<char>(c << 6 | d));
    }
    // The last group may have produced more than the line claims: a length of 5 decodes to six
    // bytes, and the sixth goes.
    out.resize(n);
    return out;
}

// Runs the external encoders in the test's own directory and hands back their output with CR LF
// line ends, ready to be given to decode.
class UuYencTest : public DecoderTest {
  protected:
    std::string uuencode(const std::string& name, const std::string& bytes) {
        return test::uuencodeCrLf(dir.path(), name, bytes);
    }
    // The file has to be written first, since uuenview reads it by name from the directory it runs
    // in. The quotes keep a name with blanks in one piece, and what the tool prints to stderr is
    // discarded so that it can't mix with the article.
    std::string uuenview(const std::string& flag, const std::string& name,
                         const std::string& bytes) {
        source(name, bytes);
        return toCrLf(runIn(dir.path(), "uuenview " + flag + " '" + name + "' 2>/dev/null"));
    }
    // Decodes the text and checks its record and the file on disk. The count is 1 on each use,
    // even after earlier decodes in the same test, so the records belong to the latest decode. The
    // name must be one not yet used in the test, because the record is expected to be new and to
    // keep it.
    void expectOneFile(const std::string& text, int32_t kind, const std::string& name,
                       const std::string& bytes) {
        EXPECT_EQ(decode(text), Decoder::kDecodeOk);
        // Stops the helper here if there is no single record, since record(0) below depends on it.
        ASSERT_EQ(decoder().fileCount(), 1);
        const FileStat& r = decoder().record(0);
        EXPECT_EQ(r.errorCode(), 0);
        EXPECT_EQ(r.action(), FileStat::kActionNew);
        EXPECT_EQ(r.encoding(), kind);
        EXPECT_EQ(r.size(), bytes.size());
        EXPECT_EQ(r.name(), name);
        EXPECT_EQ(r.fullPath(), outDir() + "/" + name);
        EXPECT_TRUE(output(name) == bytes) << "decoded bytes differ for " << name;
    }
};

// The same bytes go in three times under different names and come out as new each time, so equal
// content alone doesn't make a repost.
TEST_F(UuYencTest, RealEncodersDecodeByteForByte) {
    std::string data = patternBytes(100000, 1);
    expectOneFile("Subject: x\r\n\r\n" + uuencode("u.bin", data), kEncodingUu, "u.bin", data);
    expectOneFile(uuenview("-x", "x.bin", data), kEncodingXx, "x.bin", data);
    expectOneFile(uuenview("-y", "y.bin", data), kEncodingYenc, "y.bin", data);
    EXPECT_EQ(decoder().record(0).extension(), "bin");
    EXPECT_NE(log().find("   UUDecoding... "), std::string::npos);
    EXPECT_NE(log().find("   YEnc Decoding... "), std::string::npos);
    EXPECT_EQ(log().find("Warning"), std::string::npos) << log();
    // Small files: a last line shorter than the rest, and a single short line.
    for (size_t size : {1, 2, 3, 44, 45, 46}) {
        // 1, 2 and 3 bytes cover each filling of a group of three. 44, 45 and 46 lie around the
        // full line: 46 bytes make one full line and a second with a single byte.
        std::string small = patternBytes(size, static_cast<uint32_t>(size));
        std::string name = format("s%zu.dat", size);
        expectOneFile(uuencode(name, small), kEncodingUu, name, small);
    }
}

TEST_F(UuYencTest, JoinedMultipartYencFromUuenviewBecomesOneFile) {
    std::string data = patternBytes(100000, 2);
    source("m.bin", data);
    runIn(dir.path(), "mkdir parts && uuenview -y -300 -od parts m.bin 2>/dev/null");
    std::string joined;
    for (const char* part : {"parts/m.001", "parts/m.002", "parts/m.003"}) {
        // The "-- " line and the text after it stand between the =yend of one part and the =ybegin
        // of the next, where they must not be taken for data.
        joined += toCrLf(dir.read(part)) + "-- \r\nsignature between the parts\r\n";
    }
    // Makes sure that the encoder really split the file. With a single part the rest would pass
    // without testing any joining.
    ASSERT_NE(joined.find("=ypart"), std::string::npos);
    expectOneFile(joined, kEncodingYenc, "m.bin", data);
}

// uuenview's "_=_ Part 001 of 004 of file NAME" lines around each part are no data.
TEST_F(UuYencTest, JoinedMultipartUuencodeFromUuenviewBecomesOneFile) {
    std::string data = patternBytes(150000, 3);
    source("u.bin", data);
    runIn(dir.path(), "mkdir parts && uuenview -u -1000 -od parts u.bin 2>/dev/null");
    std::string joined;
    for (const char* part : {"parts/u.001", "parts/u.002", "parts/u.003", "parts/u.004"})
        joined += toCrLf(dir.read(part));
    // Confirms that the marker lines are in the joined text, so that the check for an empty set of
    // warnings below means something.
    ASSERT_NE(joined.find("\r\n_=_ Part 002 of 004 of file u.bin\r\n"), std::string::npos);
    expectOneFile(joined, kEncodingUu, "u.bin", data);
    EXPECT_EQ(log().find("Warning"), std::string::npos) << log();
}

// One changed byte in the second of three parts: a warning for that part and
// one for the whole file, the file kept as decoded; the clean post gives none.
TEST_F(UuYencTest, YencCrcMismatchOfAPartAndOfTheFile) {
    std::string data = patternBytes(100000, 9);
    source("c.bin", data);
    runIn(dir.path(), "mkdir parts && uuenview -y -300 -od parts c.bin 2>/dev/null");
    std::string joined;
    for (const char* part : {"parts/c.001", "parts/c.002", "parts/c.003"})
        joined += toCrLf(dir.read(part));
    ASSERT_NE(joined.find("pcrc32="), std::string::npos);
    expectOneFile(joined, kEncodingYenc, "c.bin", data);
    EXPECT_FALSE(decoder().record(0).crcMismatch());
    EXPECT_EQ(log().find("Warning"), std::string::npos) << log();

    // A plain data character in the middle of a line of part 2.
    size_t at = joined.find("\r\n", joined.find("=ypart", joined.find("part=2"))) + 2;
    // Starting from the first data line of part 2, this passes two line ends and lands 58
    // characters into the third line.
    at = joined.find("\r\n", joined.find("\r\n", at) + 2) + 60;
    // Moves on past characters with a role of their own: the escape sign, line ends and dots. It
    // also passes a character that follows "=", whose meaning depends on the escape.
    while (std::string_view("=\r\n.").find(joined[at]) != std::string_view::npos ||
           joined[at - 1] == '=')
        ++at;
    std::string damaged = joined;
    // Either letter is an ordinary data character, so one decoded byte changes and the size stays
    // the same.
    damaged[at] = joined[at] == 'a' ? 'b' : 'a';
    ::unlink(historyFile().c_str());
    // The clean post was just recorded. With the history file removed and loaded again, the
    // damaged one is judged as new and not as a repost.
    decoder().loadHistory();
    // Empties the log, so that the warnings searched for below can come from this decode alone.
    dir.write("log.txt", "");
    EXPECT_EQ(decode(damaged), Decoder::kDecodeOk);
    ASSERT_EQ(decoder().fileCount(), 1);
    EXPECT_TRUE(decoder().record(0).crcMismatch());
    EXPECT_EQ(decoder().record(0).action(), FileStat::kActionNew);
    // The name is taken from the record instead of being assumed, because the clean c.bin is still
    // in the output directory.
    const std::string name = decoder().record(0).name();
    EXPECT_EQ(output(name).size(), data.size());
    std::string logged = log();
    EXPECT_EQ(logged.find("part 1 of"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("part 3 of"), std::string::npos) << logged;
    size_t partLine = logged.find("   YEnc Warning - part 2 of \"" + name + "\" has CRC32 ");
    ASSERT_NE(partLine, std::string::npos) << logged;
    // Goes past the first =yend to the next "part=2" and from there to the "pcrc32=" that closes
    // part 2. The value starts seven characters on and has eight hex digits.
    size_t expected = joined.find("pcrc32=", joined.find("part=2", joined.find("=yend")));
    EXPECT_NE(logged.find(", expected " + joined.substr(expected + 7, 8) + "\n", partLine),
              std::string::npos)
        << logged;
    // The leading blank matters: "crc32=" by itself would also match inside "pcrc32=".
    size_t fileCrc = joined.find(" crc32=");
    EXPECT_NE(logged.find("   YEnc Warning - \"" + name + "\" has CRC32 "), std::string::npos);
    EXPECT_NE(logged.find(", expected " + joined.substr(fileCrc + 7, 8) + "\n"), std::string::npos)
        << logged;
}

// A file larger than the decoder's output pieces goes to disk while it is
// decoded: its CRC is still checked, over all of it.
TEST_F(UuYencTest, YencCrcOfAFileLargerThanTheOutputPieces) {
    // 20 MiB, so that the decoder can't hold the whole file in one output piece when it reaches
    // the CRC at the end.
    const std::string data = patternBytes(20 * 1024 * 1024, 7);
    std::string text = uuenview("-y", "big.bin", data);
    ASSERT_NE(text.find(" crc32="), std::string::npos);
    // A plain data character well past the first pieces.
    size_t at = text.find("\r\n", text.size() - 4096) + 2;
    // The start is the first line within the last 4096 characters of the article. As above,
    // characters with a special role are passed over, so the damage is one wrong byte far behind
    // the pieces already written.
    while (std::string_view("=\r\n.").find(text[at]) != std::string_view::npos ||
           text[at - 1] == '=')
        ++at;
    std::string damaged = text;
    damaged[at] = text[at] == 'a' ? 'b' : 'a';
    EXPECT_EQ(decode(damaged), Decoder::kDecodeOk);
    ASSERT_EQ(decoder().fileCount(), 1);
    EXPECT_TRUE(decoder().record(0).crcMismatch());
    EXPECT_NE(log().find("   YEnc Warning - \"big.bin\" has CRC32 "), std::string::npos) << log();
    EXPECT_EQ(output("big.bin").size(), data.size());
}

// Three encodings follow each other in one article with loose words between them. The third field
// of the records tells them apart: 0 for uuencode, 3 for yEnc, 1 for xxencode, in the order of the
// text.
TEST_F(UuYencTest, SeveralFilesInOneBodyGiveOneRecordEach) {
    std::string a = patternBytes(3000, 3), b = patternBytes(5000, 4), c = patternBytes(700, 5);
    std::string text = uuencode("a b.jpg", a) + "some words\r\n" + uuenview("-y", "b.bin", b) +
                       uuenview("-x", "c.bin", c) + "-- \r\nsig\r\n";
    EXPECT_EQ(decode(text), Decoder::kDecodeOk);
    EXPECT_EQ(records(), (std::vector<std::string>{"0/1/0/3000/a b.jpg", "0/1/3/5000/b.bin",
                                                   "0/1/1/700/c.bin"}));
    EXPECT_TRUE(output("a b.jpg") == a && output("b.bin") == b && output("c.bin") == c);
}

// Hand-made uuencode damage, each a change to a real uuencode of 450 bytes.
TEST_F(UuYencTest, DamagedUuencodeLines) {
    std::string data = patternBytes(450, 6);
    std::string good = uuencode("d.bin", data);
    std::vector<std::string> lines;
    // Splits the article into lines without their CR LF. Index 0 is then the begin line, 1 to 10
    // are data, 11 is the zero-length line and 12 is "end".
    for (size_t p = 0, e; (e = good.find("\r\n", p)) != std::string::npos; p = e + 2)
        lines.push_back(good.substr(p, e - p));
    ASSERT_EQ(lines.size(), 13u);  // begin, 10 x 45 bytes, `, end
    auto join = [](const std::vector<std::string>& ls) {
        std::string t;
        for (const auto& l : ls) t += l + "\r\n";
        return t;
    };
    // The expected bytes when some data lines are dropped. The numbers count data lines from 0, so
    // they are one less than the index in lines: the damage to ls[3] below is bytesWithout({2}).
    auto bytesWithout = [&](std::initializer_list<int> dataLines) {
        std::string out;
        for (int i = 0; i < 10; ++i) {
            bool skip = false;
            for (int d : dataLines) skip = skip || d == i;
            if (!skip) out += data.substr(static_cast<size_t>(i) * 45, 45);
        }
        return out;
    };

    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::string bytes;
        // Each entry must appear in the log right up to its line end. The entries of notLogged are
        // fragments that may not appear anywhere.
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    std::vector<Case> cases;
    {
        auto ls = lines;
        // Goes in between the fifth and sixth data lines. Read as data, "-" stands for 13 bytes,
        // which need 20 characters, and 15 follow it. The line is reported and left out, and the
        // data around it stays complete.
        ls.insert(ls.begin() + 6, "--- CUT HERE ---");
        cases.push_back({"cut mark",
                         ls,
                         data,
                         {"    Warning: corrupt binary data, 15 octets, should be 20.",
                          "    Data: --- CUT HERE ---"},
                         {}});
    }
    {
        auto ls = lines;
        // 62 characters where "M" calls for 60. Unlike in a MIME part, this line alone is lost,
        // and the lines after it are still decoded.
        ls[3] += "AB";
        cases.push_back({"two characters too many",
                         ls,
                         bytesWithout({2}),
                         {"    Warning: corrupt binary data, 62 octets, should be 60."},
                         {}});
    }
    {
        // A line of the right length that spells CUT is data, not a cut mark.
        std::string cut = "M" + std::string("CUT") + std::string(57, '!');
        auto ls = lines;
        // Replaces the first data line, so the expected bytes are those of the new line followed
        // by the original from byte 45 on.
        ls[1] = cut;
        cases.push_back(
            {"CUT inside data", ls, uuLineBytes(cut) + data.substr(45), {}, {"Warning"}});
    }
    {
        // Trailing blanks stripped by a server: one and two characters short.
        std::string line1 = "M" + std::string(58, '!') + "  ";
        std::string line2 = "M" + std::string(59, '!') + " ";
        // The first line lost both trailing blanks and the second lost one. Blanks stand for zero,
        // so padding the lines again restores the bytes, and no warning is due.
        std::vector<std::string> ls = {"begin 644 d.bin", line1.substr(0, 59), line2.substr(0, 60),
                                       "`", "end"};
        cases.push_back(
            {"stripped blanks", ls, uuLineBytes(line1) + uuLineBytes(line2), {}, {"Warning"}});
    }
    {
        // No zero-length line: "end" decodes as five bytes, and decoding goes on.
        auto ls = lines;
        ls.erase(ls.begin() + 11);
        // A data line after "end" shows that decoding goes on. As a length character "e" means 5
        // bytes, or eight characters, of which "nd" supplies two. The result is 450 + 5 + 45 = 500
        // bytes.
        ls.push_back(lines[1]);
        cases.push_back(
            {"missing zero-length line",
             ls,
             data + uuLineBytes("end") + data.substr(0, 45),
             {"   Warning: too much data, 2 octets, should be 8, using anyway", "   Data: end"},
             {}});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The log is cleared for each case, since notLogged would otherwise trip over the warnings
        // of an earlier one.
        dir.write("log.txt", "");
        std::string text = join(c.lines);
        // Each case under its own name.
        std::string name = format("case%zu.bin", i);
        // The first match is in the begin line at the front of the text. The five characters
        // replaced are those of "d.bin".
        size_t at = text.find("d.bin");
        text.replace(at, 5, name);
        EXPECT_EQ(decode(text), Decoder::kDecodeOk) << c.name;
        ASSERT_EQ(decoder().fileCount(), 1) << c.name;
        EXPECT_EQ(decoder().record(0).size(), c.bytes.size()) << c.name;
        EXPECT_TRUE(output(name) == c.bytes) << c.name;
        for (const auto& l : c.logged)
            EXPECT_NE(log().find(l + "\n"), std::string::npos) << c.name << "\n" << log();
        for (const auto& l : c.notLogged)
            EXPECT_EQ(log().find(l), std::string::npos) << c.name << "\n" << log();
    }
}

// NNTP doubles a dot at the start of a line. Here that dot is the length character (32 + 14 = 46),
// so if the extra one stayed, the line would be a character too long.
TEST_F(UuYencTest, DotStuffedUuLineLosesItsFirstDot) {
    // 59 bytes: a full line and a last line of 14 bytes, whose length character is '.'.
    std::string data = patternBytes(59, 8);
    std::string text = uuencode("dot.bin", data);
    size_t at = text.find("\r\n.");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 2, ".");
    expectOneFile(text, kEncodingUu, "dot.bin", data);
}

// The blank before "begin" is enough to keep the data from being decoded. The name is still
// recorded, with error 4, no action and size 0, while decode itself returns kDecodeOk.
TEST_F(UuYencTest, AnIndentedBeginLineDecodesNothing) {
    EXPECT_EQ(decode(" begin 644 i.bin\r\nM86)C\r\n`\r\nend\r\n"), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"4/0/0/0/i.bin"});
    EXPECT_FALSE(test::fileExists(outDir() + "/i.bin"));
}

TEST_F(UuYencTest, YencEscapesDotsAndSizeWarnings) {
    // =@ =J =M =} are the escaped forms of NUL, LF, CR and '=' : bytes 214, 224, 227, 19.
    std::string body = "=@=J=M=}";
    // An escaped character loses 64 and then the usual 42, modulo 256. For "@" that is 64 - 64 -
    // 42 = -42, or 214 (d6), and for "}" it is 125 - 64 - 42 = 19 (13).
    std::string escapes = "\xd6\xe0\xe3\x13";
    struct Case {
        std::string text;
        std::string bytes;
        std::string warning;  // "" for none
    } cases[] = {
        {"=ybegin line=128 size=4 name=e.bin\r\n" + body + "\r\n=yend size=4\r\n", escapes, ""},
        // A dot-stuffed line start: one dot's byte (46 - 42 = 4).
        {"=ybegin line=128 size=3 name=e.bin\r\nk\r\n..k\r\n=yend size=3\r\n",
         std::string("\x41\x04\x41", 3), ""},
        // ... also on the first data line, after the =ybegin or =ypart line.
        {"=ybegin line=128 size=2 name=e.bin\r\n..k\r\n=yend size=2\r\n", "\x04\x41", ""},
        // ... and after any LF, even one taken as an escaped character.
        {"=ybegin line=128 size=3 name=e.bin\r\n=\n..k\r\n=yend size=3\r\n", "\xa0\x04\x41", ""},
        {"=ybegin part=1 line=128 size=4 name=e.bin\r\n=ypart begin=1 end=2\r\nkk\r\n"
         "=yend size=2\r\n=ybegin part=2 line=128 size=4 name=e.bin\r\n=ypart begin=3 end=4\r\n"
         "..k\r\n=yend size=2\r\n",
         "AA\x04\x41", ""},
        // A wrong CRC is a warning; the bytes are kept.
        {"=ybegin line=128 size=2 name=e.bin\r\nkk\r\n=yend size=2 crc32=00000000\r\n", "AA",
         "   YEnc Warning - \"e.bin\" has CRC32 a9601dbd, expected 00000000"},
        {"=ybegin line=128 size=2 name=e.bin\r\nkk\r\n=yend size=2 crc32=A9601DBD\r\n", "AA", ""},
        // A value that is not 1 to 8 hex digits is no value.
        {"=ybegin line=128 size=2 name=e.bin\r\nkk\r\n=yend size=2 crc32=123456789\r\n", "AA", ""},
        {"=ybegin line=128 size=2 name=e.bin\r\nkk\r\n=yend size=2 crc32=x1\r\n", "AA", ""},
        // Blanks and tabs are data.
        {"=ybegin line=128 size=2 name=e.bin\r\n \t\r\n=yend\r\n", std::string("\xf6\xdf", 2), ""},
        {"=ybegin line=128 size=1000 name=e.bin\r\n" + std::string(999, 'k') + "\r\n=yend\r\n",
         std::string(999, 'A'), "   YEnc Warning - should be 1000 bytes, but found 999"},
        {"=ybegin line=128 size=abc name=e.bin\r\nkk\r\n=yend\r\n", "AA", ""},
        {"=ybegin line=128 name=e.bin\r\nkk\r\n=yend\r\n", "AA", ""},
    };
    // The expected bytes follow from the offset of 42: "k" (107) gives "A" (65), a blank gives f6
    // and a tab df. In the case with "=" before a bare LF, the LF becomes a0 (10 - 64 - 42 modulo
    // 256), and the line after it still loses its doubled dot.
    for (const Case& c : cases) {
        dir.write("log.txt", "");
        ::unlink((outDir() + "/e.bin").c_str());
        EXPECT_EQ(decode(c.text), Decoder::kDecodeOk) << c.text;
        ASSERT_EQ(decoder().fileCount(), 1);
        EXPECT_TRUE(output("e.bin") == c.bytes) << c.text;
        // An empty warning is a check in itself: nothing containing "Warning" may be logged. That
        // covers a size that is missing or not a number, and a CRC value that can't be read.
        if (c.warning.empty()) {
            EXPECT_EQ(log().find("Warning"), std::string::npos) << log();
        } else {
            EXPECT_NE(log().find(c.warning + "\n"), std::string::npos) << log();
        }
        ::unlink(historyFile().c_str());
        // All cases use the name e.bin, and several decode to the same "AA". Without a fresh
        // history the later ones would count as reposts.
        decoder().loadHistory();
    }
}

TEST_F(UuYencTest, TruncatedOrNamelessYenc) {
    std::string data = patternBytes(5000, 7);
    std::string full = uuenview("-y", "t.bin", data);
    // Everything before =yend is there, yet without that line the file isn't kept. It is recorded
    // with error 4 and size 0, although decode returns kDecodeOk.
    std::string truncated = full.substr(0, full.find("=yend"));
    EXPECT_EQ(decode(truncated), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"4/0/3/0/t.bin"});
    EXPECT_FALSE(test::fileExists(outDir() + "/t.bin"));

    // Without a name, decode reports it in its result as well as in the record, which has error 2
    // and an empty name.
    EXPECT_EQ(decode("=ybegin line=128 size=2\r\nkk\r\n=yend\r\n"), Decoder::kDecodeNoFileName);
    EXPECT_EQ(records(), std::vector<std::string>{"2/0/3/0/"});
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// yEnc with every line length from 1 to 40, so that escapes, line breaks and
// doubled dots fall at every offset of the decoder's 16-byte blocks.
std::string yencLines(const std::string& data, size_t line) {
    std::string t = "=ybegin line=" + std::to_string(line) +
                    " size=" + std::to_string(data.size()) + " name=l.bin\r\n";
    // Counts the encoded characters on the current line. A doubled dot isn't counted, as it comes
    // from the transport and not from the encoder.
    size_t column = 0;
    for (char ch : data) {
        // The sum wraps at 256: byte 214 becomes 0, one of the four values that must be escaped,
        // and is written as "=@".
        auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=') {
            t.push_back('=');
            c = static_cast<uint8_t>(c + 64);
            ++column;
        }
        // An escaped character can't get here with column 0, because its "=" has already been
        // counted. Byte 4 can: 4 + 42 is 46, a dot.
        if (c == '.' && column == 0) t.push_back('.');  // the transport doubles a leading dot
        t.push_back(static_cast<char>(c));
        // An escape sequence is not split, so a line can be one character longer than asked for.
        // With a line length of 1 an escaped byte gives a line of two.
        if (++column >= line) {
            t += "\r\n";
            column = 0;
        }
    }
    // When the last data line has just been ended, this adds an empty line before =yend, which
    // must decode to nothing.
    return t + "\r\n=yend size=" + std::to_string(data.size()) + "\r\n";
}

TEST_F(UuYencTest, YencAndBase64AtEveryLineLength) {
    std::string data = patternBytes(3000, 16);
    // Bytes whose encoded forms are critical or dots, densely.
    for (size_t i = 0; i < data.size(); i += 3)
        data[i] = static_cast<char>("\xd6\xe0\xe3\x13\x04"[i % 5]);
    // Written after the bytes above were replaced, so that base64 encodes the same data that
    // yencLines gets.
    source("b.bin", data);
    for (size_t line = 1; line <= 40; ++line) {
        ::unlink(historyFile().c_str());
        // History and output file are cleared before each decode, because the same bytes come
        // again under the name l.bin and the result is read back under that name.
        decoder().loadHistory();
        ::unlink((outDir() + "/l.bin").c_str());
        EXPECT_EQ(decode(yencLines(data, line)), Decoder::kDecodeOk);
        EXPECT_TRUE(output("l.bin") == data) << "yEnc line length " << line;

        // The width is a multiple of four, from 4 to 160 characters, so line breaks fall between
        // groups while their position in the decoder's blocks shifts.
        std::string b64 =
            toCrLf(runIn(dir.path(), "base64 -w " + std::to_string(line * 4) + " b.bin"));
        std::string article =
            "Content-Type: application/octet-stream; name=\"l.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            b64;
        ::unlink(historyFile().c_str());
        decoder().loadHistory();
        ::unlink((outDir() + "/l.bin").c_str());
        EXPECT_EQ(decode(article), Decoder::kDecodeOk);
        EXPECT_TRUE(output("l.bin") == data) << "Base64 line length " << line * 4;
    }
}

}  // namespace
}  // namespace ql

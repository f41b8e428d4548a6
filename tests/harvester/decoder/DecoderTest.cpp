// decode as the group thread uses it: passes, results, records, reposts,
// output that cannot be written.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <cerrno>

#include "common/TextUtil.h"
#include "harvester/decoder/OutputFile.h"
#include "harvester/records/FileStat.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

using test::DecoderTest;
using test::patternBytes;
using test::runIn;
using test::toCrLf;

class DecodeTest : public DecoderTest {
  protected:
    // Names in the output directory that start with a dot.
    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> names;
        // A directory that cannot be opened gives an empty list, just like one without such files.
        // The names come in readdir's order, unsorted, so a test expecting several would have to
        // sort them.
        if (DIR* d = opendir(outDir().c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }
    std::string uuencode(const std::string& name, const std::string& bytes) {
        return test::uuencodeCrLf(dir.path(), name, bytes);
    }
};

TEST_F(DecodeTest, ResultsAndRecordsOfTextsWithoutAFile) {
    EXPECT_EQ(decoder().decode(static_cast<char*>(nullptr)), Decoder::kDecodeNoText);
    EXPECT_EQ(decoder().fileCount(), 0);
    EXPECT_EQ(decoder().record(0).errorCode(), FileStat::kNoMarker);

    EXPECT_EQ(decode(""), Decoder::kDecodeOk);
    EXPECT_EQ(decode("just a message\r\n-- \r\nsig\r\n"), Decoder::kDecodeOk);
    EXPECT_EQ(decoder().fileCount(), 0);

    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line\r\n";
    EXPECT_EQ(decode(lines + uuencode("late.bin", "abc")), Decoder::kDecodeOk);
    EXPECT_EQ(decoder().fileCount(), 0);
    EXPECT_EQ(decoder().shortfall(), Decoder::Shortfall::MarkerTooDeep);
    EXPECT_EQ(decoder().markerLine(), 101);
    EXPECT_NE(log().find("   Passed over: its uuencode data begins on line 101, past the first 100 "
                         "lines searched\n"),
              std::string::npos)
        << log();

    EXPECT_EQ(decode("begin 644\r\nM86)C\r\n`\r\nend\r\n"), Decoder::kDecodeNoFileName);
    EXPECT_EQ(records(), std::vector<std::string>{"2/0/0/0/"});
    // A name of blanks only is still a name: the bare directory is taken, so it is numbered.
    EXPECT_EQ(decode(uuencode("\t", "abc")), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/3/(000)"});
    EXPECT_EQ(output("(000)"), "abc");

    EXPECT_STREQ(decodeResultMessage(1), "   Error: malformed post - indeterminable encoding type");
    EXPECT_STREQ(decodeResultMessage(2), "   Error: malformed post - no binary filename");
    EXPECT_STREQ(decodeResultMessage(9), "   Error: Malformed post - unknown reason");
    EXPECT_EQ(decodeResultMessage(0), nullptr);
}

TEST_F(DecodeTest, RepostsByNameIgnoringCaseAndSizeBlock) {
    dir.write("decodes", "150500 05Mar2001 PIC.JPG\n");
    std::string a = patternBytes(150000, 12), b = patternBytes(151600, 13);
    EXPECT_TRUE(decoder().isKnownFile("pic.jpg"));
    EXPECT_FALSE(decoder().isKnownFile("other.jpg"));

    EXPECT_EQ(decode(uuencode("pic.jpg", a)), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/2/0/150000/pic.jpg"});
    EXPECT_FALSE(test::fileExists(outDir() + "/pic.jpg"));

    EXPECT_EQ(decode(uuencode("pic.jpg", b)), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/151600/pic.jpg"});
    EXPECT_TRUE(output("pic.jpg") == b);

    // The history keeps the name as found, not the mangled one.
    EXPECT_EQ(decode(uuencode("pic.jpg", patternBytes(300000, 14))), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/300000/pic(000).jpg"});
    std::string history = dir.read("decodes");
    EXPECT_EQ(history.find("(000)"), std::string::npos) << history;
    EXPECT_NE(history.find("\n151600 "), std::string::npos) << history;

    // A fresh Decoder reads the grown history.
    Decoder again(outDir().c_str(), historyFile());
    EXPECT_EQ(again.historyCount(), 3u);
    EXPECT_TRUE(again.isKnownFile("Pic.Jpg"));
}

TEST_F(DecodeTest, OutputPathAndPostProcessorAreKeptOnly) {
    Decoder d(nullptr, historyFile());
    EXPECT_EQ(d.outputPath(), ".");
    EXPECT_EQ(Decoder().outputPath(), "");  // unset: paths are bare names
    d.setOutputPath("some/dir");
    EXPECT_EQ(d.outputPath(), "some/dir");
    d.setOutputPath(nullptr);
    EXPECT_EQ(d.outputPath(), ".");
    // Nothing is decoded in this test, so it shows only that the command is stored and handed
    // back, with null turned into an empty string.
    d.setOutputPostProcessor("touch /nonexistent/should-never-run");
    EXPECT_EQ(d.outputPostProcessor(), "touch /nonexistent/should-never-run");
    d.setOutputPostProcessor(nullptr);
    EXPECT_EQ(d.outputPostProcessor(), "");
}

TEST_F(DecodeTest, AMimeMarkerAfterAFileEndsThePassesWithoutAFile) {
    std::string text =
        uuencode("first.bin", "hello world") +
        "Content-Type: image/gif; name=\"g.gif\"\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nR0lGODlhAQABAAAAACw=\r\n";
    EXPECT_EQ(decode(text), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/11/first.bin"});
    EXPECT_FALSE(test::fileExists(outDir() + "/g.gif"));
}

TEST_F(DecodeTest, AFileThatCannotBeCreatedIsNeitherCountedNorRecorded) {
    decoder().setOutputPath(dir.file("missing").c_str());
    EXPECT_EQ(decode(uuencode("first.bin", "abc") + uuencode("second.bin", "def")),
              Decoder::kDecodeOk);
    EXPECT_EQ(decoder().fileCount(), 0);
    EXPECT_EQ(decoder().shortfall(), Decoder::Shortfall::CannotWrite);
    EXPECT_NE(
        log().find("Error: decode - can not write to \"" + dir.file("missing") + "/first.bin\"\n"),
        std::string::npos);
    // Decoding of that text stopped: the second file was not tried.
    EXPECT_EQ(log().find("second.bin"), std::string::npos);
    EXPECT_FALSE(test::fileExists(historyFile()));
}

// A name longer than a directory entry holds is cut at a character boundary
// before its extension, with room left for the number that makes it unique.
TEST_F(DecodeTest, NamesTooLongForTheFileSystemAreShortened) {
    std::string japanese = "a";
    for (int i = 0; i < 95; ++i) japanese += "\xe5\x86\x99";  // three bytes each
    japanese += ".jpg";
    const std::string ascii = std::string(3000, 'n') + ".tar.gz";
    struct Case {
        std::string name;
        std::string shortened;
    } cases[] = {
        // At most 250 bytes: "a", 81 of the 95 characters and ".jpg".
        {japanese, japanese.substr(0, 244) + ".jpg"},
        {ascii, std::string(247, 'n') + ".gz"},
        {std::string(255, 'x'), std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        const std::string data = patternBytes(300, 5);
        EXPECT_EQ(decode(uuencode(c.name, data)), Decoder::kDecodeOk);
        ASSERT_EQ(decoder().fileCount(), 1) << c.shortened;
        EXPECT_EQ(decoder().record(0).name(), c.shortened);
        EXPECT_TRUE(output(c.shortened) == data);
        // The same name again (another file of that name): numbered.
        EXPECT_EQ(decode(uuencode(c.name, patternBytes(3000, 6))), Decoder::kDecodeOk);
        ASSERT_EQ(decoder().fileCount(), 1);
        const std::string numbered = decoder().record(0).name();
        EXPECT_LE(numbered.size(), 255u);
        EXPECT_NE(numbered.find("(000)"), std::string::npos) << numbered;
        EXPECT_TRUE(output(numbered) == patternBytes(3000, 6));
    }
    EXPECT_NE(log().find("   Shortening filename to \"" + japanese.substr(0, 244) +
                         ".jpg\" (290 bytes are more than a file name may have)\n"),
              std::string::npos)
        << log();
    // The history keeps the name as found.
    EXPECT_NE(dir.read("decodes").find(" " + japanese + "\n"), std::string::npos);
}

// Writes beyond a small file size limit fail as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ kills the process. Once it is ignored, a write beyond the limit fails
        // with an error that the code under test can handle.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        rlimit r = saved_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal gets its default action back, so no write in
        // between can end the test run.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, SIG_DFL);
    }

  private:
    rlimit saved_{};
};

TEST_F(DecodeTest, AFileThatCannotBeWrittenCompletelyIsDeletedInEveryPath) {
    std::string data = patternBytes(20000, 15);
    std::string uu = uuencode("full.bin", data);
    source("m.bin", data);
    runIn(dir.path(), "mpack -s test -o mime.txt m.bin");
    std::string mime = toCrLf(dir.read("mime.txt"));
    source("y.bin", data);
    std::string y = toCrLf(runIn(dir.path(), "uuenview -y y.bin 2>/dev/null"));
    // Large enough to be written in pieces, behind the decoding.
    source("large.bin", patternBytes(3 << 20, 16));
    std::string large = toCrLf(runIn(dir.path(), "uuenview -y large.bin 2>/dev/null"));
    {
        FileSizeLimit limit(4096);
        for (const std::string* text : {&uu, &y, &mime, &large}) {
            EXPECT_EQ(decode(*text), Decoder::kDecodeOk);
            EXPECT_EQ(decoder().fileCount(), 0);
        }
    }
    for (const char* name : {"full.bin", "y.bin", "m.bin", "large.bin"}) {
        EXPECT_FALSE(test::fileExists(outDir() + "/" + name)) << name;
        EXPECT_NE(log().find("Error: decode - can not write to \"" + outDir() + "/" + name + "\""),
                  std::string::npos)
            << name;
    }
    EXPECT_FALSE(test::fileExists(historyFile()));
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});  // no temporary left behind
    // A later good copy is decoded, not taken for a repost.
    EXPECT_EQ(decode(uu), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/20000/full.bin"});
}

// Written under a temporary name and renamed into place when complete;
// temporaries that a killed run left are removed when the directory is set.
TEST_F(DecodeTest, AFileGetsItsNameOnlyWhenComplete) {
    const std::string path = outDir() + "/whole.bin";
    {
        OutputFile file;
        ASSERT_TRUE(file.create(path));
        EXPECT_FALSE(test::fileExists(path));
        ASSERT_EQ(hiddenFiles().size(), 1u);
        EXPECT_EQ(hiddenFiles()[0].rfind(OutputFile::kTemporaryPrefix, 0), 0u);
        ASSERT_TRUE(file.writeAndClose("abc", 3));
    }
    EXPECT_EQ(test::readFile(path), "abc");
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
    // Pieces written behind and written at once keep their order, file after
    // file (the second one's buffers are the first one's).
    for (const char* name : {"mixed1.bin", "mixed2.bin"}) {
        const std::string big = patternBytes(300000, name[5]);
        OutputFile file;
        ASSERT_TRUE(file.create(outDir() + "/" + name));
        ASSERT_TRUE(file.writeBehind(big.data(), big.size()));
        ASSERT_TRUE(file.writeBehind("1", 1));
        ASSERT_TRUE(file.write("2", 1));
        ASSERT_TRUE(file.writeBehind("3", 1));
        ASSERT_TRUE(file.writeAndClose("4", 1));
        EXPECT_TRUE(test::readFile(outDir() + "/" + name) == big + "1234") << name;
    }
    {
        OutputFile abandoned;  // destroyed unfinished: nothing under either name
        ASSERT_TRUE(abandoned.create(outDir() + "/never.bin"));
    }
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
    // A name taken meanwhile is not replaced.
    OutputFile late;
    ASSERT_TRUE(late.create(path));
    EXPECT_FALSE(late.writeAndClose("xyz", 3));
    EXPECT_EQ(late.errorNumber(), EEXIST);
    EXPECT_EQ(test::readFile(path), "abc");

    dir.write("out/.ql-decoding-999-1-1", "partial");
    dir.write("outside.txt", "keep");
    ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), (outDir() + "/.ql-decoding-link").c_str()),
              0);
    decoder().setOutputPath(outDir().c_str());
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{".ql-decoding-link"});
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    EXPECT_EQ(decode(uuencode("whole.bin", "def")), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/3/whole(000).bin"});
}

TEST_F(DecodeTest, AnExistingSymbolicLinkIsNotWrittenThrough) {
    std::string target = dir.file("outside.txt");
    dir.write("outside.txt", "keep");
    ASSERT_EQ(symlink(target.c_str(), (outDir() + "/link.bin").c_str()), 0);
    // The target of this link does not exist, so a check that follows links would take the name
    // for free. It must count as taken, or the decoder would create the file the link points to.
    ASSERT_EQ(symlink(dir.file("dangling").c_str(), (outDir() + "/dangling.bin").c_str()), 0);
    EXPECT_EQ(decode(uuencode("link.bin", "abc")), Decoder::kDecodeOk);
    EXPECT_EQ(decode(uuencode("dangling.bin", "abc")), Decoder::kDecodeOk);
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/0/3/dangling(000).bin"});
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    EXPECT_FALSE(test::fileExists(dir.file("dangling")));
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// Decodes the same text twice, with and without its length, and compares the outcomes. Both runs
// must start from the same state: a file left in the directory would give the second run a
// numbered name, and a history entry would make it a repost.
class TextEndTest : public DecodeTest {
  protected:
    // Records and output of one decode, the output and the history removed again.
    std::vector<std::string> decodedAndCleared(std::string text, bool withLength,
                                               std::vector<std::string>& outputs) {
        int32_t rc =
            withLength ? decoder().decode(text.data(), text.size()) : decoder().decode(text.data());
        std::vector<std::string> got = records();
        // The result code is added to the records, so one comparison covers both.
        got.push_back("result " + std::to_string(rc));
        outputs.clear();
        for (int32_t i = 0; i < decoder().fileCount(); ++i) {
            const std::string& path = decoder().record(i).fullPath();
            // A record without a file on disk gives an empty string, which keeps the outputs in
            // step with the records.
            outputs.push_back(test::fileExists(path) ? test::readFile(path) : "");
            ::unlink(path.c_str());
        }
        ::unlink(historyFile().c_str());
        // Deleting the history file does not change what the Decoder holds in memory, so it is
        // loaded again to forget this run's entries.
        decoder().loadHistory();
        return got;
    }
};

// Given its length, a text still ends at its first NUL, as without it.
TEST_F(TextEndTest, ATextEndsAtItsFirstNulWhateverLengthIsGiven) {
    std::string data = patternBytes(20000, 21);
    source("m.bin", data);
    runIn(dir.path(), "mpack -s test -o mime.txt m.bin");
    std::string mime = toCrLf(dir.read("mime.txt"));
    source("y.bin", data);
    std::string y = toCrLf(runIn(dir.path(), "uuenview -y y.bin 2>/dev/null"));
    for (const std::string* text : {&mime, &y}) {
        // The cuts leave an empty text, one ending at the file's name, one ending halfway and one
        // that loses just its last three characters.
        for (size_t at : {size_t{0}, text->find("name"), text->size() / 2, text->size() - 3}) {
            std::string cut = *text;
            cut[at] = '\0';
            std::vector<std::string> wantOut, gotOut;
            std::vector<std::string> want = decodedAndCleared(cut, false, wantOut);
            EXPECT_EQ(decodedAndCleared(cut, true, gotOut), want) << at;
            EXPECT_TRUE(gotOut == wantOut) << at;
        }
    }
}

// A Base64 part larger than the pieces it is written in: whole, or not at all.
TEST_F(DecodeTest, ALargeBase64PartIsWrittenInPieces) {
    std::string data = patternBytes(700000, 22);
    source("big.bin", data);
    runIn(dir.path(), "mpack -s test -o mime.txt big.bin");
    std::string mime = toCrLf(dir.read("mime.txt"));
    {
        // At 300000 of 700000 bytes the failure comes partway through the file, so data already
        // written has to be removed too. The block ends the limit before the same text is decoded
        // again.
        FileSizeLimit limit(300000);
        EXPECT_EQ(decode(mime), Decoder::kDecodeOk);
        EXPECT_EQ(decoder().fileCount(), 0);
    }
    EXPECT_FALSE(test::fileExists(outDir() + "/big.bin"));
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
    EXPECT_EQ(decode(mime), Decoder::kDecodeOk);
    // The third field, the encoding, is 2 for this Base64 part, where the uuencoded files above
    // show 0.
    EXPECT_EQ(records(), std::vector<std::string>{"0/1/2/700000/big.bin"});
    EXPECT_TRUE(output("big.bin") == data);
}

}  // namespace
}  // namespace ql

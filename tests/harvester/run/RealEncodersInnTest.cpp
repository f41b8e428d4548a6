// What encoders and mailers of the field write, posted to the real INN and
// harvested: uuenview's multipart uuencode and its MIME partial posts,
// mpack's message/partial parts without a counter in their subjects, a
// mailer's header names and parameters, a name too long for the file system
// and a header too long for the marker search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvester/port/WindowMessages.h"
#include "platform/FileSystem.h"
#include "tests/harvester/run/InnHarvestFixture.h"

namespace ql::test {
namespace {

std::string headerLine(const std::string& message, const std::string& name) {
    size_t at = message.find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 3;
    return message.substr(at, message.find('\n', at) - at);
}

class RealEncodersInn : public InnHarvest {
  protected:
    // The articles uuenview posts, caught by an INEWS of its own: one file each.
    std::vector<std::string> uuenviewPosts(const std::string& src) {
        dir.write("inews.sh", "#!/bin/sh\nn=$(ls " + src + "/post.* 2>/dev/null | wc -l)\ncat > " +
                                  src + "/post.$((n + 1))\n");
        EXPECT_EQ(runShell("chmod +x " + dir.file("inews.sh")), 0);
        std::string line = "cd " + src + " && INEWS=" + dir.file("inews.sh") +
                           " uuenview -u -p alt.test -1000 -s p p.bin >/dev/null 2>&1";
        EXPECT_EQ(runShell(line), 0) << line;
        std::vector<std::string> posts;
        for (int n = 1; fileExists(src + "/post." + std::to_string(n)); ++n)
            posts.push_back(readFile(src + "/post." + std::to_string(n)));
        return posts;
    }
    void harvestAll() {
        config.MultipartEnabled = 1;
        NodePtr server = addServer(server_);
        addGroup(server, group_);
        ASSERT_EQ(harvest(), UM_RUN_DONE) << log();
    }
};

TEST_F(RealEncodersInn, UuenviewMultipartAndMimePartialPosts) {
    const std::string a = randomBytes(150000, 21), p = randomBytes(150000, 22),
                      m = randomBytes(60000, 23);
    // uuenview -u: "_=_ Part 002 of 004 of file a.bin" lines around each part.
    encode("a.bin", a, "uuenview -u -1000 -od . a.bin >/dev/null");
    for (int n : {2, 1, 4, 3}) {
        std::string part = dir.read("src/a.00" + std::to_string(n));
        ASSERT_NE(part.find("_=_ Part 00" + std::to_string(n) + " of 004 of file a.bin"),
                  std::string::npos);
        post("a.bin (" + std::to_string(n) + "/4)", part);
    }
    // uuenview -u -p: message/partial articles with x-uuencode bodies; the
    // first part's ends with an empty line.
    encode("p.bin", p, "true");
    std::vector<std::string> posts = uuenviewPosts(dir.file("src"));
    ASSERT_EQ(posts.size(), 4u);
    ASSERT_NE(posts[0].find("x-uuencode"), std::string::npos);
    for (const std::string& article : posts) postMessage(headerLine(article, "Subject"), article);
    // mpack's message/partial parts, the counter cut from their subjects.
    encode("m.bin", m, "mpack -s m.bin -m 20000 -o m.msg m.bin");
    std::vector<std::string> parts;
    for (int n = 1; fileExists(dir.file("src/m.msg.0" + std::to_string(n))); ++n)
        parts.push_back(dir.read("src/m.msg.0" + std::to_string(n)));
    ASSERT_GE(parts.size(), 3u);
    ASSERT_NE(headerLine(parts[1], "Subject").find("m.bin (02/"), std::string::npos);
    postMessage("m.bin", parts[1]);
    postMessage("m.bin", parts[0]);
    for (size_t i = 2; i < parts.size(); ++i) postMessage("m.bin", parts[i]);

    harvestAll();
    const std::string text = log();
    EXPECT_TRUE(outFile(group_, "a.bin") == a);
    EXPECT_TRUE(outFile(group_, "p.bin") == p);
    EXPECT_TRUE(outFile(group_, "m.bin") == m);
    for (const char* name : {"a.bin", "p.bin", "m.bin"})
        EXPECT_EQ(logCount(std::string("   Decoded \"") + name + "\""), 1) << name;
    EXPECT_EQ(listPlainFiles(config.OutputDir + group_).size(), 3u);
    EXPECT_EQ(text.find("Too much data"), std::string::npos) << text;
    EXPECT_EQ(text.find("too much data"), std::string::npos) << text;
    EXPECT_EQ(text.find("ends before its end line"), std::string::npos) << text;
    EXPECT_EQ(logCount("   Processing as part-multipart"), 8 + static_cast<int>(parts.size()));
}

// A mailer's message: header names in lower and mixed case, an unquoted
// boundary followed by ";"; a 94-character Japanese name; an article whose
// header runs past the 100 lines the marker search looks at.
TEST_F(RealEncodersInn, MailerHeadersLongNamesAndLongHeaders) {
    const std::string photo = randomBytes(20000, 31), jp = randomBytes(9000, 32),
                      deep = randomBytes(9000, 33);
    std::string base64 = encode("beach.jpg", photo, "base64 -w 76 beach.jpg");
    postMessage("Beach",
                "Mime-Version: 1.0 (Apple Message framework v1084)\n"
                "Content-Type: multipart/mixed; boundary=Apple-Mail-42-587703407;\n"
                "\ttype=\"text/plain\"\n\n"
                "--Apple-Mail-42-587703407\n"
                "content-transfer-encoding: 7bit\n"
                "content-type: text/plain; charset=us-ascii\n\n"
                "Here is the beach.\n\n"
                "--Apple-Mail-42-587703407\n"
                "Content-Disposition: attachment; filename=beach.jpg\n"
                "Content-Type: image/jpeg; x-unix-mode=0644; name=beach.jpg\n"
                "Content-transfer-encoding: base64\n\n" +
                    base64 + "\n--Apple-Mail-42-587703407--\n");
    std::string name;
    for (int i = 0; i < 94; ++i) name += "\xe3\x81\x82";
    name += ".jpg";
    post("long name", uuencoded(name, jp));
    std::string hops;
    for (int i = 0; i < 120; ++i) hops += "X-Relay-" + std::to_string(i) + ": hop.example\n";
    post("deep.bin yEnc",
         encode("deep.bin", deep, "uuenview -y -o deep.bin >/dev/null && cat deep.001"), hops);

    harvestAll();
    EXPECT_TRUE(outFile(group_, "beach.jpg") == photo);
    const std::string shortened = name.substr(0, 246) + ".jpg";
    EXPECT_TRUE(outFile(group_, shortened) == jp);
    EXPECT_TRUE(logHas("   Shortening filename to \"" + shortened +
                       "\" (286 bytes are more than a file name may have)\n"))
        << log();
    EXPECT_TRUE(logHas("   Decoded \"" + shortened + "\"\n"));
    EXPECT_FALSE(fileExists(config.OutputDir + group_ + "/deep.bin"));
    const std::string text = log();
    size_t passed = text.find("   Passed over: its yEnc data begins on line ");
    ASSERT_NE(passed, std::string::npos) << text;
    EXPECT_NE(text.find(", past the first 100 lines searched\n", passed), std::string::npos);
    EXPECT_EQ(listPlainFiles(config.OutputDir + group_).size(), 2u);
}

}  // namespace
}  // namespace ql::test

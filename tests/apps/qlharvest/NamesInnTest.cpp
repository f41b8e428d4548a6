// File names from yEnc and uuencode headers and from MIME parameters, posted
// to the real INN, harvested by qlharvest and decoded from the saved
// articles by qldecode: each ends as the expected UTF-8 name on disk, in the
// log and in qldecode's output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/Peers.h"
#include "tests/support/TestDir.h"

namespace ql::test {
namespace {

const std::string kBin = std::string(QL_BINARY_DIR) + "/apps";

struct NameCase {
    // In the MIME cases this starts with Content-Type and its fellow headers, which thus come
    // after the blank line that ends the article's own header.
    std::string body;      // the article body (CR LF)
    std::string expected;  // the UTF-8 file name
};

// Encodes a short text as one yEnc line: each byte plus 42, modulo 256. NUL, LF, CR, '=' and '.'
// would upset the line, the escape or NNTP's dot rule, so they become '=' and the value plus 64:
// byte 227 gives 269, wraps to 13 (CR) and is sent as '=' and 77. size counts the bytes before
// encoding, and name comes last because it may contain blanks.
std::string yenc(const std::string& rawName) {
    std::string data = "yEnc data of " + rawName;
    std::string line;
    for (char c : data) {
        auto e = static_cast<unsigned char>(static_cast<unsigned char>(c) + 42);
        if (e == 0 || e == '\n' || e == '\r' || e == '=' || e == '.') {
            line.push_back('=');
            e = static_cast<unsigned char>(e + 64);
        }
        line.push_back(static_cast<char>(e));
    }
    std::string size = std::to_string(data.size());
    return "=ybegin line=128 size=" + size + " name=" + rawName + "\r\n" + line +
           "\r\n=yend size=" + size + "\r\n";
}

// headers must end in CR LF, as the encoding line is appended directly. The content is the same
// for each case, since only the name varies.
std::string mime(const std::string& headers) {
    return headers + "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8gbmFtZXMK\r\n";
}

// Valid UTF-8 names stay as they are; other bytes are converted, so \xe9 becomes \xc3\xa9 and the
// quote \x93 becomes \xe2\x80\x9c. A control character turns into one underscore per character,
// not per byte: \x7f and \xc2\x85 together give two. The split after \xa7 keeps the following "a"
// from being read as part of the hex escape.
std::vector<NameCase> nameCases() {
    return {
        {yenc("Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu.bin"), "Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu.bin"},
        {yenc("\xe5\x86\x99\xe7\x9c\x9f 2024.jpg"), "\xe5\x86\x99\xe7\x9c\x9f 2024.jpg"},
        {yenc("caf\xe9 cr\xe8me.bin"), "caf\xc3\xa9 cr\xc3\xa8me.bin"},
        {yenc("\x93quoted\x94 \x96 dash.bin"),
         "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x93 dash.bin"},
        {yenc("bad\x01name\x7f\xc2\x85.bin"), "bad_name__.bin"},
        {"begin 644 r\xe9sum\xe9.doc\r\n&:&5L;&\\*\r\n`\r\nend\r\n", "r\xc3\xa9sum\xc3\xa9.doc"},
        {mime("Content-Type: text/plain; name=\"=?ISO-8859-1?Q?Fran=E7ais_r=E9sum=E9.txt?=\"\r\n"),
         "Fran\xc3\xa7"
         "ais r\xc3\xa9sum\xc3\xa9.txt"},
        {mime("Content-Type: image/jpeg; name=\"=?UTF-8?B?5YaZ55yfLmpwZw==?=\"\r\n"),
         "\xe5\x86\x99\xe7\x9c\x9f.jpg"},
        {mime("Content-Type: application/pdf\r\n"
              "Content-Disposition: attachment; filename*=UTF-8'en-us'%E2%82%AC%20rates.pdf\r\n"),
         "\xe2\x82\xac rates.pdf"},
        {mime("Content-Type: application/octet-stream; "
              "name=\"=?UTF-8?Q?tab=09and=01ctl.txt?=\"\r\n"),
         "tab_and_ctl.txt"},
    };
}

TEST(NamesInn, HarvestedAndDecodedNamesAreUtf8) {
    std::string server;
    QL_REQUIRE_PEER(server, "QL_INN_SERVER");
    TestDir dir;
    // The process id keeps the group, and the message ids below, distinct from those of earlier
    // runs on the same server, which would refuse a repeated id.
    const std::string group = "alt.test.names" + std::to_string(getpid());
    ASSERT_TRUE(innCtl("newgroup " + group));
    ASSERT_EQ(runShell("mkdir '" + dir.file("posts") + "' '" + dir.file("out") + "' '" +
                       dir.file("decoded") + "'"),
              0);
    const std::vector<NameCase> cases = nameCases();
    std::string articles;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& body = cases[i].body;
        std::string article =
            "Path: ql-test!not-for-mail\r\nFrom: poster@example.com\r\n"
            "Newsgroups: " +
            group + "\r\nSubject: name case " + std::to_string(i) + "\r\nMessage-ID: <names" +
            std::to_string(i) + "." + std::to_string(getpid()) +
            "@ql.test>\r\nDate: Tue, 22 Dec 2026 "
            "12:00:00 +0000\r\nLines: " +
            std::to_string(std::count(body.begin(), body.end(), '\n')) + "\r\n\r\n" + body;
        ASSERT_TRUE(postArticle(dir.file("posts"), article)) << i;
        std::string file = "article" + std::to_string(i) + ".txt";
        dir.write(file, article);
        // The leading "../" fits because qldecode runs in the decoded directory, one level below
        // the saved articles.
        articles += " ../" + file;
    }

    dir.write("groups",
              "Config\n    OutputDir=" + dir.path() + "/out\n    LogFile=" + dir.file("log") +
                  "\n    LoggingEnabled=1\n    LineCullAmount=0\n    NumServers=1\n\n"
                  "Server\n    Name=" +
                  server + "\n    NumGroups=1\n    Group=" + group + ",0,0k,Expanded,Include\n");
    // A harvest that hangs is ended by timeout with status 124, which fails the assertion and
    // prints the output so far.
    ASSERT_EQ(runShell("cd '" + dir.path() + "' && timeout 120 '" + kBin +
                       "/qlharvest/qlharvest' >harvest.out 2>&1"),
              0)
        << dir.read("harvest.out");
    // In a directory of its own: the harvest's repost history would make every file a repost.
    ASSERT_EQ(runShell("cd '" + dir.file("decoded") + "' && '" + kBin + "/qldecode/qldecode' -o ." +
                       articles + " >../decode.out"),
              0);
    const std::string log = dir.read("log");
    const std::string decoded = dir.read("decode.out");
    for (const NameCase& c : cases) {
        EXPECT_TRUE(fileExists(dir.file("out/" + group + "/" + c.expected))) << c.expected;
        EXPECT_TRUE(fileExists(dir.file("decoded/" + c.expected))) << c.expected;
        // The tab and the newline around the name make this an exact match of the last field, so a
        // name with extra characters at either end does not pass.
        EXPECT_NE(decoded.find("\t" + c.expected + "\n"), std::string::npos) << decoded;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.expected;
    }
    EXPECT_EQ(dir.read("decoded/tab_and_ctl.txt"), "hello names\n");
}

}  // namespace
}  // namespace ql::test

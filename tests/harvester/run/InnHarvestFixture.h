/*
 * Takes a test from raw bytes to a posted article: encode and uuencoded write content under src
 * and return what a shell command printed, while post and postMessage put such text behind article
 * headers and hand it to postArticle. SetUp has to run first, because it fills server_ and group_
 * and makes the two directories the other methods write into. postMessage ends in post, so both
 * kinds of article draw their Message-ID from one counter.
 */
#pragma once
// A harvest against the real INN 2 of tests/support/peers.sh: a group of
// its own per test, files encoded by real encoders, articles posted to it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/TextUtil.h"
#include "tests/harvester/run/HarvestFixture.h"
#include "tests/support/Peers.h"

namespace ql::test {

inline std::string uniqueGroup() {
    return uniqueGroupName("alt.test.ql");
}

// Counts line ends, not lines: a last line without '\n' is left out, so "a\nb" gives 1.
inline int bodyLines(const std::string& body) {
    return static_cast<int>(std::count(body.begin(), body.end(), '\n'));
}

class InnHarvest : public HarvestFixture {
  protected:
    void SetUp() override {
        HarvestFixture::SetUp();
        QL_REQUIRE_PEER(server_, "QL_INN_SERVER");
        group_ = uniqueGroup();
        ASSERT_TRUE(innCtl("newgroup " + group_));
        // These relative paths must land where post and encode look through dir.file, so the
        // working directory has to be the test's own by now.
        ASSERT_EQ(mkdir("posts", 0755), 0);
        ASSERT_EQ(mkdir("src", 0755), 0);
    }

    // Writes content to src/name and returns the encoder's output for it.
    std::string encode(const std::string& name, const std::string& content,
                       const std::string& command) {
        dir.write("src/" + name, content);
        std::string out = dir.file("src/" + name + ".enc");
        // The command runs inside src and can name the file without a path. Only its standard
        // output is returned; what it writes to files of its own has to be read separately.
        std::string line = "cd " + dir.file("src") + " && " + command + " > '" + out + "'";
        EXPECT_EQ(runShell(line), 0) << line;
        return readFile(out);
    }
    std::string uuencoded(const std::string& name, const std::string& content) {
        // The content is stored under a short name such as u1, and the wanted name goes only into
        // the begin line that uuencode writes. So a name too long for the file system can still be
        // encoded. The empty u1.x is there only because encode writes a file on each call.
        std::string file = "u" + std::to_string(++files_);
        dir.write("src/" + file, content);
        return encode(file + ".x", "", "uuencode '" + file + "' '" + name + "'");
    }

    void post(const std::string& subject, const std::string& body,
              const std::string& extraHeaders = "") {
        // Shared by all tests of the process and raised for each article, so no two Message-IDs in
        // a group are the same.
        static int serial = 0;
        std::string article = "Path: ql-test!not-for-mail\nFrom: Poster <poster@example.com>\n";
        article += "Newsgroups: " + group_ + "\nSubject: " + subject + "\n";
        article += "Message-ID: <" + group_ + "." + std::to_string(++serial) + "@ql.test>\n";
        article += "Date: Tue, 22 Dec 2026 12:00:00 +0000\n";
        // The "\n" after extraHeaders makes the empty line that ends the header, so extraHeaders
        // must be empty or end in a line end itself.
        article += "Lines: " + std::to_string(bodyLines(body)) + "\n" + extraHeaders + "\n" + body;
        ASSERT_TRUE(postArticle(dir.file("posts"), article)) << subject;
    }

    // A whole mail message (mpack's, uuenview's) as an article: its MIME
    // header lines, continuations included, join the article's header.
    void postMessage(const std::string& subject, const std::string& message) {
        size_t split = message.find("\n\n");
        ASSERT_NE(split, std::string::npos) << subject;
        std::string headers;
        bool keep = false;
        size_t pos = 0;
        // The '\n' at split still closes the last header line, hence the + 1. With "A: b\n\nx"
        // split is 4, the first pass moves pos to 5, and the loop ends before the empty line.
        while (pos < split + 1) {
            size_t end = message.find('\n', pos);
            std::string line = message.substr(pos, end - pos + 1);
            pos = end + 1;
            if (line[0] != ' ' && line[0] != '\t') {
                // Without a colon, find returns npos and npos + 1 wraps to 0, so the name is empty
                // and the line is dropped. A continuation line skips this block and shares the
                // fate of the header line above it.
                std::string name = lowerAscii(line.substr(0, line.find(':') + 1));
                keep = name == "mime-version:" || name.rfind("content-", 0) == 0;
            }
            if (keep) headers += line;
        }
        post(subject, message.substr(split + 2), headers);
    }

    std::string server_;
    std::string group_;
    int files_ = 0;
};

}  // namespace ql::test

#pragma once
// The harvest fixture with a scripted server and the script pieces of a
// group walk: greeting, GROUP, a server without XHDR, HEAD and BODY.

#include <algorithm>
#include <string>

#include "common/TextUtil.h"
#include "harvester/run/DiskSpace.h"
#include "tests/harvester/run/HarvestFixture.h"
#include "tests/support/NewsText.h"
#include "tests/support/ScriptedNntpServer.h"

namespace ql::test {

using Ms = std::chrono::milliseconds;

class ScriptedHarvest : public HarvestFixture {
  protected:
    void SetUp() override {
        HarvestFixture::SetUp();
        server.setTimeout(Ms(10000));
    }
    void TearDown() override {
        HarvestFixture::TearDown();
        server.finish();
    }

    // A uuencoded file as a body with CR LF line ends.
    std::string uuBody(const std::string& name, const std::string& content) {
        return uuencodeCrLf(dir.path(), name, content);
    }
    static int lineCount(const std::string& body) {
        return static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    }

    void greet() { server.send("200 scripted news server ready\r\n"); }
    void group(const std::string& name, int first, int last) {
        server.reply("group " + name + "\r\n",
                     format("211 %d %d %d %s\r\n", last - first + 1, first, last, name.c_str()));
    }
    void noXhdr(long first) {
        server.reply(format("xhdr lines %ld-%ld\r\n", first, first + 127), "500 no xhdr here\r\n");
    }
    void head(long n, const std::string& subject, int lines) {
        server.reply(format("head %ld\r\n", n),
                     format("221 %ld <a%ld@scripted>\r\nSubject: %s\r\nFrom: poster@example.com\r\n"
                            "Lines: %d\r\n.\r\n",
                            n, n, subject.c_str(), lines));
    }
    // One article of a server without XHDR: HEAD for the header, HEAD again
    // for the full header, then BODY.
    void article(long n, const std::string& name, const std::string& body) {
        head(n, name, lineCount(body));
        head(n, name, lineCount(body));
        server.reply(format("body %ld\r\n", n),
                     format("222 %ld <a%ld@scripted>\r\n", n, n) + body + ".\r\n");
    }
    // The server thread's connection, which its group threads go on using.
    void connections() { greet(); }

    ScriptedNntpServer server;
};

}  // namespace ql::test

/*
 * Brings test texts into CR LF form, including the output of uuencode, which it runs through a
 * shell pipe on a file written beforehand.
 */
#include "tests/support/NewsText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/ShellQuote.h"

namespace ql::test {

std::string toCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\nb\r\n" becomes "a\r\nb\r\n"; the test for i == 0 keeps the look back inside the
        // string.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

std::string uuencodeCrLf(const std::string& dir, const std::string& name,
                         const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before uuencode reads it.
    std::ofstream(dir + "/uuencode.in", std::ios::binary) << bytes;
    std::string command =
        "cd " + shellQuoted(dir) + " && uuencode uuencode.in " + shellQuoted(name);
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return {};
    }
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // popen succeeds once the shell starts, so a missing uuencode shows only in this exit status.
    EXPECT_EQ(pclose(p), 0) << "uuencode (package sharutils) failed: " << command;
    return toCrLf(out);
}

}  // namespace ql::test

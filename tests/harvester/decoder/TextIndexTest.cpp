// The keyword index against plain searching.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvester/decoder/MimeMessage.h"
#include "harvester/decoder/TextIndex.h"
#include "harvester/decoder/TextScan.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

// Keywords, their near misses and filler in a fixed jumble, so that they
// stand at every offset within the index's blocks; the last one ends the
// text without a line end.
std::string jumble() {
    // Whole keywords stand beside cut ones ("boundar", "uuencod") and mixed-case ones
    // ("cOntent-"). Joined at random they also form new hits across the seams, for example "-"
    // after "-".
    const std::vector<std::string> pieces = {"boundary=",
                                             "boundar",
                                             "--",
                                             "-",
                                             ";\r\n",
                                             ";\r",
                                             "Content-",
                                             "Content",
                                             "Content-Type: ",
                                             "uuencode",
                                             "uuencod",
                                             "bo",
                                             "Co",
                                             "uu",
                                             "QUJD",
                                             "Zm9vYmFy\r\n",
                                             "x",
                                             "content-",
                                             "CONTENT-TYPE: ",
                                             "cOntent-",
                                             "co"};
    std::string text;
    uint32_t state = 7;
    while (text.size() < 3000) {
        // A linear congruential generator on 32-bit unsigned arithmetic, so overflow wraps and
        // each call returns the same text. The index comes from the upper half because the low
        // bits of such a generator repeat quickly. The first step gives 3429651764, whose upper
        // half is 52332. That is 0 modulo 21, so the text opens with "boundary=".
        state = state * 1103515245u + 12345u;
        text += pieces[(state >> 16) % pieces.size()];
    }
    // The text is at least 3000 characters long before this, which the NUL test relies on when it
    // writes at offset 2999.
    return text + "--B--";
}

void expectSameSearches(const TextIndex& index, const char* text, const char* end) {
    const char* const needles[] = {"boundary=",      "--",      "--B--", ";\r\n", "Content-",
                                   "Content-Type: ", "uuencode"};
    // The range includes end itself, so a search in an empty range is compared as well.
    for (const char* p = text; p <= end; ++p) {
        // The second limit, 40 characters on, falls inside keywords again and again. A hit that
        // starts before the limit but ends behind it must not be reported.
        for (const char* cut : {end, end - p > 40 ? p + 40 : end}) {
            for (const char* n : needles) {
                // Header names match in either case.
                const char* want = std::string_view(n).substr(0, 8) == "Content-"
                                       ? scan::findIgnoreCase(p, cut, n)
                                       : scan::find(p, cut, n);
                // These are char pointers, so the macro compares addresses: both searches must
                // stop at the same place, not merely at equal text. A mismatch leaves this helper
                // at once but not the test that called it.
                ASSERT_EQ(index.find(p, cut, n), want)
                    << n << " from " << (p - text) << " to " << (cut - text);
            }
        }
    }
}

TEST(TextIndexTest, SearchesAgreeWithScanning) {
    std::string text = jumble();
    TextIndex index;
    // Without a NUL in the text, build returns its very end.
    EXPECT_EQ(index.build(text.data(), text.size()), text.data() + text.size());
    expectSameSearches(index, text.data(), text.data() + text.size());

    // Joining header lines blanks CR LF pairs: the hits they ended are gone.
    for (size_t at = text.find(";\r\n"); at != std::string::npos; at = text.find(";\r\n", at + 6)) {
        // Overwriting characters doesn't move the string's buffer, so the index still points into
        // valid memory. The search goes on six characters further, so a second ";\r\n" directly
        // behind the first is left standing and must still be found.
        text[at + 1] = ' ';
        text[at + 2] = ' ';
    }
    // The index isn't built again. What it noted before has to be checked against the text as it
    // is now.
    expectSameSearches(index, text.data(), text.data() + text.size());
}

TEST(TextIndexTest, TheTextEndsAtItsFirstNul) {
    // Offset 0 makes the text empty, 63 and 64 lie on both sides of a 64-byte border, and the last
    // two cut it in the middle and near the end.
    for (size_t at : {size_t{0}, size_t{5}, size_t{63}, size_t{64}, size_t{1500}, size_t{2999}}) {
        std::string text = jumble();
        text[at] = '\0';
        TextIndex index;
        const char* end = index.build(text.data(), text.size());
        ASSERT_EQ(end, text.data() + at);
        // Nothing behind the NUL is found, even with a wider end.
        EXPECT_EQ(index.find(end, text.data() + text.size(), "--"), nullptr) << at;
        expectSameSearches(index, text.data(), end);
    }
}

// A keyword met too often to be kept is searched for in the text instead.
TEST(TextIndexTest, AKeywordMetTooOftenIsSearchedFor) {
    std::string dashes(20000, '-');
    std::string text = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n" + dashes +
                       "\r\n--B\r\nContent-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"n.bin\"\r\n\r\n"
                       "QUJDREVGR0hJ\r\n--B--\r\n";
    TextIndex index;
    const char* end = index.build(text.data(), text.size());
    // 20000 dashes are more than the index keeps, and dashesComplete says so. The searches below
    // must therefore fall back on the text: from offset 0 the first "--B" is at 20049, after 47
    // characters of header, the dashes and a CR LF.
    EXPECT_FALSE(index.dashesComplete());
    for (size_t at : {size_t{0}, size_t{100}, size_t{19999}, text.size() - 20})
        EXPECT_EQ(index.find(text.data() + at, end, "--B"),
                  scan::find(text.data() + at, end, "--B"))
            << at;

    MimeMessage m;
    // The dashes are preamble and open no part. The two parts are n.bin and the empty one made by
    // the closing boundary.
    ASSERT_EQ(m.parseMessage(text.data(), text.data() + text.size()), 2);
    EXPECT_EQ(m.part(0).name, "n.bin");
    EXPECT_EQ(std::string(m.part(0).data, static_cast<size_t>(m.part(0).length)), "ABCDEFGHI");
}

}  // namespace
}  // namespace ql

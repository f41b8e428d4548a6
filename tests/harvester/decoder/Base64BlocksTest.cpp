// The Base64 decoder's block loops against the rules read literally, and
// its decoding in pieces against decoding in place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvester/decoder/Base64Decoder.h"
#include "tests/harvester/decoder/Base64Reference.h"
#include "tests/harvester/decoder/DecoderFixture.h"

namespace ql {
namespace {

// Lines of every width, so that line ends fall everywhere within the
// decoder's blocks; some with a blank, a lone CR or LF, or "=" near a line end.
std::vector<std::string> base64Lines(const std::string& encoded) {
    std::vector<std::string> texts;
    // Widths such as 5, 30, 31 and 33 are not multiples of four, so groups of four characters run
    // across line ends.
    for (size_t width : {4, 5, 16, 28, 30, 31, 32, 33, 60, 64, 72, 76}) {
        for (const char* sep : {"\r\n", "\r\n\r\n", "\n", "\r", " \r\n"}) {
            std::string t;
            for (size_t i = 0; i < encoded.size(); i += width) t += encoded.substr(i, width) + sep;
            texts.push_back(t);
        }
    }
    // The first 1000 characters are 250 whole groups, or 750 bytes. The "=" then stands where the
    // next group would begin and ends the decoding, so the 100 characters after it must add
    // nothing.
    std::string padded = encoded.substr(0, 1000) + "=\r\n" + encoded.substr(1000, 100);
    texts.push_back(padded);
    return texts;
}

TEST(Base64Test, BlockLoopsAgreeWithTheRulesReadLiterally) {
    test::TestDir dir;
    dir.write("b.bin", test::patternBytes(3000, 9));
    // With -w 0 the encoder breaks no lines, so the only line ends are those that base64Lines puts
    // in.
    std::string encoded = test::runIn(dir.path(), "base64 -w 0 b.bin");
    for (const std::string& text : base64Lines(encoded)) {
        std::string inPlace = text;
        // Decoding overwrites the front of the buffer and returns the byte count, so the string is
        // cut to that length. Each run needs its own copy, as the reference reads the untouched
        // text.
        inPlace.resize(base64::decodeInPlace(inPlace.data(), inPlace.size()));
        EXPECT_TRUE(inPlace == test::base64Reference(text)) << text.substr(0, 80);
    }
}

TEST(Base64PiecesTest, PiecesOfAnyRoomJoinToTheDecodingInPlace) {
    test::TestDir dir;
    dir.write("b.bin", test::patternBytes(3000, 9));
    // No expected bytes are written down: the pieces must join to whatever decodeInPlace gives,
    // also for texts that start with "=" or stop three characters into a group.
    const std::vector<std::string> texts = {
        test::toCrLf(test::runIn(dir.path(), "base64 -w 76 b.bin")),
        "QQ==",
        "QUI=",
        "QUJDREVG\r\nR0hJ\r\n",
        "QUJD REVG\tR0hJ",
        "QUJDREV",
        "=QUJD",
        "",
        "QUJD=REVG",
        "QQ==QUI=",
        "QUJD\r\n\r\n-----\r\n"};
    for (const std::string& text : texts) {
        std::string whole = text;
        whole.resize(base64::decodeInPlace(whole.data(), whole.size()));
        constexpr size_t kMin = base64::Base64Decoder::kMinRoom;
        for (size_t room : {kMin, kMin + 1, kMin + 15, size_t{100}, size_t{4096}}) {
            base64::Base64Decoder pieces(text.data(), text.size());
            std::string joined;
            // The eight "#" after the room are guard bytes; a call that writes beyond its room
            // changes them.
            std::vector<char> buffer(room + 8, '#');
            while (!pieces.done()) {
                size_t n = pieces.next(buffer.data(), room);
                ASSERT_LE(n, room);
                ASSERT_EQ(std::string(buffer.data() + room, 8), "########") << "past the room";
                joined.append(buffer.data(), n);
            }
            EXPECT_TRUE(joined == whole) << text.substr(0, 20) << " in pieces of " << room;
        }
    }
}

}  // namespace
}  // namespace ql

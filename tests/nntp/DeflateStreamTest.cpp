// DeflateStream against zlib's own raw deflate and inflate, so that each
// side is checked by code that is not its own: streams cut anywhere by the
// reads, targets of any size, a damaged stream.

#include "nntp/DeflateStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/nntp/RawDeflater.h"
#include "tests/support/RandomBytes.h"

namespace ql {
namespace {

// What a server sends: each piece deflated and sync-flushed on one raw stream.
std::string serverStream(const std::vector<std::string>& pieces) {
    test::RawDeflater deflater;
    std::string out;
    for (const std::string& piece : pieces) out += deflater(piece);
    return out;
}

// Feeds wire in reads of at most `cut` bytes, inflating into targets of
// `capacity` after each, as the client's receive does.
std::string inflateInReads(DeflateStream& stream, const std::string& wire, size_t cut,
                           size_t capacity) {
    std::string plain;
    std::vector<char> target(capacity);
    size_t at = 0;
    while (at < wire.size() || stream.pending()) {
        if (stream.pending()) {
            size_t got = stream.inflate(target.data(), capacity);
            plain.append(target.data(), got);
            if (got > 0) continue;
        }
        if (at == wire.size()) break;
        size_t span = 0;
        char* in = stream.inputSpan(span);
        EXPECT_GT(span, 0u);
        size_t n = std::min({cut, span, wire.size() - at});
        std::memcpy(in, wire.data() + at, n);
        stream.commitInput(n);
        at += n;
    }
    return plain;
}

TEST(DeflateStream, InflatesAServerStreamCutAnywhereIntoTargetsOfAnySize) {
    // Text that compresses (headers) and bytes that do not (an encoded body).
    std::string headers;
    for (int i = 0; i < 2000; ++i) {
        headers +=
            std::to_string(1000 + i) + " Re: a post about part " + std::to_string(i % 7) + "\r\n";
    }
    const std::string noise = test::randomBytes(200000, 7);
    const std::vector<std::string> pieces = {"221 Header follows\r\n", headers, ".\r\n", noise,
                                             "205 bye\r\n"};
    std::string all;
    for (const std::string& p : pieces) all += p;
    const std::string wire = serverStream(pieces);
    ASSERT_LT(wire.size(), all.size());
    struct Case {
        size_t cut;
        size_t capacity;
    };
    for (Case c : {Case{1, 8192}, Case{7, 1}, Case{8192, 8192}, Case{65536, 3},
                   Case{100000, 1 << 20}, Case{4093, 65536}}) {
        SCOPED_TRACE(::testing::Message() << "reads of " << c.cut << ", targets of " << c.capacity);
        std::unique_ptr<DeflateStream> stream = DeflateStream::create();
        ASSERT_TRUE(stream);
        EXPECT_EQ(inflateInReads(*stream, wire, c.cut, c.capacity), all);
        EXPECT_FALSE(stream->failed());
        EXPECT_FALSE(stream->pending());
    }
}

TEST(DeflateStream, EachDeflatedCommandInflatesWholeOnItsOwn) {
    std::unique_ptr<DeflateStream> stream = DeflateStream::create();
    ASSERT_TRUE(stream);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    const std::string big = test::randomBytes(50000, 3);
    for (const std::string& command :
         {std::string("GROUP alt.test\r\n"), std::string("XHDR Lines 1-100\r\n"), big,
          std::string("BODY 7\r\n")}) {
        std::string wire;
        ASSERT_TRUE(stream->deflate(command.data(), command.size(), wire));
        // Only this command's bytes are given to the server's inflater: a sync
        // flush makes all of it come out.
        std::string plain(command.size() + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(wire.data());
        z.avail_in = static_cast<uInt>(wire.size());
        z.next_out = reinterpret_cast<Bytef*>(plain.data());
        z.avail_out = static_cast<uInt>(plain.size());
        int rc = inflate(&z, Z_SYNC_FLUSH);
        EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR);
        EXPECT_EQ(z.avail_in, 0u);
        plain.resize(plain.size() - z.avail_out);
        EXPECT_EQ(plain, command);
    }
    inflateEnd(&z);
}

TEST(DeflateStream, DamagedStreamFails) {
    std::string wire = serverStream({"211 3 1 3 alt.test\r\n"});
    // A stored block's length that does not match its complement, then junk.
    const std::string damaged = std::string("\x00\x05\x00\x05\x00", 5) + "junk";
    std::unique_ptr<DeflateStream> stream = DeflateStream::create();
    ASSERT_TRUE(stream);
    EXPECT_EQ(inflateInReads(*stream, wire, 1000, 1000), "211 3 1 3 alt.test\r\n");
    EXPECT_EQ(inflateInReads(*stream, damaged, 1000, 1000), "");
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(stream->pending());
    char target[16];
    EXPECT_EQ(stream->inflate(target, sizeof target), 0u);
}

}  // namespace
}  // namespace ql

#pragma once
// One direction of a compressed NNTP session as a peer makes it, with zlib
// itself: each piece deflated raw (windowBits -15) and sync-flushed on one
// stream. The tests check DeflateStream and the client against it.

#include <zlib.h>

#include <string>

namespace ql::test {

class RawDeflater {
  public:
    RawDeflater() {
        deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    }
    ~RawDeflater() { deflateEnd(&z_); }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    std::string operator()(const std::string& piece) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z_.avail_in = static_cast<uInt>(piece.size());
        std::string out;
        do {
            char buf[4096];
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            deflate(&z_, Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0);
        return out;
    }

  private:
    z_stream z_{};
};

}  // namespace ql::test

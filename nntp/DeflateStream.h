#pragma once
// The compression layer of one NNTP connection after COMPRESS DEFLATE (RFC
// 8054): raw deflate (no zlib header or trailer) both ways, over the whole
// rest of the session.
//
// Sending: each piece handed to deflate() comes out whole, ended by a sync
// flush, so that the server can act on a command without waiting for more.
// Receiving: the caller reads wire bytes straight into inputSpan() and
// commits them; inflate() then hands out the plain bytes in pieces as large
// as the caller's target. Between two wire reads nothing is copied but the
// few bytes of a deflate block cut by the read.
//
// Threads: one thread at a time, like the connection it belongs to.

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class DeflateStream {
  public:
    // Wire bytes buffered at most; the caller reads at most this much at once.
    static constexpr size_t kInputSize = 65536;

    // Nothing when zlib cannot set up its two streams (no memory).
    static std::unique_ptr<DeflateStream> create();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // The compressed form of data, flushed, into out (replaced, its storage
    // reused); false when zlib failed (the stream is then unusable).
    bool deflate(const void* data, size_t length, std::string& out);

    // The free space after the buffered wire bytes; never empty (the buffered
    // bytes are moved to the front first when needed).
    char* inputSpan(size_t& size);
    // n bytes were written at inputSpan().
    void commitInput(size_t n);
    // True while inflate() may give bytes without another wire read: wire
    // bytes are buffered, or the last inflate() filled its target.
    bool pending() const;
    // Plain bytes into target, at most capacity; 0 when the buffered wire
    // bytes do not complete anything yet (read more) or the stream failed.
    size_t inflate(char* target, size_t capacity);
    // True once the server sent what is not a deflate stream, or ended it.
    bool failed() const { return failed_; }

  private:
    struct Streams;
    explicit DeflateStream(std::unique_ptr<Streams> streams);

    std::unique_ptr<Streams> streams_;
    std::unique_ptr<char[]> input_;
    size_t inputStart_ = 0;  // first buffered wire byte not yet inflated
    size_t inputEnd_ = 0;
    bool outputFull_ = false;
    bool failed_ = false;
};

}  // namespace ql

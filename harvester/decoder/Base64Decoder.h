#pragma once
// Base64 (RFC 2045) as news readers meet it: anything outside the alphabet
// is skipped, "=" ends the data.

#include <cstddef>

namespace ql::base64 {

// 0..63, or -1 outside the alphabet.
int base64Value(char c);

// Skips to the first alphabet character, "=" or end; value is 0 at "=" and end.
const char* nextBase64Char(const char* p, const char* end, int& value);

// Decodes [data, data + size) in place; returns the number of bytes decoded.
// A group cut short by the end yields nothing; decoding stops after a group
// followed by the end or "=".
size_t decodeInPlace(char* data, size_t size);

// The same decoding in pieces into a buffer of the caller's, the text left
// as it is: a large body is written out piece by piece from memory that
// stays in the cache, and its text needs no writable copy.
class Base64Decoder {
  public:
    static constexpr size_t kMinRoom = 32;

    Base64Decoder(const char* data, size_t size) : pos_(data), end_(data + size) {}
    // The next decoded bytes into out, at most room (at least kMinRoom, or
    // nothing is decoded); 0 once the data has ended.
    size_t next(char* out, size_t room);
    bool done() const { return done_; }

  private:
    const char* pos_;
    const char* end_;
    bool done_ = false;
};

}  // namespace ql::base64

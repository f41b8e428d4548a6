#pragma once
// uuencode and xxencode: one file from the article text into a byte queue.

#include <cstdint>
#include <string_view>

#include "common/ByteQueue.h"

namespace ql {

class UuDecoder {
  public:
    // kind 0 uuencode, 1 xxencode.
    explicit UuDecoder(int32_t kind);

    // From cursor: finds a line that starts with "begin ", logs
    // "   UUDecoding... " and decodes the data lines up to the zero-length
    // line (or the end of the text) into out. Damaged lines are logged and
    // skipped or padded. cursor ends after the last line read. Returns the
    // number of bytes decoded, counting those the queue had no room for.
    int32_t decodeFile(const char*& cursor, const char* end, ByteQueue& out) const;

    // The value of one character (0..63).
    uint8_t value(char c) const { return values_[static_cast<unsigned char>(c)]; }
    // Data characters a line of n bytes needs: ((n + 2) / 3) * 4.
    static int expectedLength(int n) { return ((n + 2) / 3) * 4; }
    // Decodes n bytes from the data characters of a line (the length
    // character already removed); chars holds at least expectedLength(n)
    // characters. Writes n bytes to out, which must have room for n + 1
    // (whole groups are stored four bytes at a time).
    void decodeLine(const char* chars, int n, uint8_t* out) const;
    // The same for a line that is short: missing characters count as blanks.
    void decodePadded(std::string_view chars, int n, uint8_t* out) const;

  private:
    uint8_t values_[256];
    // Per position in a group, each character's value already shifted into
    // place for a four-byte store of the group's three bytes.
    uint32_t placed_[4][256];
};

}  // namespace ql
